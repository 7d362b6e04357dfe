// How the Qt front end tells the user that something failed: a message box that
// says what happened and what the user can do, in the user's language, with the
// technical text (the error's description as the database, the data service or the
// recordset worded it: server messages, SQL states, addresses) behind the box's
// Show Details button. The explanation follows the error's number (error.h).
//
// QMessageBox's own detailed text is the expander: it is what Qt users know, Qt
// translates its button, it opens and closes from the keyboard, and its text can be
// selected and copied into a report.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

class QMessageBox;
class QWidget;

namespace ostrel::qt {

struct ErrorExplanation {
  QString what;  // what happened, one sentence
  QString todo;  // what the user can do about it
};
ErrorExplanation ExplainError(std::int32_t number);

// A modal box (not shown yet) with no icon, one OK button, `caption` as its title,
// the explanation of `number` and `details` behind Show Details.
std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& caption,
                                          std::int32_t number, const QString& details);
// Shows that box and returns when the user closed it.
void ShowErrorBox(QWidget* parent, const QString& caption, std::int32_t number,
                  const QString& details);

}  // namespace ostrel::qt
