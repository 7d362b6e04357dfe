// ReportUnhandled: shows a failure that reached an event handler of the Qt layer,
// formatted as ShowError formats every error (the description alone).
#include "event_guard.h"

#include "ostrel/basic_functions.h"
#include "ostrel/qt/qt_dialogs.h"

namespace ostrel::qt {

void ReportUnhandled(std::exception_ptr failure) {
  QtMessageBox box;
  bool show_number = false;
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    mBasicFunctions::ShowError(box, show_number);  // never throws
  }
}

}  // namespace ostrel::qt
