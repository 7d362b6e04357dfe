// Model-based test of the component: seeded random sequences of user and host
// actions (bound-editor writes, the eight buttons, host answers 1/3/4/5 to every
// Before... event, reloads from inside the handlers, timers run or not, UpdateBatch
// and UpdateBatchConf, failed sends; on the remote path lost replies and server
// restarts) run on the bar over a real SQLite file, directly and through
// ostrel-server, in both update types. After every step the table, read over a
// connection of the test's own, must equal the reference model of bar_model.h:
// each change the host accepted and the user saved, applied once, nothing else.
// A failure prints the seed and the steps that led to it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "bar_model.h"
#include "cutting_proxy.h"
#include "ostrel/database.h"
#include "ostrel/headless/headless_platform.h"
#include "ostrel/headless/testing.h"
#include "ostrel/ostrel.h"
#include "server_process.h"
#include "temp_dir.h"

namespace ostrel::test {
namespace {

// Known to both ends: RemoteBackend writes its SHA-256 into the server's config, and Run sets the
// plain token on each Database it opens.
constexpr char kToken[] = "model-test-token";

// --- The table, over a connection of the test's own.

class SqliteTable {
 public:
  explicit SqliteTable(std::filesystem::path path) : path_(std::move(path)) {}
  // Opens and closes a connection on each call. The error text is copied before sqlite3_free
  // releases it, and the connection is closed before the throw, so a failing statement leaks
  // neither.
  void Exec(const std::string& sql) const {
    sqlite3* db = Open();
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("SQL failed: " + text);
  }
  // Reads over a fresh connection, so the result is what has been committed to the file and not
  // what the bar holds in memory.
  Table Read() const {
    sqlite3* db = Open();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, name, qty FROM items ORDER BY id", -1, &stmt, nullptr);
    Table table;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const std::int64_t id = sqlite3_column_int64(stmt, 0);
      Values v{Variant(id), Variant::MakeNull(), Variant::MakeNull()};
      // NULL is tested by column type first: sqlite3_column_text gives a null pointer for it,
      // which std::string must not be built from, and sqlite3_column_int64 gives 0, which would
      // make a NULL qty look like a real 0.
      if (sqlite3_column_type(stmt, 1) != SQLITE_NULL)
        v[1] = Variant(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))));
      if (sqlite3_column_type(stmt, 2) != SQLITE_NULL)
        v[2] = Variant(static_cast<std::int64_t>(sqlite3_column_int64(stmt, 2)));
      table[id] = v;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return table;
  }

 private:
  sqlite3* Open() const {
    sqlite3* db = nullptr;
    if (sqlite3_open(path_.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open");
    // Waits up to ten seconds for a lock held by the bar's connection or the server process,
    // instead of failing at once as busy.
    sqlite3_busy_timeout(db, 10000);
    return db;
  }
  std::filesystem::path path_;
};

// Joins the cells with bars: the third starting row becomes "3|NULL|3".
std::string Text(const Values& v) {
  std::string s;
  for (const Variant& x : v)
    s += (s.empty() ? "" : "|") + (x.IsNull() ? std::string("NULL") : x.ToText());
  return s;
}
// Each row carries a leading space, so callers append the result straight after a word: "table
// [1|a|1] [2|b|2]".
std::string Text(const Table& t) {
  std::string s;
  for (const auto& [key, v] : t)
    s += " [" + Text(v) + "]";
  return s.empty() ? " (empty)" : s;
}

// A real Database whose sends fail, before reaching the server, while `fail` is set.
class StepDatabase : public corvel::Database {
 public:
  bool fail = false;
  // Throws before the base class sees the recordset, so even a send with no change fails. The
  // model's kFail does the same: it counts a failed send without asking AnyChange, unlike kDown
  // and kLost.
  Variant SendBatch(RecordsetPtr& rs, std::int32_t affect) override {
    if (fail) throw Error(kErrConnection, "The data server cannot be reached (injected).");
    return Database::SendBatch(rs, affect);
  }
  // Obeys the same flag, so a failing step fails whichever of the two sends the bar uses.
  Variant SendBatchConf(RecordsetPtr& rs, RecordsetPtr& conflicts, std::int32_t affect) override {
    if (fail) throw Error(kErrConnection, "The data server cannot be reached (injected).");
    return Database::SendBatchConf(rs, conflicts, affect);
  }
};

// --- Where the data lives: a SQLite file, used directly or through ostrel-server.

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string Server() const = 0;
  virtual std::string Connect() const = 0;
  virtual std::string Token() const { return ""; }
  virtual bool Remote() const { return false; }
  // The three hooks do nothing by default, which lets OneStep call setCutting(false) after every
  // action without asking which backend it has.
  virtual void setCutting(bool) {}
  virtual void Stop() {}
  virtual void Restart() {}
};

class DirectBackend : public Backend {
 public:
  explicit DirectBackend(std::filesystem::path file) : file_(std::move(file)) {}
  std::string Server() const override { return ""; }
  std::string Connect() const override { return "sqlite:" + file_.string(); }

 private:
  std::filesystem::path file_;
};

// The bar connects to the proxy, and the proxy to the server process. Cutting at the proxy can
// lose a reply after the server has applied the batch; killing the server means the batch does not
// arrive at all.
class RemoteBackend : public Backend {
 public:
  RemoteBackend(std::filesystem::path dir, std::filesystem::path file)
      : dir_(std::move(dir)), file_(std::move(file)) {
    // The server starts first, because the proxy needs its port. Passing 0 leaves the choice of
    // port to the start; Start then keeps the actual number in port_.
    Start(0);
    proxy_ = std::make_unique<CuttingProxy>(server_.Port());
  }
  ~RemoteBackend() override {
    proxy_.reset();  // its connections first, so the server can stop at once
    server_.Stop();
  }
  std::string Server() const override {
    return "http://127.0.0.1:" + std::to_string(proxy_->Port());
  }
  std::string Connect() const override { return "items"; }
  std::string Token() const override { return kToken; }
  bool Remote() const override { return true; }
  void setCutting(bool cutting) override { proxy_->setCutting(cutting); }
  void Stop() override { server_.Kill(); }
  // Comes back on the port of the first start, since the proxy was built with that number and is
  // not rebuilt.
  void Restart() override {
    if (!server_.Running()) Start(port_);
  }

 private:
  // The source is named "items" to match Connect(), and its token entry refers to the [token
  // tester] section by name.
  void Start(int port) {
    const std::string config =
        "[server]\nport = " + std::to_string(port) +
        "\nthreads = 2\n[token tester]\nsha256 = " + ostrel::test::Sha256Hex(kToken) +
        "\n[source items]\nconnect = sqlite:" + file_.string() + "\ntokens = tester\n";
    if (!server_.Start(dir_.string(), config)) throw std::runtime_error(server_.Error());
    port_ = server_.Port();
  }
  std::filesystem::path dir_, file_;
  ostrel::test::ServerProcess server_;
  std::unique_ptr<CuttingProxy> proxy_;
  int port_ = 0;
};

// --- One run: the bar and the model side by side.

class Run {
 public:
  // Sets the bar up completely, binds the consumer, and then builds the model from the same table,
  // so both sides start from equal rows before the first step.
  Run(Backend& backend, const SqliteTable& table, bool current, std::uint64_t seed)
      : backend_(backend), table_(table), current_(current), rng_(seed) {
    // The factory keeps a second reference to the Database it hands out, which is how OneStep
    // reaches the `fail` flag of the one created last.
    bar_ = std::make_unique<Ostrel>(platform_, [this] {
      auto db = std::make_shared<StepDatabase>();
      if (!backend_.Token().empty()) db->setToken(backend_.Token());
      db_ = db;
      return db;
    });
    bar_->setServer(backend_.Server());
    bar_->setConnect(backend_.Connect());
    bar_->setFetchMetaData(true);
    bar_->setRecordSource("items");
    bar_->setUpdateType(current ? UpdateTypeCurrent : UpdateTypeBatch);
    for (ChangeEvent* e :
         {&bar_->BeforeInsert, &bar_->BeforeUpdate, &bar_->BeforeDelete, &bar_->BeforeUndo}) {
      const std::string name = e == &bar_->BeforeInsert   ? "BeforeInsert"
                               : e == &bar_->BeforeUpdate ? "BeforeUpdate"
                               : e == &bar_->BeforeDelete ? "BeforeDelete"
                                                          : "BeforeUndo";
      e->Connect(
          [this, name](RecordsetPtr&, DatabasePtr, std::int32_t& status) { Answer(name, status); });
    }
    platform_.Container().Bind(&consumer_, "");
    // Which columns accept writes is taken from the bar's own recordset, so the model refuses a
    // write to the same columns.
    std::vector<bool> updatable;
    for (const ColumnInfo& c : bar_->Recordset()->Columns())
      updatable.push_back((c.attributes & kFieldUpdatable) != 0);
    model_ = std::make_unique<BarModel>(table_.Read(), current, updatable);
  }
  // The bar is destroyed here explicitly because its handlers use answers_ and events_. Those are
  // declared after bar_, so the implicit order would destroy them first.
  ~Run() {
    platform_.Container().Unbind(&consumer_);
    bar_.reset();
  }

  // Runs `steps` random steps; returns what went wrong first, or "".
  std::string Go(int steps) {
    for (int i = 0; i < steps; ++i) {
      const std::string diff = OneStep();
      // The first difference ends the run, as later steps would start from states that already
      // disagree. log_ holds the steps up to and including this one.
      if (!diff.empty()) return "step " + std::to_string(i) + ": " + diff + "\nsteps:" + log_;
    }
    return "";
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  // The range is kept tiny (NULL, a to c, 0 to 3) so that writes often repeat a value or put back
  // the one the server already has.
  Variant RandomValue(std::size_t col) {
    if (Pick(5) == 0) return Variant::MakeNull();
    if (col == 1) return Variant(std::string(1, static_cast<char>('a' + Pick(3))));
    return Variant(static_cast<std::int64_t>(Pick(4)));
  }
  HostAnswer RandomAnswer(bool reloads) {
    // Eleven entries weight the draw: 1 comes up six times in eleven, 4 twice, and 3, 5 and 0 once
    // each. 0 stands for a handler that leaves the status alone.
    static constexpr std::int32_t kStatus[] = {1, 1, 1, 1, 1, 1, 4, 4, 3, 5, 0};
    HostAnswer a;
    a.status = kStatus[Pick(11)];
    if (reloads && Pick(25) == 0)
      a.reload = Pick(2) ? HostAnswer::kRefreshData : HostAnswer::kSourceRecordset;
    return a;
  }

  // The host's handler: the answers of this step, in order.
  void Answer(const std::string& event, std::int32_t& status) {
    events_.push_back(event);
    if (answers_.empty()) return;
    const HostAnswer a = answers_.front();
    // The answer is taken off the queue before any reload, so an event raised during the reload
    // would get the next answer and not this one again.
    answers_.pop_front();
    // The reload comes before the status is set, the same order as in the model's Raise.
    if (a.reload == HostAnswer::kRefreshData) bar_->RefreshData();
    if (a.reload == HostAnswer::kSourceRecordset) {
      corvel::Database own;
      own.setServer(backend_.Server());
      own.setConnect(backend_.Connect());
      if (!backend_.Token().empty()) own.setToken(backend_.Token());
      own.setFetchMetaData(true);
      bar_->setSourceRecordset(own.OpenRecordset("items"));
    }
    if (a.status != 0) status = a.status;
  }

  std::string OneStep() {
    // How this step's sends fare.
    Sends sends = Sends::kTaken;
    bool down = false;
    // One step in twenty has failing sends. On the remote path one more in twenty runs with the
    // server down and one with replies lost; on the direct path those two draws are ordinary
    // steps.
    const int fault = Pick(20);
    if (fault == 0) sends = Sends::kFail;
    if (backend_.Remote() && fault == 1) down = true, sends = Sends::kDown;
    if (backend_.Remote() && fault == 2) sends = Sends::kLost;
    // With the server down or replies lost, the bar may show fewer message boxes than the model
    // counts failed sends, so Compare then checks just the upper limit.
    const bool exact_boxes = sends == Sends::kTaken || sends == Sends::kFail;
    std::deque<HostAnswer> answers;
    // Twelve answers are drawn up front for the bar and the model to share. Reloads are left out
    // of steps with failing sends; a reload reads through the same backend, which may be stopped
    // or cut.
    for (int i = 0; i < 12; ++i)
      answers.push_back(RandomAnswer(sends == Sends::kTaken));

    // The action.
    std::string what;
    std::function<void()> act, model;
    const int roll = Pick(100);
    // While a lost batch's outcome is open, writes are limited to settled rows, and Add, Delete
    // and Undo are skipped. A skipped step returns early: nothing runs, is compared or is logged,
    // though its random draws are spent.
    const bool settled_only = model_->OutcomeUnknown();
    if (roll < 30) {
      const std::size_t col = 1 + static_cast<std::size_t>(Pick(2));
      const Variant v = RandomValue(col);
      what = "write " + std::to_string(col) + " = " + (v.IsNull() ? "NULL" : v.ToText());
      if (settled_only && !model_->OnSettledRow()) return "";
      act = [this, col, v] {
        // A refused write may throw. The exception is dropped because the outcome is judged by
        // Compare, where the model's WriteField has simply returned false.
        try {
          bar_->Recordset()->Fields()[col].setValue(v);
        } catch (const Error&) {
        }
      };
      model = [this, col, v] { model_->Write(col, v); };
    } else if (roll < 78) {
      const Button b = static_cast<Button>(Pick(8));
      what = std::string("click ") + ButtonKey(b);
      if (settled_only && b != Button::kFirst && b != Button::kPrevious && b != Button::kNext &&
          b != Button::kLast && b != Button::kSave)
        return "";
      act = [this, b] {
        dynamic_cast<headless::HeadlessToolbar&>(bar_->Toolbar()).Click(ButtonKey(b));
      };
      // The model's Click does not check the button, so ButtonOn does it here. On the last of
      // three rows ButtonStates is "11001": Next, at index 2, is off and the model does nothing.
      model = [this, b] {
        if (model_->ButtonOn(b)) model_->Click(b);
      };
    } else if (roll < 92) {
      what = "run the timers";
      act = [this] { platform_.Loop().RunUntilIdle(); };
      model = [this] { model_->RunTimers(); };
    } else if (roll < 97) {
      what = "UpdateBatch";
      act = [this] { bar_->UpdateBatch(); };
      model = [this] { model_->HostUpdateBatch(); };
    } else {
      what = "UpdateBatchConf";
      act = [this] { bar_->UpdateBatchConf(); };
      model = [this] { model_->HostUpdateBatchConf(); };
    }
    log_ += "\n  " + what;
    if (sends == Sends::kFail) log_ += " (sends fail)";
    if (sends == Sends::kDown) log_ += " (server down)";
    if (sends == Sends::kLost) log_ += " (replies lost)";
    std::string answers_text;
    for (const HostAnswer& a : answers)
      answers_text += " " + std::to_string(a.status) + (a.reload ? "r" : "");
    // Each answer takes two characters, so 24 show all twelve; every reload mark "r" pushes one
    // character off the end.
    log_ += "; answers" + answers_text.substr(0, 24);

    // Run it on the bar, then on the model.
    answers_ = answers;
    events_.clear();
    platform_.MessageBox().Clear();
    // The failure is in place just for act() and lifted before the comparison, so it cannot reach
    // into the next step. The model gets its own copy of the answers and replays the step
    // afterwards.
    db_->fail = sends == Sends::kFail;
    if (down) backend_.Stop();
    if (sends == Sends::kLost) backend_.setCutting(true);
    act();
    backend_.setCutting(false);
    db_->fail = false;
    if (down) backend_.Restart();
    model_->BeginStep(answers, sends);
    model();
    return Compare(exact_boxes);
  }

  // Gathers every difference instead of stopping at the first, since a wrong table is often
  // explained by the events or boxes reported beside it.
  std::string Compare(bool exact_boxes) {
    std::ostringstream out;
    if (events_ != model_->events) {
      out << "events:";
      for (const std::string& e : events_)
        out << " " << e;
      out << "; the model raises:";
      for (const std::string& e : model_->events)
        out << " " << e;
      out << "; ";
    }
    const int boxes = platform_.MessageBox().Count();
    if (exact_boxes ? boxes != model_->failed_sends : boxes > model_->failed_sends)
      out << boxes << " message boxes (" << platform_.MessageBox().LastText() << "), the model "
          << model_->failed_sends << "; ";
    const Table got = table_.Read(), want = model_->ExpectedTable();
    if (got != want) out << "table" << Text(got) << ", the model" << Text(want) << "; ";
    RecordsetPtr rs = bar_->Recordset();
    // Shown() includes the edit in progress, so this also compares values that have not been sent,
    // which the table cannot show.
    const std::vector<Values> shown = model_->Shown();
    std::string grid, model_grid;
    for (std::int64_t p = 0; rs && p < rs->RecordCount(); ++p)
      grid += " [" + Text({rs->ValueAt(p, 0), rs->ValueAt(p, 1), rs->ValueAt(p, 2)}) + "]";
    for (const Values& v : shown)
      model_grid += " [" + Text(v) + "]";
    if (grid != model_grid) out << "rows" << grid << ", the model" << model_grid << "; ";
    // Built in the order ButtonStates uses: First, Previous, Next, Last, Delete.
    std::string buttons;
    for (const char* key : {"First", "Previous", "Next", "Last", "Delete"})
      buttons +=
          dynamic_cast<headless::HeadlessToolbar&>(bar_->Toolbar()).Buttons().Item(key)->Enabled()
              ? '1'
              : '0';
    if (buttons != model_->ButtonStates())
      out << "buttons " << buttons << ", the model " << model_->ButtonStates() << "; ";
    // Checked one way: when the model stands on a row the bar must too, with a nonzero bookmark.
    // Which row it is gets no direct comparison.
    if (model_->OnRow() && (!rs || rs->Bof() || rs->Eof() || rs->Bookmark().Id() == 0))
      out << "the bar stands on no row; ";
    return out.str();
  }

  // Held by reference, so the backend and table must outlive the run. RunSeeds creates both before
  // its temporary Run.
  Backend& backend_;
  const SqliteTable& table_;
  bool current_;
  std::mt19937_64 rng_;
  headless::HeadlessPlatform platform_;
  headless::RecordingConsumer consumer_;
  std::shared_ptr<StepDatabase> db_;
  std::unique_ptr<Ostrel> bar_;
  std::unique_ptr<BarModel> model_;
  std::deque<HostAnswer> answers_;
  std::vector<std::string> events_;
  std::string log_;
};

constexpr char kTableSql[] =
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER);"
    "INSERT INTO items VALUES (1, 'a', 1), (2, 'b', 2), (3, NULL, 3);";

// Every seed runs in both update types on a new folder, table and backend, so a failing seed can
// be replayed alone. The folder is declared first and so removed last, after the backend has let
// go of its files.
template <class MakeBackend>
void RunSeeds(MakeBackend make_backend, int seeds, int steps) {
  for (bool current : {true, false}) {
    for (int seed = 1; seed <= seeds; ++seed) {
      TempDir dir("ostrel-model");
      SqliteTable table(dir.Path() / "items.db");
      table.Exec(kTableSql);
      std::unique_ptr<Backend> backend = make_backend(dir.Path(), dir.Path() / "items.db");
      const std::string failure =
          Run(*backend, table, current, static_cast<std::uint64_t>(seed)).Go(steps);
      if (!failure.empty()) {
        ADD_FAILURE() << (current ? "UpdateTypeCurrent" : "UpdateTypeBatch") << ", seed " << seed
                      << ", " << failure;
        // Stops at the first failing seed, leaving one step log to read.
        return;
      }
    }
  }
}

// 60 seeds of 80 steps in two update types make up to 9600 steps.
TEST(BarModel, RandomSequencesOverASqliteFileMatchTheModel) {
  RunSeeds([](const std::filesystem::path&,
              const std::filesystem::path& file) { return std::make_unique<DirectBackend>(file); },
           60, 80);
}

// Up to 1920 steps here, fewer because each seed starts a server process of its own.
TEST(BarModel, RandomSequencesThroughOstrelServerMatchTheModel) {
  RunSeeds(
      [](const std::filesystem::path& dir, const std::filesystem::path& file) {
        return std::make_unique<RemoteBackend>(dir, file);
      },
      16, 60);
}

}  // namespace
}  // namespace ostrel::test
