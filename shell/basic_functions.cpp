// mBasicFunctions: ShowError reads the error being handled and shows it.
#include "ostrel/basic_functions.h"

#include <exception>
#include <string>

#include "ostrel/error.h"
#include "ostrel/package.h"

namespace ostrel::mBasicFunctions {

namespace {

struct PendingError {
  std::int32_t number = kErrGeneric;
  std::string description;
};

// Rethrows the pending exception to read it; the pending error itself stays.
PendingError Read(const std::exception_ptr& pending) {
  try {
    std::rethrow_exception(pending);
  } catch (const Error& e) {
    return {e.Number(), e.Description()};
  } catch (const std::exception& e) {
    return {kErrGeneric, e.what()};
  } catch (...) {
    return {kErrGeneric, "An unexpected error occurred."};
  }
}

}  // namespace

void ShowError(platform::MessageBox& box, bool& show_number) noexcept {
  const std::exception_ptr pending = std::current_exception();
  if (!pending) return;
  try {
    const PendingError error = Read(pending);
    const std::string text =
        show_number ? std::to_string(error.number) + ": " + error.description : error.description;
    box.Show(text, Package().title);
  } catch (...) {
    // The box could not be shown; the caller's own handling goes on regardless.
  }
}

}  // namespace ostrel::mBasicFunctions
