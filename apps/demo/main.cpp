// ostrel-demo: a data-entry form over the SQLite sample (or any database or
// ostrel-server) with the Ostrel bar on top. See --help. Exit status: 0 done,
// 1 the data or the display could not be reached, 2 bad command line.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo_options.h"
#include "demo_window.h"
#include "ostrel/error.h"
#include "ostrel/qt/error_box.h"
#include "sample_database.h"

namespace {

using ostrel::demo::DemoOptions;

constexpr int kExitUnreachable = 1;
constexpr int kExitUsage = 2;

void Complain(const std::string& text) {
  std::fprintf(stderr, "ostrel-demo: %s\n", text.c_str());
}

bool HasEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Qt ends the process when it finds no display, so look first.
bool DisplayAvailable() {
  return HasEnv("QT_QPA_PLATFORM") || HasEnv("DISPLAY") || HasEnv("WAYLAND_DISPLAY");
}

// Fills in the sample's connection when none was given, creating the file on the
// first run.
void ResolveConnection(DemoOptions& options) {
  if (!options.UsesSample()) return;
  auto path = ostrel::demo::SamplePath();
  if (ostrel::demo::EnsureSample(path))
    std::fprintf(stderr, "ostrel-demo: created the sample database %s\n", path.c_str());
  options.connect = "sqlite:" + path.string();
}

// A record source that cannot be opened ends the program with one message and an
// exit status instead of a form without data.
int Unreachable(const DemoOptions& options, const ostrel::Error& failure, bool interactive) {
  std::string text = "Cannot open \"" + options.source + "\": " + failure.Description();
  Complain(text);
  if (interactive)
    ostrel::qt::ShowErrorBox(nullptr, ostrel::demo::DemoWindow::tr("Ostrel demo"), failure.Number(),
                             QString::fromStdString(text));
  return kExitUnreachable;
}

// The window shows at once; the record source is opened once, from the event loop,
// with its progress on the bar.
int RunForm(const DemoOptions& options, bool interactive) {
  ostrel::demo::DemoWindow window(options);
  if (!interactive) {
    if (auto failure = window.Load()) return Unreachable(options, *failure, false);
    return window.SaveScreenshot(QString::fromStdString(options.screenshot));
  }
  window.resize(1100, 720);  // room for every field and a screenful of the grid
  window.show();
  int status = 0;
  QTimer::singleShot(0, &window, [&] {
    if (auto failure = window.Load()) {
      status = Unreachable(options, *failure, true);
      QApplication::exit(status);
    }
  });
  const int code = QApplication::exec();
  return status ? status : code;
}

int Run(int argc, char** argv) {
  DemoOptions options;
  try {
    options = ostrel::demo::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const ostrel::Error& e) {
    Complain(e.Description());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(ostrel::demo::HelpText().c_str(), stdout);
    return 0;
  }
  bool interactive = options.screenshot.empty();
  if (!interactive && !HasEnv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (interactive && !DisplayAvailable()) {
    Complain(
        "no display found (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset). Run it in a "
        "desktop session, or write a picture of the form with --screenshot FILE.png.");
    return kExitUnreachable;
  }
  ResolveConnection(options);
  QApplication app(argc, argv);
  QApplication::setApplicationName("ostrel-demo");
  return RunForm(options, interactive);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    Complain(e.what());
    return kExitUnreachable;
  }
}
