// ModalWatcher, screenshots and waiting for the event loop.
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QTest>

namespace ostrel::qt::test {

namespace {

// Catches modal dialogs that would otherwise block a test, acts on the expected ones, and helps
// with keys, pictures and waiting. This count links the two halves: each ModalWatcher raises it
// while alive, and the application-wide event filter lets a dialog pass when it is above zero.
// With no watcher alive, the filter reports the dialog's labels as a test failure and queues its
// rejection.
int watchers = 0;

class UnexpectedModals : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (event->type() != QEvent::Show || !dialog || !dialog->isModal() || ModalWatcher::Active())
      return false;
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>())
      if (!label->text().isEmpty()) texts << label->text();
    ADD_FAILURE() << "unexpected modal window \"" << dialog->windowTitle().toStdString()
                  << "\": " << texts.join(' ').toStdString();
    // Queued, not called here: the dialog is still handling its Show event.
    QTimer::singleShot(0, dialog, &QDialog::reject);
    return false;
  }
};

}  // namespace

void FailOnUnexpectedModals() {
  auto* guard = new UnexpectedModals;
  guard->setParent(qApp);
  qApp->installEventFilter(guard);
}

bool ModalWatcher::Active() {
  return watchers > 0;
}

ModalWatcher::~ModalWatcher() {
  --watchers;
}

ModalWatcher::ModalWatcher(std::function<void(QWidget*)> act) : act_(std::move(act)) {
  ++watchers;
  poll_.setInterval(5);
  QObject::connect(&poll_, &QTimer::timeout, [this] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal->property("ostrelTestSeen").toBool()) return;
    // Marks the window so that later polls, 5 ms apart, neither count it nor hand it over again.
    modal->setProperty("ostrelTestSeen", true);
    ++seen_;
    last_title_ = modal->windowTitle();
    act_(modal);
  });
  poll_.start();
}

void PressEscape(QWidget* modal) {
  QTest::keyClick(modal, Qt::Key_Escape);
}

QString SaveScreenshot(QWidget* widget, const QString& name) {
  QDir().mkpath(QStringLiteral(OSTREL_SCREENSHOT_DIR));
  QString path = QStringLiteral(OSTREL_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
  widget->grab().save(path);
  return path;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms)
    QTest::qWait(1);
  // Asked once more, since the last wait may have made it true just as time ran out; done must
  // bear repeated calls.
  return done();
}

}  // namespace ostrel::qt::test
