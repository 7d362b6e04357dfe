// The journal of pending changes against a bare SQLite insert, on 1,000,000 rows:
// - BM_JournalWrite{Full,Normal}: one accepted edit's journal step, as the bar runs
//   it (JournalMirror: the row as the sending side sees it, compared with what the
//   journal holds, written in one transaction);
// - BM_SqliteInsert{Full,Normal}: one INSERT of a blob of the same size into a
//   write-ahead-logged file, autocommit, with the same synchronous setting;
// - BM_AcceptedEditWith/WithoutJournal: the UI thread's time for one accepted edit
//   on the bar (a bound editor's write, BeforeUpdate, the edit completed), over a
//   SQLite file of 1,000,000 rows in UpdateTypeBatch.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "journal_rows.h"
#include "ostrel/change_journal.h"
#include "ostrel/headless/headless_platform.h"
#include "ostrel/headless/testing.h"
#include "ostrel/journal_mirror.h"
#include "ostrel/ostrel.h"
#include "ostrel/recordset_internal.h"
#include "ratio_report.h"

namespace ostrel {
namespace {

// Times three things: writing one edit to the change journal, inserting a comparable blob with
// bare SQLite, and making an edit through the bar with the journal off or on. The journal and
// insert runs share one in-memory recordset, built once; the bar runs share one SQLite file with
// the same row values. Each benchmark clears its own folder first, and its iterations step through
// the rows with a counter that also makes each new value distinct. Preparation is kept out of the
// timings by pausing or by doing it before the loop.
constexpr std::int64_t kRows = 1'000'000;
const std::filesystem::path kDir = std::filesystem::path(OSTREL_BENCH_DIR) / "files";

// The order is a contract: Loaded() appends by these positions, the edits address name as column
// 1, and DataFile() creates its table with the same columns in the same order.
std::vector<ColumnInfo> Columns() {
  return {{"id", DataType::kInteger, kFieldKey | kFieldUpdatable, "items", "id"},
          {"name", DataType::kText, kFieldUpdatable | kFieldNullable, "items", "name"},
          {"note", DataType::kText, kFieldUpdatable | kFieldNullable, "items", "note"},
          {"qty", DataType::kInteger, kFieldUpdatable | kFieldNullable, "items", "qty"}};
}

// Scatters the names instead of counting up: row 1 gives "name 7919", row 13 gives 102947 %
// 100000, so "name 2947". As 7919 shares no factor with 100000, a name returns only after 100,000
// rows, and each occurs ten times in the million.
std::string Name(std::int64_t i) {
  return "name " + std::to_string(i * 7919 % 100000);
}

RecordsetPtr Loaded() {
  auto rs = std::make_shared<Recordset>(Columns());
  using In = RecordsetInternal;
  In::Reserve(*rs, kRows);
  for (std::int64_t i = 1; i <= kRows; ++i) {
    In::AppendInt64(*rs, 0, i);
    In::AppendText(*rs, 1, Name(i));
    In::AppendText(*rs, 2, "a note of some twenty");
    In::AppendInt64(*rs, 3, i % 50);
    In::EndRow(*rs);
  }
  In::FinishLoad(*rs);
  rs->setMarshalOptions(adMarshalModifiedOnly);
  return rs;
}

// Built on the first call and kept for the whole program. Callers share the same object, so a
// benchmark that edits it has to undo its edits.
const RecordsetPtr& TheRecordset() {
  static const RecordsetPtr rs = Loaded();
  return rs;
}

// Leaves dir itself absent and creates only its parent, so a caller that needs the folder must
// make it.
void Fresh(const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir.parent_path());
}

// Only Touch and Flush are timed. Moving to the row, editing it and reading its bookmark id happen
// while the clock is paused.
void JournalWrite(benchmark::State& state, JournalSync sync) {
  Recordset& rs = *TheRecordset();
  const std::filesystem::path dir = kDir / "journal";
  Fresh(dir);
  JournalMirror mirror(OpenChangeJournal(dir.string(), "bench.journal", rs.Columns(), sync),
                       rs.Columns());
  mirror.Follow(&rs);
  std::int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Jumps around the table instead of walking it: n = 0 gives position 1, n = 1 gives 104730, n
    // = 10 wraps to 47291. The step shares no factor with kRows, so no row comes up twice within a
    // million iterations.
    rs.setAbsolutePosition(1 + (n * 104729) % kRows);
    rs.setValue(1, Variant("edited " + std::to_string(n++)));
    rs.Update();
    const std::uint64_t id = rs.Bookmark().Id();
    state.ResumeTiming();
    mirror.Touch(id);
    mirror.Flush();
  }
  // Drops the pending edits from the shared recordset, so the next benchmark does not start with
  // them.
  rs.CancelBatch();
}

// The bytes one journalled edit writes, inserted bare.
void SqliteInsert(benchmark::State& state, const char* synchronous) {
  const std::filesystem::path dir = kDir / "bare";
  Fresh(dir);
  // SQLite creates a missing database file but not a missing folder, and Fresh() has just removed
  // this one.
  std::filesystem::create_directories(dir);
  sqlite3* db = nullptr;
  sqlite3_open((dir / "bare.db").c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  // In write-ahead mode FULL syncs the log at each commit, while NORMAL leaves syncing to
  // checkpoints, so this setting largely decides what an insert costs.
  sqlite3_exec(db, synchronous, nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE t(b BLOB)", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1)", -1, &insert, nullptr);
  PendingRow row = RecordsetInternal::PendingRowOf(*TheRecordset(), 1);
  row.values[1] = Variant("edited 123456");
  // Encoded once before the loop, so the timing covers SQLite alone. SQLITE_STATIC below makes
  // SQLite use this buffer without copying it, so it must stay unchanged until the statement is
  // finalized.
  const std::string blob = journal::EncodeRow(row);
  for (auto _ : state) {
    sqlite3_bind_blob(insert, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    // No transaction is open, so each step commits by itself, as each Flush does for the journal.
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

void BM_JournalWriteFull(benchmark::State& state) {
  JournalWrite(state, JournalSync::kFull);
}
void BM_SqliteInsertFull(benchmark::State& state) {
  SqliteInsert(state, "PRAGMA synchronous=FULL");
}
void BM_JournalWriteNormal(benchmark::State& state) {
  JournalWrite(state, JournalSync::kNormal);
}
void BM_SqliteInsertNormal(benchmark::State& state) {
  SqliteInsert(state, "PRAGMA synchronous=NORMAL");
}
// A fixed iteration count keeps the library from calling the function again with growing counts,
// which would repeat the setup.
BENCHMARK(BM_JournalWriteFull)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_SqliteInsertFull)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_JournalWriteNormal)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_SqliteInsertNormal)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// --- The bar over a SQLite file of kRows rows.

std::string DataFile() {
  // The lambda runs once, on the first call; later calls return the stored path without touching
  // the file.
  static const std::string path = [] {
    const std::filesystem::path p = kDir / "items.db";
    std::filesystem::create_directories(kDir);
    // A file left by an earlier run would make CREATE TABLE fail and the inserts collide with
    // existing keys.
    std::filesystem::remove(p);
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    // The trailing BEGIN puts all the inserts into one transaction, closed by the COMMIT below;
    // otherwise each of the million rows would be committed separately.
    sqlite3_exec(db,
                 "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, note TEXT, qty INTEGER);"
                 "BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO items VALUES (?1, ?2, 'a note of some twenty', ?3)", -1,
                       &insert, nullptr);
    for (std::int64_t i = 1; i <= kRows; ++i) {
      const std::string name = Name(i);
      sqlite3_bind_int64(insert, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text, since name dies at the end of each pass while
      // the binding lives on until the next.
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, i % 50);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return p.string();
  }();
  return path;
}

// Both runs take the same path and differ only in the journal flag, so the gap between their times
// is what the journal adds to an edit.
void AcceptedEdit(benchmark::State& state, bool journal) {
  headless::HeadlessPlatform platform;
  headless::RecordingConsumer consumer;
  Ostrel bar(platform);
  const std::filesystem::path dir = kDir / "bar-journal";
  Fresh(dir);
  bar.setJournalEnabled(journal);
  bar.setJournalFolder(dir.string());
  bar.setConnect("sqlite:" + DataFile());
  bar.setFetchMetaData(true);
  bar.setRecordSource("items");
  // Status 1 is ADO's adStatusOK: the handler lets the edit through, and its call is part of the
  // measured time.
  bar.BeforeUpdate.Connect([](RecordsetPtr&, DatabasePtr, std::int32_t& status) { status = 1; });
  platform.Container().Bind(&consumer, "");
  Recordset& rs = *bar.Recordset();
  std::int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rs.setAbsolutePosition(1 + (n * 104729) % kRows);
    state.ResumeTiming();
    rs.Fields()[1].setValue(Variant("edited " + std::to_string(n++)));
    // Moving by zero rows keeps the position; it is here to complete the edit that setValue began,
    // inside the timed part.
    rs.Move(0);
  }
  // The container was given a pointer to a local consumer, so the binding is removed while both
  // still exist.
  platform.Container().Unbind(&consumer);
}

void BM_AcceptedEditWithoutJournal(benchmark::State& state) {
  AcceptedEdit(state, false);
}
void BM_AcceptedEditWithJournal(benchmark::State& state) {
  AcceptedEdit(state, true);
}
BENCHMARK(BM_AcceptedEditWithoutJournal)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_AcceptedEditWithJournal)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
}  // namespace ostrel

// Loads the recordset and writes the data file before any benchmark runs, so neither million-row
// setup falls into a measurement.
int main(int argc, char** argv) {
  using ostrel::bench::Comparison;
  ostrel::TheRecordset();
  ostrel::DataFile();
  return ostrel::bench::RunAndReport(
      argc, argv,
      // The journal writes with synchronous FULL; the NORMAL pair is printed above for
      // the comparison of the two settings.
      {Comparison{"journal_write_vs_sqlite_insert", "BM_JournalWriteFull", "BM_SqliteInsertFull",
                  1.5}},
      {});
}
