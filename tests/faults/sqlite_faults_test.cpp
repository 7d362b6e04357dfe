// Faults of an embedded SQLite file met while a batch is sent: the file held locked
// by another process, and the file unable to grow (the disk full, made by SQLite's
// page limit). Each gives one message box, applies nothing, keeps the changes
// pending, and the send succeeds once the fault is gone.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fault_fixture.h"

namespace ostrel::test {
namespace {

bool Mentions(const std::string& text, const std::string& word) {
  return text.find(word) != std::string::npos;
}

class SqliteFaults : public ::testing::Test {
 protected:
  SqliteFaults() { SqliteExec(file_, ItemsTableSql()); }

  // After a failed UpdateBatch: the changes stay pending and the file is untouched.
  void ExpectNothingApplied(FaultBar& bar) {
    EXPECT_EQ(bar.RS().PendingCount(), 2u);
    EXPECT_EQ(SqliteNames(file_), NamesBefore());
  }
  // Once the fault is gone: one send applies both changes, and a second sends nothing.
  void ExpectSentOnce(FaultBar& bar) {
    EXPECT_EQ(bar.UpdateBatch(), std::vector<std::string>{});
    EXPECT_EQ(bar.RS().PendingCount(), 0u);
    EXPECT_EQ(bar.UpdateBatch(), std::vector<std::string>{});
    EXPECT_EQ(SqliteNames(file_), NamesAfter());
  }

  TempDir dir_;
  std::filesystem::path file_ = dir_.Path() / "items.db";
};

// A child process that holds the file under BEGIN EXCLUSIVE until released.
class LockingProcess {
 public:
  explicit LockingProcess(const std::filesystem::path& file) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      sqlite3* db = nullptr;
      char ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK
                    ? 'y'
                    : 'n';
      (void)!write(ready[1], &ok, 1);
      char byte;
      (void)!read(release[0], &byte, 1);  // returns when the parent closes its end
      _exit(0);                           // the lock goes with the process
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char ok = 'n';
    (void)!read(ready[0], &ok, 1);
    close(ready[0]);
    locked_ = ok == 'y';
  }
  ~LockingProcess() { Release(); }
  bool Locked() const { return locked_; }
  void Release() {
    if (pid_ <= 0) return;
    close(release_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

TEST_F(SqliteFaults, FileLockedByAnotherProcess) {
  FaultBar bar("", "sqlite:" + file_.string());
  bar.MakeChanges();
  LockingProcess other(file_);
  ASSERT_TRUE(other.Locked());
  const std::vector<std::string> boxes = bar.UpdateBatch();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(Mentions(boxes[0], "locked")) << boxes[0];
  other.Release();
  ExpectNothingApplied(bar);
  ExpectSentOnce(bar);
}

// Every connection to the database file opened in this process while a limit is
// set gets it as its page limit, and is remembered so the limit can be lifted
// again: the disk filling up and being freed, for the connection the provider
// holds (not for the bar's journal, kept in another folder).
std::vector<sqlite3*> limited_connections;
int page_limit = 0;
std::filesystem::path limited_file;

int LimitPages(sqlite3* db, char**, const sqlite3_api_routines*) {
  const char* name = sqlite3_db_filename(db, "main");
  if (page_limit > 0 && name && std::filesystem::weakly_canonical(name) == limited_file) {
    const std::string pragma = "PRAGMA max_page_count = " + std::to_string(page_limit);
    sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
    limited_connections.push_back(db);
  }
  return SQLITE_OK;
}

int PageCount(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &stmt, nullptr);
  const int pages = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return pages;
}

// The disk fills up for the connections opened from now on (the provider's, as it
// loads) until StopFilling; FreeDisk then makes room for those connections again.
void FillDisk(const std::filesystem::path& file) {
  page_limit = PageCount(file);  // not one page more than the file has
  limited_file = std::filesystem::weakly_canonical(file);
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(LimitPages));
}

void StopFilling() {
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(LimitPages));
  page_limit = 0;
}

void FreeDisk() {
  for (sqlite3* db : limited_connections)
    sqlite3_exec(db, "PRAGMA max_page_count = 1073741823", nullptr, nullptr, nullptr);
  limited_connections.clear();
}

TEST_F(SqliteFaults, DiskFull) {
  FillDisk(file_);
  FaultBar bar("", "sqlite:" + file_.string());
  StopFilling();
  bar.MakeChanges();
  const std::vector<std::string> boxes = bar.UpdateBatch();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(Mentions(boxes[0], "full")) << boxes[0];
  ExpectNothingApplied(bar);
  FreeDisk();
  ExpectSentOnce(bar);
}

// Sending each change at once: the failed commit of the new row is shown once and
// the row stays pending; the next accepted change, once there is room, takes both.
TEST_F(SqliteFaults, DiskFullWhileSendingEachChange) {
  FillDisk(file_);
  FaultBar bar("", "sqlite:" + file_.string(), "", UpdateTypeCurrent);
  StopFilling();
  const std::vector<std::string> boxes = bar.Shown([&] {
    bar.RS().AddNew();
    bar.RS().setValue(1, Variant("added"));
    bar.RS().setValue(2, Variant(LargeNote()));
    bar.RS().Update();
  });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(Mentions(boxes[0], "full")) << boxes[0];
  EXPECT_EQ(bar.RS().PendingCount(), 1u);
  EXPECT_EQ(SqliteNames(file_), NamesBefore());
  FreeDisk();
  const std::vector<std::string> later = bar.Shown([&] {
    bar.RS().MoveFirst();
    bar.RS().setValue(1, Variant("edited"));
    bar.RS().Update();
  });
  EXPECT_EQ(later, std::vector<std::string>{});
  EXPECT_EQ(bar.RS().PendingCount(), 0u);
  EXPECT_EQ(SqliteNames(file_), NamesAfter());
}

}  // namespace
}  // namespace ostrel::test
