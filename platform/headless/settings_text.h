// The value syntax of the headless settings file (see ostrel/headless/property_bag.h):
// one typed value to its text and back.
#pragma once

#include <string>
#include <string_view>

#include "ostrel/variant.h"

namespace ostrel::headless::settings_text {

std::string Encode(const Variant& value);

// Parses one value. Returns false and says why in `why` when the text is no value.
bool Decode(std::string_view text, Variant& value, std::string& why);

}  // namespace ostrel::headless::settings_text
