// Texts through Qt's translation system: counted texts read right for one and for
// many, every counted text the build collected has its English plural forms, and
// an error box explains a real failure with the technical text behind Show
// Details (also saved as a screenshot, details open).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QXmlStreamReader>

#include "ostrel/database.h"
#include "ostrel/qt/conflict_panel.h"
#include "ostrel/qt/error_box.h"
#include "ostrel/qt/ostrel_widget.h"
#include "ostrel/qt/pending_view.h"
#include "ostrel/qt/qt_dialogs.h"
#include "ostrel/qt/translations.h"
#include "qt_test_support.h"

namespace ostrel::qt {
namespace {

// Checks the texts a user reads: plural forms, the catalogues that hold them, and the boxes that
// explain an error. The first two tests look at the same matter from both ends, once through tr()
// after installing the translations and once by reading the .ts files as XML. The error box tests
// start from a thrown Error and check that plain wording is shown while its description goes into
// the details. Since a message box blocks until closed, each of them sets up a ModalWatcher
// beforehand to act on it.
TEST(Translations, CountedTextsReadRightForOneAndForMany) {
  ASSERT_TRUE(InstallTranslations());
  EXPECT_TRUE(InstallTranslations()) << "a second call finds it installed";
  const struct {
    int n;
    const char* changes;
    const char* rows;
  } cases[] = {
      {1, "1 unsent change.", "1 conflicting row, 0 of them still without a choice."},
      {2, "2 unsent changes.", "2 conflicting rows, 0 of them still without a choice."},
      {11, "11 unsent changes.", "11 conflicting rows, 0 of them still without a choice."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PendingView::tr("%n unsent change(s).", nullptr, c.n), c.changes);
    // %n is already replaced by the count when tr() returns; arg(0) then fills %1.
    EXPECT_EQ(
        ConflictPanel::tr("%n conflicting row(s), %1 of them still without a choice.", nullptr, c.n)
            .arg(0),
        c.rows);
  }
}

// The catalogue the build wrote: every text of the front end, and every counted one
// with a singular and a plural form.
TEST(Translations, TheBuildsCatalogueHasEveryTextAndEachCountedOneItsForms) {
  for (const char* name : {"ostrel_qt_en.ts", "ostrel_demo_en.ts"}) {
    QFile file(QStringLiteral(OSTREL_TRANSLATIONS_DIR "/") + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    QXmlStreamReader xml(&file);
    QStringList sources;
    QString source;
    bool numerus = false;
    int forms = 0;
    // One pass over the elements, with numerus, forms and source describing the current message. A
    // counted message must reach its end tag with two forms, so one without any numerusform ends
    // at 0 and fails.
    while (!xml.atEnd()) {
      xml.readNext();
      if (xml.isStartElement() && xml.name() == QLatin1String("message")) {
        numerus = xml.attributes().value("numerus") == QLatin1String("yes");
        forms = 0;
      } else if (xml.isStartElement() && xml.name() == QLatin1String("source")) {
        // Kept beyond this element so that later failures can name the message they belong to.
        source = xml.readElementText();
        sources << source;
      } else if (xml.isStartElement() && xml.name() == QLatin1String("translation") && numerus) {
        EXPECT_NE(xml.attributes().value("type"), QLatin1String("unfinished"))
            << name << ": no English plural forms for \"" << source.toStdString() << "\"";
      } else if (xml.isStartElement() && xml.name() == QLatin1String("numerusform")) {
        // A form with "(s)" left in would read as "1 unsent change(s)."
        EXPECT_FALSE(xml.readElementText().contains("(s)")) << name << ": " << source.toStdString();
        ++forms;
      } else if (xml.isEndElement() && xml.name() == QLatin1String("message") && numerus) {
        EXPECT_EQ(forms, 2) << name << ": " << source.toStdString();
      }
    }
    // atEnd() is also true after a parse error, so without this check a broken file could pass for
    // a complete one.
    ASSERT_FALSE(xml.hasError()) << name << ": " << xml.errorString().toStdString();
    EXPECT_GT(sources.size(), 30) << name;
    if (QLatin1String(name) == QLatin1String("ostrel_qt_en.ts")) {
      EXPECT_TRUE(sources.contains(QStringLiteral("Deleted — not yet sent")));
      EXPECT_TRUE(sources.contains(QStringLiteral("The database cannot be reached.")));
    }
  }
}

// A real failure: PostgreSQL on a loopback port where nothing listens.
Error UnreachableDatabase() {
  corvel::Database db;
  // The timeout caps the connection attempt at two seconds should the port not refuse at once.
  db.setConnect("postgresql://127.0.0.1:1/shop?connect_timeout=2");
  try {
    db.OpenRecordset("customers");
  } catch (const Error& e) {
    return e;
  }
  // Reached only when nothing was thrown; the failure is recorded without leaving the function, so
  // a value must still be returned.
  ADD_FAILURE() << "the open did not fail";
  return Error(kErrGeneric, "");
}

TEST(ErrorBox, SaysWhatHappenedAndWhatToDoWithTheTechnicalTextBehindDetails) {
  const Error failure = UnreachableDatabase();
  ASSERT_EQ(failure.Number(), kErrConnection);
  const QString details = QString::fromStdString(failure.Description());
  ASSERT_TRUE(details.contains("PostgreSQL")) << details.toStdString();

  std::unique_ptr<QMessageBox> box = MakeErrorBox(nullptr, "Ostrel", failure.Number(), details);
  EXPECT_EQ(box->text(), "The database cannot be reached.");
  EXPECT_TRUE(box->informativeText().contains("try again")) << box->informativeText().toStdString();
  EXPECT_EQ(box->detailedText(), details);
  EXPECT_FALSE(box->text().contains("PostgreSQL") || box->informativeText().contains("Connect"))
      << "the technical text stays behind Show Details";
  EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
  EXPECT_EQ(box->windowTitle(), "Ostrel");

  bool expanded = false;
  // Set up before exec(), which returns only after the box closes; the watcher's timer runs inside
  // the box's own event loop.
  test::ModalWatcher watcher([&](QWidget* modal) {
    for (QAbstractButton* b : modal->findChildren<QAbstractButton*>())
      if (b->text().contains("Details")) b->click();
    QTest::qWait(50);
    // The details sit in a text edit inside the box that shows only once expanded; it is found by
    // class name.
    for (QWidget* w : modal->findChildren<QWidget*>())
      if (w->inherits("QTextEdit") && w->isVisible()) expanded = true;
    test::SaveScreenshot(modal, "error_details");
    QTest::keyClick(modal, Qt::Key_Return);
  });
  box->exec();
  EXPECT_EQ(watcher.seen(), 1);
  EXPECT_TRUE(expanded) << "Show Details opens the technical text";
}

// The package's message box explains the error being handled; plain text without one.
TEST(ErrorBox, TheMessageBoxOfShowErrorExplainsTheErrorBeingHandled) {
  QString text, details;
  test::ModalWatcher watcher([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    text = box->text();
    details = box->detailedText();
    QTest::keyClick(box, Qt::Key_Return);
  });
  try {
    throw Error(kErrConflict, "1 row was changed by someone else meanwhile: id = 7.");
  } catch (const Error& e) {
    // Must stay inside the catch block: Show gets just the description and the title, so the
    // wording expected below, which is neither, has to come from the error being handled.
    QtMessageBox().Show(e.Description(), "Ostrel");
  }
  EXPECT_EQ(watcher.seen(), 1);
  EXPECT_EQ(text, "Some records were changed or deleted by someone else meanwhile.");
  EXPECT_EQ(details, "1 row was changed by someone else meanwhile: id = 7.");
}

}  // namespace
}  // namespace ostrel::qt
