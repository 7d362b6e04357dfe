// Fuzz target for the headless settings file reader. Any text either loads, or fails
// with a kErrSettings error that leaves the bag as it was; text that loads saves to a
// text that loads back to the same settings, and saving that gives the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "ostrel/error.h"
#include "ostrel/headless/property_bag.h"

using ostrel::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ostrel::headless::HeadlessPropertyBag bag;
  bag.WriteProperty("Kept", ostrel::Variant("before"));
  const std::string before = bag.ToText();
  try {
    bag.FromText(text, "fuzz.txt");
  } catch (const ostrel::Error& e) {
    Check(e.Number() == ostrel::kErrSettings, "only settings errors");
    Check(e.Description().find("fuzz.txt") != std::string::npos, "the message names the file");
    Check(bag.ToText() == before, "a failed load keeps the bag");
    return 0;
  }
  const std::string saved = bag.ToText();
  ostrel::headless::HeadlessPropertyBag again;
  again.FromText(saved, "saved.txt");  // what was saved must load: an escape is a crash
  Check(again.Keys() == bag.Keys(), "the same keys after a round trip");
  Check(again.ToText() == saved, "saving is stable");
  return 0;
}
