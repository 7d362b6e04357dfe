// HeadlessPlatform: the factory side of the headless services.
#include "ostrel/headless/headless_platform.h"

namespace ostrel::headless {

std::unique_ptr<platform::Toolbar> HeadlessPlatform::CreateToolbar() {
  return std::make_unique<HeadlessToolbar>();
}

}  // namespace ostrel::headless
