// ModalWatcher, screenshots and waiting for the event loop.
#include "qt_test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTest>

namespace ostrel::qt::test {

ModalWatcher::ModalWatcher(std::function<void(QWidget*)> act) : act_(std::move(act)) {
  poll_.setInterval(5);
  QObject::connect(&poll_, &QTimer::timeout, [this] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal->property("ostrelTestSeen").toBool()) return;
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
  return done();
}

}  // namespace ostrel::qt::test
