// The shared pieces of the fault tests (see fault_fixture.h).
#include "fault_fixture.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <stdexcept>

namespace ostrel::test {

namespace {
// Field positions count from 0 in the column order of ItemsTableSql: id is 0, name is 1, note is
// 2. Reordering the columns there would make MakeChanges write to the wrong fields.
constexpr std::size_t kName = 1;
constexpr std::size_t kNote = 2;
}  // namespace

std::string ItemsTableSql() {
  return "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT);"
         "INSERT INTO items (id, name, note) VALUES (1, 'one', ''), (2, 'two', ''),"
         " (3, 'three', '');";
}

std::string LargeNote() {
  return std::string(64 * 1024, 'n');
}

std::vector<std::string> NamesBefore() {
  return {"one", "two", "three"};
}
std::vector<std::string> NamesAfter() {
  return {"edited", "two", "three", "added"};
}

FaultBar::FaultBar(const std::string& server, const std::string& connect, const std::string& token,
                   std::int32_t update_type)
    : bar_(std::make_unique<Ostrel>(platform_, [token] {
        auto db = std::make_shared<corvel::Database>();
        if (!token.empty()) db->setToken(token);
        return db;
      })) {
  bar_->setServer(server);
  bar_->setConnect(connect);
  bar_->setFetchMetaData(true);
  bar_->setRecordSource("items");
  bar_->setUpdateType(update_type);
  platform_.Container().Bind(&consumer_, "");
  const int boxes = platform_.MessageBox().Count();
  // A recordset that arrives along with a message box still counts as a failed load. Tests match
  // the wording of this exception, such as "showed 1 message box".
  if (!bar_->Recordset() || boxes != 0) {
    throw std::runtime_error("loading items showed " + std::to_string(boxes) +
                             " message box(es), the last: " + platform_.MessageBox().LastText());
  }
}

FaultBar::~FaultBar() {
  platform_.Container().Unbind(&consumer_);
  bar_.reset();
}

void FaultBar::MakeChanges() {
  RS().MoveFirst();
  RS().setValue(kName, Variant("edited"));
  // The edit of row 1 gets no Update of its own: going on to AddNew accepts it, which is why two
  // changes are pending afterwards.
  RS().AddNew();
  RS().setValue(kName, Variant("added"));
  RS().setValue(kNote, Variant(LargeNote()));
  RS().Update();
  platform_.Loop().RunUntilIdle();
}

std::vector<std::string> FaultBar::UpdateBatch() {
  return Shown([this] { bar_->UpdateBatch(); });
}

std::vector<std::string> FaultBar::Shown(const std::function<void()>& action) {
  // Boxes from earlier steps are dropped first, so the result holds just those of this action and
  // of the deferred work run after it.
  platform_.MessageBox().Clear();
  action();
  platform_.Loop().RunUntilIdle();
  std::vector<std::string> texts;
  for (const headless::ShownMessage& m : platform_.MessageBox().Shown())
    texts.push_back(m.text);
  return texts;
}

namespace {

struct Sqlite {
  explicit Sqlite(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open");
    // Waits up to 10 seconds for another connection's lock instead of failing at once as busy.
    sqlite3_busy_timeout(db, 10000);
  }
  ~Sqlite() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

}  // namespace

std::vector<std::string> SqliteNames(const std::filesystem::path& file) {
  Sqlite c(file);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(c.db, "SELECT name, length(note) FROM items ORDER BY id", -1, &stmt,
                         nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(c.db));
  std::vector<std::string> names;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // The name is copied because SQLite's text pointer is good only until the next step; NOT NULL
    // on the column rules out a null pointer here.
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const int note = sqlite3_column_int(stmt, 1);
    // A length of 0 (an empty or NULL note) or 65536 passes; 4096 would give "added (note cut
    // short)", which matches neither NamesBefore nor NamesAfter, so a partly stored note fails the
    // test.
    if (note != 0 && note != static_cast<int>(LargeNote().size())) name += " (note cut short)";
    names.push_back(name);
  }
  sqlite3_finalize(stmt);
  return names;
}

void SqliteExec(const std::filesystem::path& file, const std::string& sql) {
  Sqlite c(file);
  char* message = nullptr;
  if (sqlite3_exec(c.db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The text is copied before SQLite's buffer is freed, as the exception needs it afterwards.
    const std::string text = message ? message : "unknown";
    sqlite3_free(message);
    throw std::runtime_error("SQL failed: " + text);
  }
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-faults-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so tmpl must be writable and then holds the
  // real path.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary directory");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failed removal instead of throwing, which inside a
  // destructor would end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace ostrel::test
