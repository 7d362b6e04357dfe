// Shared fixture of the component's tests: a headless platform, a real SQLite file
// in a temporary directory (table people: id, name, age; three rows), a
// corvel::Database that can be told to fail any one call, an event recorder that
// answers the Before... events as a test says, and OstrelPeer, which reads the
// component's members.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ostrel/database.h"
#include "ostrel/headless/headless_platform.h"
#include "ostrel/headless/testing.h"
#include "ostrel/ostrel.h"

namespace ostrel {

class OstrelPeer {
 public:
  explicit OstrelPeer(const Ostrel& bar) : bar_(bar) {}
  bool Adding() const { return bar_.mAdding; }
  bool SuppressEvents() const { return bar_.mSuppressEvents; }
  bool SuppressDelete() const { return bar_.mSuppressDelete; }
  bool ChangeRefused() const { return bar_.mChangeRefused; }
  bool AddNewSeen() const { return bar_.sAddNewSeen; }
  std::int32_t PendingCommit() const { return bar_.mPendingCommit; }
  Bookmark FirstBookmark() const { return bar_.mFirstBookmark; }
  Bookmark LastBookmark() const { return bar_.mLastBookmark; }
  Bookmark DeletedBookmark() const { return bar_.mDeletedBookmark; }
  bool HasDatabase() const { return bar_.mDatabase != nullptr; }
  bool UpdateTimerArmed() const { return bar_.tmrUpdate->Enabled(); }
  bool BookmarkTimerArmed() const { return bar_.tmrGetBookmark->Enabled(); }
  int TimerInterval() const { return bar_.tmrUpdate->Interval(); }

 private:
  const Ostrel& bar_;
};

namespace test {

// A real Database; a call named in `failing` throws instead, and `returns_null`
// makes OpenRecordset hand back no object.
class FaultyDatabase : public corvel::Database {
 public:
  std::set<std::string> failing;
  bool returns_null = false;
  std::vector<std::int32_t> send_affects;           // of every SendBatch and SendBatchConf call
  std::function<void(const std::string&)> on_call;  // runs at the start of each call

  std::string Server() const override;
  void setServer(std::string server) override;
  std::string Connect() const override;
  void setConnect(std::string connect) override;
  bool FetchMetaData() const override;
  void setFetchMetaData(bool fetch) override;
  RecordsetPtr OpenRecordset(const std::string& source) override;
  Variant SendBatch(RecordsetPtr& rs, std::int32_t affect) override;
  Variant SendBatchConf(RecordsetPtr& rs, RecordsetPtr& conflicts, std::int32_t affect) override;

 private:
  void Check(const std::string& call) const;
};

// A SQLite file in a fresh temporary directory, removed at the end.
class SqliteFile {
 public:
  SqliteFile();
  ~SqliteFile();
  std::string Connect() const { return "sqlite:" + path_.string(); }
  void Exec(const std::string& sql) const;
  // Each row of the query as its values joined by '|' (NULL as "NULL").
  std::vector<std::string> Rows(const std::string& sql) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

class ControlTest : public ::testing::Test {
 public:
  ControlTest();
  ~ControlTest() override;

  // Makes the component (again), with the recorder attached to its events.
  Ostrel& Make();
  // Connect, FetchMetaData and RecordSource set, UpdateType given, and the consumer
  // bound to the default data member, which loads the recordset.
  void Open(std::int32_t update_type = UpdateTypeBatch, const std::string& source = "people");

  Ostrel& Bar() { return *bar_; }
  OstrelPeer Peer() const { return OstrelPeer(*bar_); }
  Recordset& RS() { return *bar_->Recordset(); }
  headless::HeadlessToolbar& Tlb();
  headless::HeadlessMessageBox& Box() { return platform_.MessageBox(); }
  headless::HeadlessContainer& Host() { return platform_.Container(); }
  bool Click(const std::string& key) { return Tlb().Click(key); }
  bool ButtonOn(const std::string& key);
  void RunLoop() { platform_.Loop().RunUntilIdle(); }
  // Names written to the field `name` of the row with this id, as on disk.
  std::string NameOnDisk(int id) const;

  headless::HeadlessPlatform platform_;
  SqliteFile file_;
  headless::RecordingConsumer consumer_;
  std::shared_ptr<FaultyDatabase> db_;
  bool factory_fails_ = false;
  int factory_calls_ = 0;
  // Events raised, in order, with the status each found on entry, and the status
  // the recorder leaves per event (none: the status is left as it came).
  std::vector<std::string> events_;
  std::vector<std::int32_t> entry_status_;
  std::map<std::string, std::int32_t> answers_;
  std::unique_ptr<Ostrel> bar_;
};

// A recordset with no server behind it: one updatable integer column "x".
RecordsetPtr MemoryRecordset(const std::vector<std::int64_t>& values);

// Column positions in people.
constexpr std::size_t kId = 0;
constexpr std::size_t kName = 1;
constexpr std::size_t kAge = 2;

}  // namespace test
}  // namespace ostrel
