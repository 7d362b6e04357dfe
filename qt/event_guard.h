// Runs a piece of component code from a Qt signal, timer or event handler so that no
// exception reaches the event loop: a failure is shown in the package's message box.
#pragma once

#include <exception>
#include <utility>

namespace ostrel::qt {

void ReportUnhandled(std::exception_ptr failure);

template <class Fn>
bool Guarded(Fn&& fn) {
  try {
    std::forward<Fn>(fn)();
    return true;
  } catch (...) {
    ReportUnhandled(std::current_exception());
    return false;
  }
}

}  // namespace ostrel::qt
