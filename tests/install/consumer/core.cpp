// Uses the installed core libraries: opens a query on a fresh SQLite file through
// corvel::Database and checks the value that comes back.
#include <cstdio>
#include <filesystem>

#include <ostrel/database.h>

int main() {
  auto path = std::filesystem::temp_directory_path() / "ostrel-consumer.db";
  try {
    corvel::Database db;
    db.setConnect("sqlite:" + path.string());
    ostrel::RecordsetPtr rs = db.OpenRecordset("SELECT 42 AS answer");
    bool ok = rs->Fields()["answer"].Value().ToInt64() == 42;
    std::filesystem::remove(path);
    std::puts(ok ? "ok" : "wrong value");
    return ok ? 0 : 1;
  } catch (const ostrel::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
