// The demo's sample database: where it goes, what it holds, that it is the same on
// every run and that an existing file is left alone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "apps_test_support.h"
#include "ostrel/error.h"
#include "sample_database.h"

namespace ostrel::demo {
namespace {

// TempDir makes only its own folder, so EnsureSample has to create "data" itself before it can
// write the file. A true result means that it made the file.
TEST(SampleDatabase, HoldsCustomersAndOrdersThatReferToThem) {
  TempDir dir;
  auto path = dir.path() / "data" / "sample.db";
  ASSERT_TRUE(EnsureSample(path));
  EXPECT_EQ(QueryText(path, "SELECT count(*) FROM customers"), std::to_string(kSampleCustomers));
  // SQLite answers a comparison with 1 or 0, so "1" here means that the condition holds.
  EXPECT_EQ(QueryText(path, "SELECT count(DISTINCT name) > 200 FROM customers"), "1");
  EXPECT_EQ(QueryText(path, "SELECT count(*) > 300 FROM orders"), "1");
  // The left join keeps an order whose customer is missing and gives it a NULL c.id, so a count of
  // 0 proves that each order has its customer.
  EXPECT_EQ(QueryText(path,
                      "SELECT count(*) FROM orders o LEFT JOIN customers c ON c.id = o.customer_id "
                      "WHERE c.id IS NULL"),
            "0");
  EXPECT_EQ(QueryText(path, "SELECT count(*) FROM customers WHERE email NOT LIKE '%_@_%.___'"),
            "0");
  // The dates compare as text: '2025-12-31' sorts before '2026', but '2026-01-01' sorts after it.
  EXPECT_EQ(QueryText(path,
                      "SELECT min(created) >= '2019-01-01' AND max(created) < '2026' FROM "
                      "customers"),
            "1");
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".partial"));
}

TEST(SampleDatabase, IsTheSameOnEveryMachineAndLeavesAnExistingFileAlone) {
  TempDir dir;
  auto a = dir.path() / "a.db", b = dir.path() / "b.db";
  ASSERT_TRUE(EnsureSample(a));
  ASSERT_TRUE(EnsureSample(b));
  const std::string digest =
      "SELECT group_concat(id || name || email || phone || street || city || credit_limit || "
      "created || active, '|') FROM customers";
  EXPECT_EQ(QueryText(a, digest), QueryText(b, digest));
  EXPECT_EQ(QueryText(a, "SELECT name FROM customers WHERE id = 1"),
            QueryText(b, "SELECT name FROM customers WHERE id = 1"));

  // The temporary stream closes at the end of this statement, so all 14 bytes are on disk before
  // EnsureSample looks at the file.
  std::ofstream(b, std::ios::trunc) << "not a database";
  EXPECT_FALSE(EnsureSample(b));
  EXPECT_EQ(std::filesystem::file_size(b), 14u);
}

TEST(SampleDatabase, FailsClearlyWhereNoFileCanBeMade) {
  TempDir dir;
  // A regular file stands where a folder is needed, so creation fails whatever rights the user
  // has.
  std::ofstream(dir.path() / "file") << "x";
  try {
    EnsureSample(dir.path() / "file" / "sample.db");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(e.Description().find("Cannot create the sample database"), std::string::npos)
        << e.Description();
  }
}

TEST(SampleDatabase, FollowsTheXdgDataFolder) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // A relative XDG_DATA_HOME counts as unset, and the path then comes from HOME.
  const Case cases[] = {
      {"/data/xdg", "/home/u", "/data/xdg/ostrel/sample.db"},
      {nullptr, "/home/u", "/home/u/.local/share/ostrel/sample.db"},
      {"relative/ignored", "/home/u", "/home/u/.local/share/ostrel/sample.db"},
  };
  // The guards save both variables before the first Set and restore them when the test ends, even
  // after a failed check.
  EnvGuard xdg("XDG_DATA_HOME"), home("HOME");
  for (const Case& c : cases) {
    xdg.Set(c.xdg);
    home.Set(c.home);
    EXPECT_EQ(SamplePath().string(), c.expected);
  }
  xdg.Set(nullptr);
  home.Set(nullptr);
  EXPECT_THROW(SamplePath(), Error);
}

}  // namespace
}  // namespace ostrel::demo
