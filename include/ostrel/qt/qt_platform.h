// The component's platform on Qt: toolbars, one-shot timers, the container, the
// message box and dialog forms, all living in (or shown above) one host widget.
// The host widget must outlive the objects the factories hand out only as far as
// the widget hierarchy goes: a toolbar is the host's child and is deleted with the
// QtToolbar that owns it.
#pragma once

#include <QWidget>

#include "ostrel/platform/platform.h"
#include "ostrel/qt/qt_container.h"
#include "ostrel/qt/qt_dialogs.h"
#include "ostrel/qt/qt_server_calls.h"

namespace ostrel::qt {

class QtPlatform : public platform::Platform {
 public:
  explicit QtPlatform(QWidget* host);
  std::unique_ptr<platform::Toolbar> CreateToolbar() override;
  std::unique_ptr<platform::Timer> CreateTimer() override;
  platform::Container& Container() override { return container_; }
  platform::MessageBox& MessageBox() override { return message_box_; }
  platform::Dialogs& Dialogs() override { return dialogs_; }
  QtServerCalls& ServerCalls() override { return server_calls_; }
  QtContainer& qtContainer() { return container_; }

 private:
  QWidget* host_;
  QtContainer container_;
  QtMessageBox message_box_;
  QtDialogs dialogs_;
  QtServerCalls server_calls_;
};

}  // namespace ostrel::qt
