// Uses the installed core libraries without Qt: an Ostrel bar on the headless
// platform opens a query on a fresh SQLite file through corvel::Database, and the
// value that comes back is checked (or the message the bar showed is printed).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <ostrel/headless/headless_platform.h>
#include <ostrel/ostrel.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::filesystem::path path = argv[1];  // a fresh file in the test's own folder
  std::ofstream(path).close();           // an empty file is an empty SQLite database
  ostrel::headless::HeadlessPlatform platform;
  ostrel::Ostrel bar(platform);
  bar.setConnect("sqlite:" + path.string());
  bar.setRecordSource("SELECT 42 AS answer");
  std::string member;
  ostrel::RecordsetPtr rs;
  bar.GetDataMember(member, rs);  // the default data member: opens the record source
  bool ok = rs && rs->Fields()["answer"].Value().ToInt64() == 42;
  std::filesystem::remove(path);
  if (!ok)
    std::printf("no answer from the database: %s\n", platform.MessageBox().LastText().c_str());
  else
    std::puts("ok");
  return ok ? 0 : 1;
}
