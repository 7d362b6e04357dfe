// The headless container: size and mouse pointer history (binding: BindingService).
#include "ostrel/headless/container.h"

namespace ostrel::headless {

void HeadlessContainer::setScaleSize(double width, double height) {
  width_ = width;
  height_ = height;
}

void HeadlessContainer::setMousePointer(int pointer) {
  pointer_ = pointer;
  pointer_history_.push_back(pointer);
}

}  // namespace ostrel::headless
