// The ostrel-demo program run as a user runs it: --screenshot writes a picture of
// the form; bad options, unreachable databases and a missing display end with one
// clear message and a non-zero exit status, never a crash.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <QSet>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps_test_support.h"

namespace ostrel::demo {
namespace {

struct Outcome {
  int exit_code = -1;  // -1: ended by a signal
  std::string out, err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the demo with `args`; `env` holds "NAME=value" to set and "-u NAME" to
// remove. The sample and the journal go into `dir`, never into the user's folders.
Outcome RunDemo(const TempDir& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) {
  std::string cmd = "env";  // its options (-u) come before the assignments
  for (const auto& e : env)
    if (e.rfind("-u ", 0) == 0) cmd += " " + e;
  cmd += " XDG_DATA_HOME=" + Quote(dir.path().string());
  cmd += " XDG_STATE_HOME=" + Quote((dir.path() / "state").string());
  for (const auto& e : env)
    if (e.rfind("-u ", 0) != 0) cmd += " " + e;
  cmd += " " + Quote(OSTREL_DEMO_PROGRAM);
  for (const auto& a : args)
    cmd += " " + Quote(a);
  auto out = dir.path() / "stdout", err = dir.path() / "stderr";
  cmd += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
  int status = std::system(cmd.c_str());
  Outcome o;
  // The shell reports a child ended by a signal as 128 + the signal.
  if (WIFEXITED(status) && WEXITSTATUS(status) < 128) o.exit_code = WEXITSTATUS(status);
  o.out = ReadFile(out);
  o.err = ReadFile(err);
  return o;
}

int CountLines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(DemoProgram, ScreenshotShowsTheFormOverTheSampleItCreated) {
  TempDir dir;
  auto png = dir.path() / "form.png";
  Outcome o = RunDemo(dir, {"--screenshot", png.string()}, {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_EQ(o.exit_code, 0) << o.err;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "ostrel" / "sample.db"));
  QImage image(QString::fromStdString(png.string()));
  ASSERT_FALSE(image.isNull());
  EXPECT_GE(image.width(), 800);
  EXPECT_GE(image.height(), 500);
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3)
      colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 20) << "the picture looks empty";

  // A second run finds the sample and leaves it alone.
  auto before = std::filesystem::last_write_time(dir.path() / "ostrel" / "sample.db");
  ASSERT_EQ(RunDemo(dir, {"--screenshot", png.string()}).exit_code, 0);
  EXPECT_EQ(std::filesystem::last_write_time(dir.path() / "ostrel" / "sample.db"), before);
}

TEST(DemoProgram, BadOptionsGiveOneMessageAndExitStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {"--colour", "red"}, {"--update-type", "sideways"}, {"customers"}, {"--connect"}};
  TempDir dir;
  for (const auto& args : cases) {
    Outcome o = RunDemo(dir, args);
    EXPECT_EQ(o.exit_code, 2) << args[0] << ": " << o.err;
    EXPECT_EQ(CountLines(o.err), 1) << o.err;
    EXPECT_EQ(o.err.rfind("ostrel-demo: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("--help"), std::string::npos) << o.err;
  }
  Outcome help = RunDemo(dir, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--update-type"), std::string::npos);
}

TEST(DemoProgram, UnreachableDatabasesExitWithStatus1AndNoPicture) {
  TempDir dir;
  auto png = dir.path() / "never.png";
  const std::vector<std::vector<std::string>> cases = {
      {"--connect", "postgresql://127.0.0.1:1/shop?connect_timeout=3"},
      {"--connect", "sqlite:" + (dir.path() / "no" / "such" / "folder.db").string()},
      {"--server", "http://127.0.0.1:1", "--connect", "shop"},
      {"--source", "no_such_table"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> run = args;
    run.insert(run.end(), {"--screenshot", png.string()});
    Outcome o = RunDemo(dir, run);
    EXPECT_EQ(o.exit_code, 1) << args[1] << ": " << o.err;
    EXPECT_NE(o.err.find("ostrel-demo: Cannot open"), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(png));
  }
}

TEST(DemoProgram, WithoutADisplaySaysHowToRunIt) {
  TempDir dir;
  Outcome o = RunDemo(dir, {}, {"-u DISPLAY", "-u WAYLAND_DISPLAY", "-u QT_QPA_PLATFORM"});
  EXPECT_EQ(o.exit_code, 1) << o.err;
  EXPECT_NE(o.err.find("--screenshot"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace ostrel::demo
