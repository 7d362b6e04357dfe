// QtServerCalls: the Qt platform's runner of server calls. A call runs on a worker
// thread while a local QEventLoop keeps the user-interface thread painting; user
// input (mouse, keys, wheel, closing a window) is refused while it runs, except on
// the progress panel. Once a call has run longer than the progress delay, the
// panel covers the bar: what is being done, rows loaded (of the total where the
// server knows it) and, for an open, a Cancel button (Esc cancels too). A send
// shows no Cancel: it is never cut in half.
#pragma once

#include <QFrame>
#include <QPointer>

#include "ostrel/server_call.h"

class QLabel;
class QProgressBar;
class QToolButton;

namespace ostrel::qt {

// The panel a running call shows over the bar.
class CallProgressPanel : public QFrame {
  Q_OBJECT

 public:
  explicit CallProgressPanel(QWidget* host);
  void ShowCall(const corvel::ServerCall& call);
  QToolButton* cancelButton() const { return cancel_; }

 signals:
  void cancelClicked();

 private:
  QLabel* label_;
  QProgressBar* progress_;
  QToolButton* cancel_;
};

class QtServerCalls : public corvel::CallRunner {
 public:
  explicit QtServerCalls(QWidget* host);
  ~QtServerCalls() override;
  void Run(corvel::ServerCall& call, const std::function<void()>& work) override;

  void setProgressDelay(int milliseconds) { progress_delay_ms_ = milliseconds; }
  // Gets the first rows of an open as they come (null once the open has ended), so
  // that grids can show them meanwhile.
  void setPreviewHandler(std::function<void(const RecordsetPtr&)> handler) {
    preview_handler_ = std::move(handler);
  }
  bool Busy() const { return running_ != nullptr; }
  // The panel while a call shows it (null otherwise): for tests and screenshots.
  CallProgressPanel* panel() const { return panel_; }

 private:
  class InputGate;

  QWidget* host_;
  QPointer<CallProgressPanel> panel_;
  corvel::ServerCall* running_ = nullptr;
  int progress_delay_ms_ = 300;
  std::function<void(const RecordsetPtr&)> preview_handler_;
};

}  // namespace ostrel::qt
