// Helpers for the Qt tests: acting on the next modal window (a message box or a
// dialog that a call under test opens and waits for), and writing screenshots.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace ostrel::qt::test {

// Watches for application-modal windows while alive; each one found is handed to
// `act` (which must close it), and counted.
class ModalWatcher {
 public:
  explicit ModalWatcher(std::function<void(QWidget*)> act);
  ~ModalWatcher();
  ModalWatcher(const ModalWatcher&) = delete;
  ModalWatcher& operator=(const ModalWatcher&) = delete;
  // Whether some ModalWatcher is alive.
  static bool Active();
  int seen() const { return seen_; }
  QString lastTitle() const { return last_title_; }

 private:
  QTimer poll_;
  std::function<void(QWidget*)> act_;
  int seen_ = 0;
  QString last_title_;
};

// A modal window that opens while no ModalWatcher is alive fails the running test
// at once, with its text, and is closed; without this a test would wait in the
// window's event loop until CTest's timeout. Installed once by main().
void FailOnUnexpectedModals();

// Closes a modal window as a user would: Esc.
void PressEscape(QWidget* modal);

// Writes `widget` as build/screenshots/<name>.png and returns the path.
QString SaveScreenshot(QWidget* widget, const QString& name);

// Runs the event loop until `done` holds or `ms` have passed; returns `done()`.
bool WaitFor(const std::function<bool()>& done, int ms = 2000);

}  // namespace ostrel::qt::test

// Readable gtest output for Qt strings and Ostrel values.
#include <ostream>

#include "ostrel/variant.h"

inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace ostrel {
inline void PrintTo(const Variant& v, std::ostream* os) {
  *os << DataTypeName(v.Type()) << ' ' << (v.IsNull() || v.IsEmpty() ? "" : v.ToText());
}
}  // namespace ostrel
