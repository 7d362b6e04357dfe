// The README's example, docs/example.cpp: the README shows the file as it is, and
// the form it builds shows the first customer and refuses to delete a customer
// with credit.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <fstream>
#include <memory>
#include <sstream>

#include "apps_test_support.h"
#include "ostrel/ostrel.h"
#include "ostrel/qt/ostrel_widget.h"
#include "sample_database.h"

QWidget* CreateCustomerForm(const QString& database_file);

namespace ostrel::demo {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReadmeExample, IsShownInTheReadmeAsItIs) {
  std::string example = Slurp(OSTREL_SOURCE_DIR "/docs/example.cpp");
  ASSERT_FALSE(example.empty());
  EXPECT_NE(Slurp(OSTREL_SOURCE_DIR "/README.md").find("```cpp\n" + example + "```"),
            std::string::npos)
      << "README.md must show docs/example.cpp unchanged";
}

TEST(ReadmeExample, BuildsAFormThatShowsAndGuardsTheCustomers) {
  TempDir dir;
  auto db = dir.path() / "sample.db";
  ASSERT_TRUE(EnsureSample(db));
  std::unique_ptr<QWidget> form(CreateCustomerForm(QString::fromStdString(db.string())));
  auto* name = form->findChild<QLineEdit*>("name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text().toStdString(), QueryText(db, "SELECT name FROM customers WHERE id = 1"));

  RecordsetPtr rs = form->findChild<OstrelWidget*>()->bar().Recordset();
  ASSERT_NE(rs, nullptr);
  ASSERT_NE(QueryText(db, "SELECT credit_limit > 0 FROM customers WHERE id = 1"), "0");
  EXPECT_THROW(rs->Delete(), Error);
  EXPECT_EQ(rs->RecordCount(), kSampleCustomers);
}

}  // namespace
}  // namespace ostrel::demo
