// The module mBasicFunctions: helpers shared by the component's routines.
#pragma once

#include "ostrel/platform/message_box.h"

namespace ostrel::mBasicFunctions {

// Shows the error being handled to the user; call it inside a catch block. The
// error is the exception std::current_exception() holds: an ostrel::Error gives
// its number and description, another std::exception kErrGeneric and what(),
// anything else kErrGeneric and a generic description. The text is
// "number: description" when `show_number` is true, else the description alone,
// shown in `box` with the package title as caption. `show_number` is not changed
// (it is by reference to match the callers' flag), the pending error stays as it
// was, and nothing is thrown: a failing box is ignored. With no error pending
// nothing is shown.
void ShowError(platform::MessageBox& box, bool& show_number) noexcept;

}  // namespace ostrel::mBasicFunctions
