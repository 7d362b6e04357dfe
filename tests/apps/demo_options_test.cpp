// The demo's command line: good arguments land in their fields, bad ones give an
// error that names them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_options.h"
#include "ostrel/error.h"

namespace ostrel::demo {
namespace {

// Calls ParseOptions directly on argument lists that leave out the program name, so no process or
// window is involved. Defaults, accepted spellings and rejections each get their own test, and the
// tests share no state. A rejection arrives as a thrown Error, whose number and description are
// both checked.
TEST(DemoOptions, DefaultsOpenTheSampleCustomersInBatchMode) {
  DemoOptions o = ParseOptions({});
  EXPECT_TRUE(o.UsesSample());
  EXPECT_EQ(o.source, "customers");
  EXPECT_EQ(o.update_type, 0);
  EXPECT_TRUE(o.screenshot.empty());
  EXPECT_TRUE(o.journal.empty());  // the user's state folder
  EXPECT_FALSE(o.help);
}

TEST(DemoOptions, TakesValuesSeparatedOrAfterAnEqualsSign) {
  DemoOptions o =
      ParseOptions({"--connect", "postgresql://db/shop", "--source=orders", "--update-type",
                    "current", "--screenshot=/tmp/a b.png", "--server=http://localhost:8080"});
  EXPECT_FALSE(o.UsesSample());
  EXPECT_EQ(o.connect, "postgresql://db/shop");
  EXPECT_EQ(o.server, "http://localhost:8080");
  EXPECT_EQ(o.source, "orders");
  EXPECT_EQ(o.update_type, 1);
  EXPECT_EQ(o.screenshot, "/tmp/a b.png");
  EXPECT_TRUE(ParseOptions({"--update-type=batch", "-h"}).help);
  EXPECT_EQ(ParseOptions({"--journal", "off"}).journal, "off");
  // The value holds spaces and an equals sign of its own; given as a separate argument, it must
  // come back whole, not cut at "id = 2".
  EXPECT_EQ(ParseOptions({"--source", "SELECT id, name FROM customers WHERE id = 2"}).source,
            "SELECT id, name FROM customers WHERE id = 2");
}

TEST(DemoOptions, RejectsWhatItDoesNotKnowNamingIt) {
  struct Case {
    std::vector<std::string> args;
    const char* named;
  };
  // Each row pairs arguments with text the message must contain. An empty value after the equals
  // sign counts as a missing one, just like an option that ends the list.
  const Case cases[] = {
      {{"--colour", "red"}, "--colour"},           {{"customers"}, "customers"},
      {{"--update-type", "sideways"}, "sideways"}, {{"--source"}, "--source needs a value"},
      {{"--source="}, "--source needs a value"},   {{"--screenshot"}, "--screenshot needs a value"},
  };
  for (const Case& c : cases) {
    try {
      ParseOptions(c.args);
      // Reached only when ParseOptions returned normally; it records the failure without throwing,
      // so the remaining rows still run.
      ADD_FAILURE() << "accepted " << c.args[0];
    } catch (const Error& e) {
      EXPECT_EQ(e.Number(), kErrInvalidArgument);
      EXPECT_NE(e.Description().find(c.named), std::string::npos) << e.Description();
      EXPECT_NE(e.Description().find("--help"), std::string::npos) << e.Description();
    }
  }
}

}  // namespace
}  // namespace ostrel::demo
