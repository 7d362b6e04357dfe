// QtServerCalls and its progress panel: see ostrel/qt/qt_server_calls.h.
#include "ostrel/qt/qt_server_calls.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>

namespace ostrel::qt {

namespace {

constexpr int kRefreshMs = 100;  // how often the panel follows the call

// Painting, timers and queued calls are not listed and so keep working during a call. Close is
// listed, so that a window cannot be closed under a running call.
bool IsInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

// Walks up the parent chain, the object itself included. A null ancestor, such as a panel not
// created yet, or an object that is no widget gives false.
bool Within(QObject* object, const QWidget* ancestor) {
  for (auto* w = qobject_cast<QWidget*>(object); w && ancestor; w = w->parentWidget())
    if (w == ancestor) return true;
  return false;
}

}  // namespace

// Refuses user input to every window while a call runs, except to the panel;
// Esc cancels an open.
class QtServerCalls::InputGate : public QObject {
 public:
  // The panel pointer is kept by reference because Run creates the panel only later, while the
  // gate is already in place.
  InputGate(corvel::ServerCall& call, const QPointer<CallProgressPanel>& panel)
      : call_(call), panel_(panel) {
    qApp->installEventFilter(this);
  }
  ~InputGate() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!IsInput(event->type())) return false;
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      call_.Cancel();
      return true;
    }
    if (event->type() != QEvent::Close &&
        (Within(watched, panel_.data()) || Within(watched, QApplication::activeModalWidget())))
      return false;  // the panel, and a message box the call's host opened meanwhile
    // Returning true keeps the event from its receiver; ignoring it as well tells Qt that a close
    // request was refused.
    event->ignore();
    return true;
  }

 private:
  corvel::ServerCall& call_;
  const QPointer<CallProgressPanel>& panel_;
};

CallProgressPanel::CallProgressPanel(QWidget* host) : QFrame(host) {
  setObjectName(QStringLiteral("callProgress"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 1, 2, 1);
  layout->setSpacing(4);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("callProgressText"));
  progress_ = new QProgressBar(this);
  progress_->setTextVisible(false);
  progress_->setMaximumWidth(90);
  progress_->setMaximumHeight(12);
  cancel_ = new QToolButton(this);
  cancel_->setObjectName(QStringLiteral("callCancel"));
  cancel_->setText(tr("Cancel"));
  cancel_->setToolTip(tr("Stop opening; the records shown before stay (Esc)"));
  layout->addWidget(label_, 1);
  layout->addWidget(progress_);
  layout->addWidget(cancel_);
  connect(cancel_, &QToolButton::clicked, this, &CallProgressPanel::cancelClicked);
}

void CallProgressPanel::ShowCall(const corvel::ServerCall& call) {
  const QString text = QString::fromStdString(corvel::ProgressText(call));
  // The floor of 40 pixels leaves some text even before the layout has given the label a width.
  // The tool tip carries the full text.
  label_->setText(
      label_->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(label_->width(), 40)));
  setToolTip(text);
  const std::int64_t total = call.RowsTotal();
  // Only an open with a known row total that is not waiting for a lock can show real progress, in
  // thousandths: 250 of 2000 rows give 125. The cap holds the bar at 1000 if more rows arrive than
  // were announced.
  if (call.Kind() == corvel::CallKind::kOpen && total > 0 && !call.WaitingForLock()) {
    progress_->setRange(0, 1000);
    progress_->setValue(static_cast<int>(
        std::min<std::int64_t>(1000, call.RowsLoaded() * 1000 / std::max<std::int64_t>(total, 1))));
  } else {
    progress_->setRange(0, 0);  // a busy indicator: how long is not known
  }
  // A call that cannot be cancelled shows no button; once cancelled, the button stays visible but
  // disabled.
  cancel_->setVisible(call.Cancellable());
  cancel_->setEnabled(!call.Cancelled());
}

QtServerCalls::QtServerCalls(QWidget* host) : host_(host) {}

// The host is the panel's parent and may have deleted it already. The guarded pointer is then
// null, and deleting null does nothing.
QtServerCalls::~QtServerCalls() {
  delete panel_.data();
}

// Runs work on a second thread while a nested event loop keeps the windows painting, and returns
// only after that thread has finished. The callbacks capture locals by reference, so the loop and
// show_preview must be declared before the thread.
void QtServerCalls::Run(corvel::ServerCall& call, const std::function<void()>& work) {
  QEventLoop loop;
  running_ = &call;
  InputGate gate(call, panel_);
  int preview_shown = 0;
  // Several queued wake-ups may find the same preview; the serial lets it through once. A nonzero
  // preview_shown later tells that a preview has to be ended.
  auto show_preview = [&] {
    int serial = 0;
    RecordsetPtr preview = call.Preview(&serial);
    if (serial == preview_shown || !preview_handler_) return;
    preview_shown = serial;
    preview_handler_(preview);
  };
  // The loader's thread only asks the loop to look.
  call.setOnPreview([&loop, &show_preview] {
    QMetaObject::invokeMethod(&loop, show_preview, Qt::QueuedConnection);
  });
  // A change the call hands over (an acknowledgement) runs in the loop, at once.
  call.setOnHanded([&loop, &call] {
    QMetaObject::invokeMethod(
        &loop, [&call] { call.RunHanded(); }, Qt::QueuedConnection);
  });
  // The loop outlives the thread (Finish joins it), and a wake-up still queued when
  // the loop goes is dropped with it.
  corvel::CallThread thread(call, [&work, &loop] {
    // The destructor posts the quit even when work leaves by an exception. It is queued rather
    // than called directly, so a call that finishes before exec starts still ends the loop; a
    // direct quit at that point would be lost.
    struct Wake {
      QEventLoop* loop;
      ~Wake() {
        QMetaObject::invokeMethod(
            loop, [l = loop] { l->quit(); }, Qt::QueuedConnection);
      }
    } wake{&loop};
    work();
  });
  QElapsedTimer clock;
  clock.start();
  QTimer refresh;
  QObject::connect(&refresh, &QTimer::timeout, [&] {
    // A call shorter than the delay never brings up the panel.
    if (clock.elapsed() < progress_delay_ms_ || !host_) return;
    // The panel is created once and reused by later runs. Its button therefore goes through
    // running_, not through this run's call, which will be gone by then.
    if (!panel_) {
      panel_ = new CallProgressPanel(host_);
      QObject::connect(panel_.data(), &CallProgressPanel::cancelClicked, [this] {
        if (running_) running_->Cancel();
      });
    }
    panel_->setGeometry(host_->rect());
    panel_->raise();
    panel_->show();
    panel_->ShowCall(call);
  });
  refresh.start(kRefreshMs);
  // cursor() also reports an inherited cursor, so the attribute is needed to know whether the host
  // had set its own. Only then is it set again afterwards; otherwise unsetCursor restores the
  // inheritance.
  const bool own_cursor = host_ && host_->testAttribute(Qt::WA_SetCursor);
  const QCursor cursor = host_ ? host_->cursor() : QCursor();
  if (host_) host_->setCursor(Qt::BusyCursor);
  loop.exec(QEventLoop::AllEvents);
  refresh.stop();
  // A null preview tells the handler to put the real data back, and is sent only if a preview was
  // shown.
  if (preview_shown && preview_handler_) preview_handler_(nullptr);
  if (panel_) panel_->hide();
  if (host_ && own_cursor) host_->setCursor(cursor);
  if (host_ && !own_cursor) host_->unsetCursor();
  running_ = nullptr;
  thread.Finish();
}

}  // namespace ostrel::qt
