// The shared fixture of the component's tests (see fixture.h).
#include "fixture.h"
#include "ostrel/recordset_internal.h"

#include <sqlite3.h>
#include <unistd.h>

#include <stdexcept>

namespace ostrel::test {

// --- FaultyDatabase -----------------------------------------------------------

void FaultyDatabase::Check(const std::string& call) const {
  // The hook runs before `failing` is looked up, so it sees calls that are about to fail, and a
  // name it adds to or takes out of `failing` already counts for this very call.
  if (on_call) on_call(call);
  if (failing.count(call))
    throw Error(kErrConnection, call + " failed: the data server cannot be reached.");
}

std::string FaultyDatabase::Server() const {
  Check("Server");
  return Database::Server();
}
void FaultyDatabase::setServer(std::string server) {
  Check("setServer");
  Database::setServer(std::move(server));
}
std::string FaultyDatabase::Connect() const {
  Check("Connect");
  return Database::Connect();
}
void FaultyDatabase::setConnect(std::string connect) {
  Check("setConnect");
  Database::setConnect(std::move(connect));
}
bool FaultyDatabase::FetchMetaData() const {
  Check("FetchMetaData");
  return Database::FetchMetaData();
}
void FaultyDatabase::setFetchMetaData(bool fetch) {
  Check("setFetchMetaData");
  Database::setFetchMetaData(fetch);
}
RecordsetPtr FaultyDatabase::OpenRecordset(const std::string& source) {
  Check("OpenRecordset");
  // A failure named in `failing` wins over `returns_null`, because Check has thrown by then. With
  // only `returns_null` set, the real database is never asked.
  if (returns_null) return nullptr;
  return Database::OpenRecordset(source);
}
Variant FaultyDatabase::SendBatch(RecordsetPtr& rs, std::int32_t affect) {
  // Noted before Check, so a send that is made to fail still leaves its affect value in
  // `send_affects`.
  send_affects.push_back(affect);
  Check("SendBatch");
  return Database::SendBatch(rs, affect);
}
Variant FaultyDatabase::SendBatchConf(RecordsetPtr& rs, RecordsetPtr& conflicts,
                                      std::int32_t affect) {
  send_affects.push_back(affect);
  Check("SendBatchConf");
  return Database::SendBatchConf(rs, conflicts, affect);
}

// --- SqliteFile ---------------------------------------------------------------

namespace {

// One SQLite connection for the length of a scope. Exec and Rows each open their own, apart from
// the component's, so they see what has been committed to the file and not what is pending in a
// recordset.
struct Connection {
  explicit Connection(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open");
    // Waits up to 2000 ms for a lock held by another connection before a statement gives up as
    // busy.
    sqlite3_busy_timeout(db, 2000);
  }
  ~Connection() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

}  // namespace

SqliteFile::SqliteFile() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-control-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so `tmpl` must be a writable string and holds the
  // real directory name only after this call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary directory");
  dir_ = tmpl;
  path_ = dir_ / "data.db";
  // Needs `path_` set, since Exec opens that path and SQLite creates the file there. The three
  // tables hold three rows, one row and none, for the ordinary, single-row and no-row loads.
  Exec(
      "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT NOT NULL, age INTEGER);"
      "INSERT INTO people VALUES (1, 'Ann', 30), (2, 'Bob', 40), (3, 'Cid', 50);"
      "CREATE TABLE single (id INTEGER PRIMARY KEY, name TEXT);"
      "INSERT INTO single VALUES (1, 'Only');"
      "CREATE TABLE empty (id INTEGER PRIMARY KEY, name TEXT);");
}

SqliteFile::~SqliteFile() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void SqliteFile::Exec(const std::string& sql) const {
  Connection c(path_);
  char* message = nullptr;
  if (sqlite3_exec(c.db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is allocated by SQLite, so it is copied before being freed; it can be null,
    // hence the fallback text.
    std::string text = message ? message : "unknown";
    sqlite3_free(message);
    throw std::runtime_error("SQL failed: " + text);
  }
}

std::vector<std::string> SqliteFile::Rows(const std::string& sql) const {
  Connection c(path_);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(c.db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot prepare " + sql);
  std::vector<std::string> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      // The separator goes before every column but the first, so a row of people reads "1|Ann|30".
      if (i) row += '|';
      const unsigned char* text = sqlite3_column_text(stmt, i);
      // SQLite returns a null pointer for an SQL NULL and converts numbers to text. The pointer
      // holds good only until the next step, so the text is copied into `row` at once.
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  return rows;
}

RecordsetPtr MemoryRecordset(const std::vector<std::int64_t>& values) {
  ColumnInfo x;
  x.name = "x";
  x.type = DataType::kInteger;
  x.attributes = kFieldUpdatable | kFieldNullable;
  auto rs = std::make_shared<Recordset>(std::vector<ColumnInfo>{x});
  // Each value becomes one finished row: append to column 0, then end the row. An empty list gives
  // a recordset with its column but no rows.
  for (std::int64_t v : values) {
    ostrel::RecordsetInternal::AppendInt64(*rs, 0, v);
    ostrel::RecordsetInternal::EndRow(*rs);
  }
  ostrel::RecordsetInternal::FinishLoad(*rs);
  return rs;
}

// --- ControlTest --------------------------------------------------------------

ControlTest::ControlTest() {
  Make();
}

ControlTest::~ControlTest() {
  // `consumer_` is declared after `platform_` and so is destroyed before it; unbinding first means
  // the host does not outlive a consumer it still has bound.
  Host().Unbind(&consumer_);
  bar_.reset();
}

Ostrel& ControlTest::Make() {
  // The old bar goes before the new one is built on the same platform, and before the clears
  // below, so anything recorded while it closes is wiped too. `factory_calls_`, `factory_fails_`
  // and `db_` carry over.
  bar_.reset();
  events_.clear();
  entry_status_.clear();
  answers_.clear();
  bar_ = std::make_unique<Ostrel>(platform_, [this]() -> DatabasePtr {
    // Counted before the possible throw, so failed attempts are included. `db_` shares the newest
    // database with the bar, which lets a test set faults on it after a load.
    ++factory_calls_;
    if (factory_fails_) throw Error(kErrGeneric, "Corvel.Database cannot be created here.");
    db_ = std::make_shared<FaultyDatabase>();
    return db_;
  });
  auto record = [this](const std::string& name) {
    return [this, name](RecordsetPtr&, DatabasePtr, std::int32_t& status) {
      events_.push_back(name);
      entry_status_.push_back(status);
      // Looked up when the event fires, not when the handler is attached, so a test can change
      // `answers_` at any time after Make. An answer stays in force until it is removed.
      auto answer = answers_.find(name);
      if (answer != answers_.end()) status = answer->second;
    };
  };
  bar_->BeforeInsert.Connect(record("BeforeInsert"));
  bar_->BeforeUpdate.Connect(record("BeforeUpdate"));
  bar_->BeforeDelete.Connect(record("BeforeDelete"));
  bar_->BeforeUndo.Connect(record("BeforeUndo"));
  return *bar_;
}

void ControlTest::Open(std::int32_t update_type, const std::string& source) {
  Bar().setConnect(file_.Connect());
  Bar().setFetchMetaData(true);
  Bar().setRecordSource(source);
  Bar().setUpdateType(update_type);
  // Binding comes last because it starts the load, which has to find the connection, source and
  // update type already set.
  Host().Bind(&consumer_, "");
}

headless::HeadlessToolbar& ControlTest::Tlb() {
  // The cast is to a reference, so a toolbar of another type throws std::bad_cast instead of
  // giving null.
  return dynamic_cast<headless::HeadlessToolbar&>(Bar().Toolbar());
}

bool ControlTest::ButtonOn(const std::string& key) {
  return Tlb().Buttons().Item(key)->Enabled();
}

std::string ControlTest::NameOnDisk(int id) const {
  auto rows = file_.Rows("SELECT name FROM people WHERE id = " + std::to_string(id));
  // A deleted or unknown id gives "(none)", which a test can tell from a name that was left
  // unchanged.
  return rows.empty() ? "(none)" : rows.front();
}

}  // namespace ostrel::test
