// The error message box; see error_box.h.
#include "ostrel/qt/error_box.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include "ostrel/error.h"

namespace ostrel::qt {
namespace {

// Builds and shows the message box for an error number: what happened, what to do about it, and
// the caller's details. ShowErrorBox gets the box from MakeErrorBox, which takes its two texts
// from ExplainError; that looks the number up in a table and falls back to a general entry. The
// table holds the texts untranslated, and each lookup translates them. This width is counted in
// average characters, so it follows the box's font.
constexpr int kWidthInChars = 60;

// Each text is marked for lupdate here and translated where it is shown.
const char* const kTryAgain = QT_TRANSLATE_NOOP(
    "ostrel::qt::ErrorBox",
    "Try again. If it keeps failing, give the details to whoever looks after the database.");

// Both pointers refer to string literals, so entries can share a text, as several do with
// kTryAgain.
struct Explanation {
  std::int32_t number;
  const char* what;
  const char* todo;
};

// A number not listed here gets kOtherFailure. A new text needs the same translation context as Tr
// uses, or its translation will not be found.
const Explanation kExplanations[] = {
    {kErrConnection, QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox", "The database cannot be reached."),
     QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox",
                       "Check the network connection and that the database server is running, "
                       "then try again. If it keeps failing, give the details to whoever looks "
                       "after the database.")},
    {kErrAccessDenied,
     QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox", "The data service refused access."),
     QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox",
                       "Ask whoever looks after the data service for a valid access token, and "
                       "start the program with it.")},
    {kErrConflict,
     QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox",
                       "Some records were changed or deleted by someone else meanwhile."),
     QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox",
                       "Nothing was saved and none of your changes is lost. Choose for each of "
                       "these records whether to keep yours or take theirs, then send again.")},
    {kErrConstraint, QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox", "The database refused a value."),
     QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox",
                       "Nothing was saved and none of your changes is lost. Correct the value "
                       "the details name, then send again.")},
    {kErrDataConversion,
     QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox", "A value does not fit its field."),
     QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox",
                       "Correct the value and try again; the details name the field.")},
    {kErrFeatureNotAvailable,
     QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox", "These records cannot be updated."),
     QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox",
                       "They can be viewed but not changed; the details say why.")},
    {kErrNotUpdatable,
     QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox", "These records cannot be updated."),
     QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox",
                       "They can be viewed but not changed; the details say why.")},
    {kErrNoCurrentRecord, QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox", "There is no current record."),
     QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox", "Move to a record first.")},
    {kErrProvider, QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox", "The database reported an error."),
     kTryAgain},
    {kErrProtocol,
     QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox",
                       "The data service gave an answer this program does not understand."),
     kTryAgain},
    {kErrSettings, QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox", "A saved setting cannot be read."),
     QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox", "Set it again; the details name the setting.")},
};
const Explanation kOtherFailure = {
    kErrGeneric, QT_TRANSLATE_NOOP("ostrel::qt::ErrorBox", "The action could not be completed."),
    kTryAgain};

// A text with no loaded translation comes back as it is, in English.
QString Tr(const char* text) {
  return QCoreApplication::translate("ostrel::qt::ErrorBox", text);
}

}  // namespace

ErrorExplanation ExplainError(std::int32_t number) {
  // Starting from the general entry means found is never null. The loop goes on after a match, so
  // numbers should be unique: of two equal ones the later would win.
  const Explanation* found = &kOtherFailure;
  for (const Explanation& e : kExplanations)
    if (e.number == number) found = &e;
  return {Tr(found->what), Tr(found->todo)};
}

// The caller owns the box, but a non-null parent would also delete it as a child, so the box must
// be destroyed before the parent. The spacer gets a row of its own across the grid's columns and
// sets a least width: with characters 7 pixels wide, 60 * 7 = 420 pixels.
std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& caption,
                                          std::int32_t number, const QString& details) {
  const ErrorExplanation explained = ExplainError(number);
  auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, caption, explained.what,
                                           QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("OstrelMessageBox"));
  box->setInformativeText(explained.todo);
  // Qt keeps this text folded away behind a button, so the user reads the advice first.
  box->setDetailedText(details);
  box->setDefaultButton(QMessageBox::Ok);
  // Esc and closing the window count as Ok, the only answer offered.
  box->setEscapeButton(QMessageBox::Ok);
  // Wide enough that the advice reads in a few lines, not a narrow column.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
    grid->addItem(new QSpacerItem(box->fontMetrics().averageCharWidth() * kWidthInChars, 0,
                                  QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
  return box;
}

void ShowErrorBox(QWidget* parent, const QString& caption, std::int32_t number,
                  const QString& details) {
  // exec blocks until the user closes the box; the temporary pointer deletes it at the end of this
  // statement.
  MakeErrorBox(parent, caption, number, details)->exec();
}

}  // namespace ostrel::qt
