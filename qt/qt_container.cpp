// QtContainer: size and cursor (binding: BindingService).
#include "ostrel/qt/qt_container.h"

#include "twips.h"

namespace ostrel::qt {

QtContainer::QtContainer(QWidget* host) : host_(host) {}

double QtContainer::ScaleWidth() const {
  return host_ ? host_->width() * TwipsPerPixel(host_) : 0;
}

double QtContainer::ScaleHeight() const {
  return host_ ? host_->height() * TwipsPerPixel(host_) : 0;
}

void QtContainer::setMousePointer(int pointer) {
  pointer_ = pointer;
  if (!host_) return;
  if (pointer == platform::kPointerHourglass) {
    host_->setCursor(Qt::WaitCursor);
  } else {
    host_->unsetCursor();
  }
}

}  // namespace ostrel::qt
