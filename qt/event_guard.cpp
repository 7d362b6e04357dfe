// ReportUnhandled: shows a failure that reached an event handler of the Qt layer.
#include "event_guard.h"

#include "ostrel/error.h"
#include "ostrel/package.h"
#include "ostrel/qt/qt_dialogs.h"

namespace ostrel::qt {

void ReportUnhandled(std::exception_ptr failure) {
  std::string text;
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    text = e.Description();
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "An unexpected failure occurred.";
  }
  try {
    QtMessageBox().Show(text, Package().title);
  } catch (...) {
    // Nothing more can be done from inside the event loop.
  }
}

}  // namespace ostrel::qt
