// QtContainer: size and cursor (binding: BindingService).
#include "ostrel/qt/qt_container.h"

#include "ostrel/qt/recordset_model.h"
#include "twips.h"

namespace ostrel::qt {

QtContainer::QtContainer(QWidget* host) : host_(host) {}

// Converts the host's pixels to twips: at 15 twips per pixel, 220 pixels give 3300. Without a host
// the size is 0.
double QtContainer::ScaleWidth() const {
  return host_ ? host_->width() * TwipsPerPixel(host_) : 0;
}

double QtContainer::ScaleHeight() const {
  return host_ ? host_->height() * TwipsPerPixel(host_) : 0;
}

// The value is remembered even without a host. Pointers other than the hourglass drop the host's
// own cursor, so it inherits its parent's again.
void QtContainer::setMousePointer(int pointer) {
  pointer_ = pointer;
  if (!host_) return;
  if (pointer == platform::kPointerHourglass) {
    host_->setCursor(Qt::BusyCursor);  // busy, yet the form still answers
  } else {
    host_->unsetCursor();
  }
}

// Only models receive the preview; other consumers keep the recordset they have.
void QtContainer::ShowPreview(const RecordsetPtr& preview) {
  binding_.ForEach("", [&](platform::DataConsumer* consumer, const RecordsetPtr&) {
    if (dynamic_cast<RecordsetModel*>(consumer)) consumer->TakeRecordset(preview);
  });
}

// Gives each model back the recordset that the binding service passes for it.
void QtContainer::EndPreview() {
  binding_.ForEach("", [](platform::DataConsumer* consumer, const RecordsetPtr& data) {
    if (dynamic_cast<RecordsetModel*>(consumer)) consumer->TakeRecordset(data);
  });
}

}  // namespace ostrel::qt
