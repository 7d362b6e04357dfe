// Shared pieces of the fault tests: the Ostrel component on the headless platform
// over a real corvel::Database in batch mode, the two pending changes every test
// makes (an edit of row 1 and a new row with a large note), and what a test reads
// back from the data to tell that the batch applied wholly, or not at all.
//
// Each fault test follows one course: make the changes, break something, call
// UpdateBatch and see exactly one message box and the changes still pending with
// nothing applied; mend it, call UpdateBatch again and see no box, nothing pending
// and each change applied exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/headless/headless_platform.h"
#include "ostrel/headless/testing.h"
#include "ostrel/ostrel.h"

namespace ostrel::test {

// The table every fault test uses, as SQL that SQLite and PostgreSQL both take.
// items(id, name, note): rows 1 'one', 2 'two', 3 'three', notes empty.
std::string ItemsTableSql();

// The new row's note: large enough that storing it needs fresh pages of the file.
std::string LargeNote();

class FaultBar {
 public:
  // Binds a consumer to a component with these settings, which loads `items`;
  // throws std::runtime_error naming how many message boxes came, and the last,
  // when it does not. `token` is
  // the data service's access token, for a Server that names one.
  FaultBar(const std::string& server, const std::string& connect, const std::string& token = "",
           std::int32_t update_type = UpdateTypeBatch);
  ~FaultBar();

  Ostrel& Bar() { return *bar_; }
  Recordset& RS() { return *bar_->Recordset(); }
  // Edits the name of row 1 to "edited" and adds the row ('added', LargeNote()),
  // through the recordset as a bound editor would; the component accepts both.
  void MakeChanges();
  // Runs UpdateBatch and returns the texts of the message boxes it showed.
  std::vector<std::string> UpdateBatch();
  // Runs `action`, then the event loop until idle (so that the component's
  // deferred commits run); returns the texts of the message boxes shown meanwhile.
  std::vector<std::string> Shown(const std::function<void()>& action);

 private:
  headless::HeadlessPlatform platform_;
  headless::RecordingConsumer consumer_;
  std::unique_ptr<Ostrel> bar_;
};

// The names of items in id order before and after the changes of MakeChanges
// applied once.
std::vector<std::string> NamesBefore();
std::vector<std::string> NamesAfter();

// The names of items in id order in a SQLite file, read over a connection of the
// test's own.
std::vector<std::string> SqliteNames(const std::filesystem::path& file);
// Runs `sql` on a SQLite file over a connection of the test's own.
void SqliteExec(const std::filesystem::path& file, const std::string& sql);

// A fresh temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace ostrel::test
