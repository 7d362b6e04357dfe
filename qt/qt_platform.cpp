// QtPlatform: the factories of the Qt platform.
#include "ostrel/qt/qt_platform.h"

#include "ostrel/qt/qt_toolbar.h"
#include "qt_timer.h"

namespace ostrel::qt {

// The handler routes previews to the container. A null preview is the signal that the previewing
// is over and the models return to their own data. It captures this, so the platform must stay at
// its address.
QtPlatform::QtPlatform(QWidget* host) : host_(host), container_(host), server_calls_(host) {
  server_calls_.setPreviewHandler([this](const RecordsetPtr& preview) {
    if (preview) {
      container_.ShowPreview(preview);
    } else {
      container_.EndPreview();
    }
  });
}

std::unique_ptr<platform::Toolbar> QtPlatform::CreateToolbar() {
  return std::make_unique<QtToolbar>(host_);
}

std::unique_ptr<platform::Timer> QtPlatform::CreateTimer() {
  return std::make_unique<QtTimer>();
}

}  // namespace ostrel::qt
