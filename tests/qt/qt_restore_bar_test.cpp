// The restore offer on the offscreen platform, over a real SQLite file and a journal
// in a temporary folder: a form closed with changes unsent, then opened again,
// offers them in a bar message with the count and the time; Show lists them, Restore
// puts them back for sending, Discard drops them. The offer is saved as a screenshot.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "ostrel/qt/ostrel_widget.h"
#include "ostrel/qt/restore_bar.h"
#include "qt_sqlite_fixture.h"
#include "qt_test_support.h"

namespace ostrel::qt {
namespace {

class Form : public QWidget {
 public:
  Form(const test::SqliteFile& file, const QString& journal) {
    auto* layout = new QVBoxLayout(this);
    bar = new OstrelWidget(this);
    if (!journal.isEmpty()) {  // else as a host leaves it: on, in the state folder
      bar->bar().setJournalEnabled(true);
      bar->bar().setJournalFolder(journal.toStdString());
    }
    file.Open(bar);
    offer = new RestoreBar(*bar, this);
    layout->addWidget(offer);
    layout->addWidget(bar);
    name = new QLineEdit(this);
    layout->addWidget(name);
    layout->addStretch(1);
    bar->bind(name, "name");
    resize(560, 320);
    show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(this));
  }
  Recordset& RS() { return *bar->bar().Recordset(); }
  void Rename(int position, const char* text) {
    RS().setAbsolutePosition(position);
    RS().Fields()["name"].setValue(Variant(text));
    RS().Update();
  }
  OstrelWidget* bar;
  RestoreBar* offer;
  QLineEdit* name;
};

TEST(RestoreBar, OffersWhatAClosedFormLeftAndRestoresOrDiscardsIt) {
  test::SqliteFile file(3);
  QTemporaryDir state;
  const QString journal = state.filePath("ostrel");
  auto form = std::make_unique<Form>(file, journal);
  EXPECT_TRUE(form->offer->isHidden()) << "nothing to offer on a first open";
  form->Rename(1, "first");
  form->Rename(2, "second");
  form->RS().Delete();
  form->Rename(2, "third");  // the row after the deleted one
  form.reset();

  form = std::make_unique<Form>(file, journal);
  ASSERT_TRUE(test::WaitFor([&] { return form->offer->isVisible(); }));
  const QString message = form->offer->message()->text();
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^3 unsaved changes from \\d{1,2}:\\d{2}( [AP]M)? \u2014$"))
          .match(message)
          .hasMatch())
      << message.toStdString();
  test::SaveScreenshot(form.get(), "restore_bar");
  form->offer->findChild<QPushButton*>("show")->click();
  QTreeWidget* list = form->offer->list();
  ASSERT_EQ(list->topLevelItemCount(), 3) << "a row renamed, then deleted, is one change";
  EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Changed id = 1"));
  EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("name: item 1"));
  EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("name: first"));
  EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("Deleted id = 2"));
  EXPECT_EQ(list->topLevelItem(2)->text(0), QStringLiteral("Changed id = 3"));
  test::SaveScreenshot(form.get(), "restore_bar_shown");
  form->offer->findChild<QPushButton*>("restore")->click();
  EXPECT_TRUE(form->offer->isHidden());
  EXPECT_EQ(form->bar->bar().PendingChanges().size(), 3u);
  form->bar->UpdateBatch();
  EXPECT_EQ(file.Names(), (QStringList{"first", "third"}));

  form->Rename(1, "dropped");
  form.reset();
  form = std::make_unique<Form>(file, journal);
  ASSERT_TRUE(test::WaitFor([&] { return form->offer->isVisible(); }));
  form->offer->findChild<QPushButton*>("discard")->click();
  EXPECT_TRUE(form->offer->isHidden());
  form.reset();
  form = std::make_unique<Form>(file, journal);
  QTest::qWait(50);
  EXPECT_TRUE(form->offer->isHidden()) << "discarded changes are not offered again";
  EXPECT_EQ(file.Names(), (QStringList{"first", "third"}));
}

// Two forms on one table in one process, the journal as a host leaves it: both keep
// their changes without a word, and after both closed the next form offers them all,
// once.
TEST(RestoreBar, TwoFormsOnOneSourceBothKeepTheirChangesByDefault) {
  test::SqliteFile file(3);
  QTemporaryDir state;
  const QByteArray saved = qgetenv("XDG_STATE_HOME");
  qputenv("XDG_STATE_HOME", state.path().toUtf8());
  auto one = std::make_unique<Form>(file, QString());
  auto two = std::make_unique<Form>(file, QString());
  EXPECT_TRUE(one->bar->bar().JournalEnabled()) << "on unless the host turns it off";
  one->Rename(1, "one");
  two->Rename(3, "two");
  one->Rename(2, "one again");
  EXPECT_TRUE(QDir(state.filePath("ostrel")).exists());
  one.reset();
  two.reset();

  auto form = std::make_unique<Form>(file, QString());
  ASSERT_TRUE(test::WaitFor([&] { return form->offer->isVisible(); }));
  EXPECT_TRUE(form->offer->message()->text().startsWith("3 unsaved changes"))
      << form->offer->message()->text().toStdString();
  auto other = std::make_unique<Form>(file, QString());
  QTest::qWait(50);
  EXPECT_TRUE(other->offer->isHidden()) << "what one form is offered is not offered twice";
  form->offer->findChild<QPushButton*>("restore")->click();
  form->bar->UpdateBatch();
  EXPECT_EQ(file.Names(), (QStringList{"one", "one again", "two"}));
  form.reset();
  other.reset();
  EXPECT_TRUE(QDir(state.filePath("ostrel")).isEmpty()) << "nothing is left once all was sent";
  qputenv("XDG_STATE_HOME", saved);
}

}  // namespace
}  // namespace ostrel::qt
