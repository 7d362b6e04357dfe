// The headless property bag: defaults, the skip-on-default rule, the settings file
// round trip for every value type, and errors that name the key, file and line
// without half-loading the file.
#include "ostrel/headless/property_bag.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "ostrel/error.h"

namespace ostrel::headless {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory, named from the process id and the test name, so that tests
// run in parallel processes do not overwrite each other's settings file. TearDown removes the
// directory with all that was saved in it.
class PropertyBagFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("ostrel_bag_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    path = dir / "settings.txt";
  }
  void TearDown() override { fs::remove_all(dir); }
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // text is complete before a Load follows. Opening it also truncates, so each call replaces the
  // earlier content.
  void WriteFile(const std::string& text) { std::ofstream(path) << text; }

  fs::path dir, path;
};

TEST(PropertyBagTest, AbsentKeyGivesTheDefaultAndDefaultValuesAreNotStored) {
  HeadlessPropertyBag bag;
  EXPECT_EQ(bag.ReadProperty("Enabled", true), Variant(true));
  bag.WriteProperty("Server", "");  // no default given: always stored
  bag.WriteProperty("Enabled", true, true);
  bag.WriteProperty("UpdateType", 1, 0);
  EXPECT_EQ(bag.Keys(), (std::vector<std::string>{"Server", "UpdateType"}));
  bag.WriteProperty("UpdateType", 0, 0);  // back to the default: dropped
  EXPECT_FALSE(bag.Contains("UpdateType"));
  EXPECT_EQ(bag.ReadProperty("UpdateType", 0), Variant(0));
  // The log holds one entry per WriteProperty call, stored or not: Enabled equalled its default
  // and the second UpdateType removed the key, yet both are listed. Keys() is the place to see
  // what was kept.
  EXPECT_EQ(bag.WriteLog(),
            (std::vector<std::string>{"Server", "Enabled", "UpdateType", "UpdateType"}));
  EXPECT_EQ(bag.ReadLog(), (std::vector<std::string>{"Enabled", "UpdateType"}));
}

TEST(PropertyBagTest, KeysThatCannotBeSavedAreRefused) {
  HeadlessPropertyBag bag;
  // Each key would break the line format of the file: an equals sign separates key from value, a
  // line break ends the setting, blanks around a key are trimmed on load, and a leading # starts a
  // comment.
  for (const char* key : {"", "a=b", "two\nlines", " padded", "#comment"}) {
    try {
      bag.WriteProperty(key, 1);
      ADD_FAILURE() << "accepted key \"" << key << "\"";
    } catch (const Error& e) {
      EXPECT_EQ(e.Number(), kErrSettings);
    }
  }
  EXPECT_TRUE(bag.Keys().empty());
}

TEST_F(PropertyBagFileTest, EveryValueTypeSurvivesTheFile) {
  // The values are chosen to expose lossy text forms. The integer is -(2^53 + 1), which a double
  // would round to -9007199254740992; 3.0 could be taken for an integer; the decimal ends in a
  // zero; and the text mixes quotes, a backslash, control characters and a two-byte UTF-8 letter.
  const std::vector<std::pair<std::string, Variant>> values = {
      {"Server", "https://h.example:8080/\"q\"\\x\n\t\r\x01 caf\xc3\xa9"},
      {"EmptyText", ""},
      {"Enabled", true},
      {"FetchMetaData", false},
      {"UpdateType", std::int64_t{-9007199254740993}},
      {"Ratio", 0.1},
      {"Whole", 3.0},
      {"Huge", 1e300},
      {"Amount", Decimal{"-12.50"}},
      {"Logo", Bytes{0x00, 0x7f, 0xff}},
      {"Stamp", DateTime{1700000000123456}},
      {"Missing", Variant::MakeNull()},
      {"Nothing", Variant()},
  };
  HeadlessPropertyBag bag;
  for (const auto& [k, v] : values)
    bag.WriteProperty(k, v);
  bag.Save(path);
  HeadlessPropertyBag loaded;
  loaded.Load(path);
  EXPECT_EQ(loaded.Keys(), bag.Keys());
  for (const auto& [k, v] : values) {
    // The default differs from every value in the table, so a key lost on the way yields "absent"
    // and fails. This matters most for the null and empty entries, where a missing key could
    // otherwise look right.
    EXPECT_EQ(loaded.ReadProperty(k, "absent"), v) << k;
  }
  EXPECT_FALSE(fs::exists(dir / "settings.txt.tmp"));
}

TEST_F(PropertyBagFileTest, FileIsReadableAndHandWrittenLinesLoad) {
  HeadlessPropertyBag bag;
  bag.WriteProperty("Server", "db.sqlite");
  bag.WriteProperty("Enabled", true);
  bag.WriteProperty("UpdateType", 1);
  EXPECT_EQ(bag.ToText(),
            "# Ostrel settings: one key = value per line\n"
            "Server = \"db.sqlite\"\nEnabled = true\nUpdateType = 1\n");
  // Covers what an editor may leave behind: a comment, a blank line, blanks around key and value,
  // and a carriage return before the line end. The equals sign inside the quotes belongs to the
  // value, as the line is split at the first one.
  WriteFile("# written by hand\n\n  Connect   =   \"a = b\"  \r\nEnabled = -1\nRatio = inf\n");
  bag.Load(path);
  // Server and UpdateType, written before the load, are gone: Load replaces the contents of the
  // bag and does not merge into them.
  EXPECT_EQ(bag.Keys(), (std::vector<std::string>{"Connect", "Enabled", "Ratio"}));
  EXPECT_EQ(bag.ReadProperty("Connect", ""), Variant("a = b"));
  EXPECT_EQ(bag.ReadProperty("Enabled", false), Variant(-1));  // older files store -1
  EXPECT_TRUE(std::isinf(bag.ReadProperty("Ratio", 0).AsDouble()));
}

TEST_F(PropertyBagFileTest, BadValueNamesKeyFileAndLineAndLoadsNothing) {
  struct Case {
    const char* line;
    const char* expected;  // part of the message
  };
  const Case cases[] = {
      {"UpdateType = one", "the value of \"UpdateType\" cannot be read"},
      {"Server = \"unterminated", "the value of \"Server\" cannot be read"},
      {"Server = \"bad \\q escape\"", "unknown escape \\q"},
      {"Amount = decimal \"1.2.3\"", "not a decimal number"},
      {"Logo = bytes \"abc\"", "two hex digits"},
      {"Stamp = datetime \"yesterday\"", "the value of \"Stamp\" cannot be read"},
      {"Enabled = True", "the value of \"Enabled\" cannot be read"},
      {"Enabled", "expected a setting written as key = value"},
      {"Server = \"again\"", "the key \"Server\" is set twice"},
  };
  for (const Case& c : cases) {
    HeadlessPropertyBag bag;
    bag.WriteProperty("Kept", 7);
    WriteFile("Server = \"first\"\n" + std::string(c.line) + "\nConnect = \"later\"\n");
    try {
      bag.Load(path);
      ADD_FAILURE() << "loaded: " << c.line;
    } catch (const Error& e) {
      EXPECT_EQ(e.Number(), kErrSettings);
      const std::string msg = e.Description();
      EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
      EXPECT_NE(msg.find(path.string()), std::string::npos) << msg;
      EXPECT_NE(msg.find("line 2"), std::string::npos) << msg;
    }
    EXPECT_EQ(bag.Keys(), std::vector<std::string>{"Kept"}) << c.line;
  }
}

TEST_F(PropertyBagFileTest, MissingFileAndUnwritablePlaceFail) {
  HeadlessPropertyBag bag;
  try {
    bag.Load(dir / "absent.txt");
    FAIL() << "loaded a missing file";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), kErrSettings);
    EXPECT_NE(e.Description().find("absent.txt"), std::string::npos);
  }
  // Save does not create missing parent directories; it throws.
  EXPECT_THROW(bag.Save(dir / "no_such_dir" / "s.txt"), Error);
}

}  // namespace
}  // namespace ostrel::headless
