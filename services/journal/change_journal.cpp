// The change journal over one SQLite file; see change_journal.h.
//
// Tables: meta(name, value) with the format and the columns it was written for;
// rows(session, row_id, seq, op, saved_at, change) with one pending row per
// session and row id (change: the row's blob, journal_rows.h); in_doubt(session,
// batch_id, rows) with the batch of each session whose outcome is unknown. Every
// journal open on the file (each bar, in this process or another) is a connection
// of its own in write-ahead-log mode with a session of its own; the lock file
// (LockFile) tells the sessions of journals still open from those left behind. An
// open writes nothing: a session is in the file once it has rows.
#include "ostrel/change_journal.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <utility>

#include "journal_rows.h"

namespace ostrel {
namespace {

constexpr char kFormat[] = "1";

[[noreturn]] void Fail(const std::string& what) {
  throw Error(kErrPlatform, what);
}

std::string ColumnsSignature(const std::vector<ColumnInfo>& columns) {
  std::string s;
  for (const ColumnInfo& c : columns)
    s += c.name + '\x1f' + std::to_string(static_cast<int>(c.type)) + '\x1e';
  return s;
}

// A folder for the journal: made 0700 when missing, refused when others may enter it.
void PrepareFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path path(folder);
  if (!std::filesystem::exists(path, ec)) {
    std::filesystem::path made;
    for (const auto& part : path) {
      made /= part;
      if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
        Fail("The journal folder " + folder + " cannot be created: " + std::strerror(errno) +
             ". Choose another folder for the journal, or turn it off.");
    }
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    Fail("The journal folder " + folder + " is not a folder. Choose another one.");
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    Fail("The journal folder " + folder +
         " may be entered by other users, and the journal holds data values: make it private "
         "(chmod 700) or choose another folder.");
}

// The file itself is made 0600 before SQLite opens it; SQLite gives its log the same
// permissions. An existing file others may read is refused. An existing file is only
// looked at, never opened here: closing a descriptor of it would drop the locks that
// another connection of this process holds on it.
void PrepareFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno != EEXIST)
    Fail("The journal " + path + " cannot be created: " + std::strerror(errno) + ".");
  struct stat st {};
  const bool ok = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                  st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
  if (!ok)
    Fail("The journal " + path +
         " may be read by other users, and it holds data values: make it private (chmod 600) "
         "or remove it.");
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) Throw("preparing");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Int(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& Text(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Blob(int i, const std::string& v) {
    sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Steps once: true when a row is there.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) {
      sqlite3_reset(stmt_);
      Throw("writing");
    }
    sqlite3_reset(stmt_);
    return false;
  }
  void Run() {
    while (Step()) {
    }
  }
  std::int64_t ColInt(int i) const { return sqlite3_column_int64(stmt_, i); }
  std::string ColBlob(int i) const {
    const void* p = sqlite3_column_blob(stmt_, i);
    return p ? std::string(static_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
             : std::string();
  }
  std::string ColText(int i) const {
    const unsigned char* p = sqlite3_column_text(stmt_, i);
    return p ? reinterpret_cast<const char*>(p) : "";
  }

 private:
  [[noreturn]] void Throw(const char* doing) const {
    Fail(std::string("The change journal failed ") + doing + ": " + sqlite3_errmsg(db_) + ".");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The journal's lock file (the journal's path and "-lock"). Every journal open on the
// file holds a read lock on its byte 0, and a write lock on the byte numbered as its
// own session and as each session it was handed as leftover: a session whose byte
// nobody holds was left by a journal that is gone (closed, or its process died).
// These are locks of the open file description, so that two journals of one process
// exclude each other as two processes do, and a process that dies drops them all.
class LockFile {
 public:
  explicit LockFile(std::string path) : path_(std::move(path)) {
    try {
      for (;;) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0)
          Fail("The journal's lock " + path_ + " cannot be opened: " + std::strerror(errno) + ".");
        struct stat held {
        }, named{};
        if (::fstat(fd_, &held) != 0 || held.st_uid != ::geteuid() || (held.st_mode & 077) != 0)
          Fail("The journal's lock " + path_ +
               " may be used by other users: make it private (chmod 600) or remove it.");
        Set(F_RDLCK, 0, true);
        // The last journal to close removes the file; take the new one if that happened.
        if (::stat(path_.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev)
          return;
        Close();
      }
    } catch (...) {
      Close();
      throw;
    }
  }
  ~LockFile() { Close(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  bool TryLock(std::int64_t byte) { return Set(F_WRLCK, byte, false); }
  void Unlock(std::int64_t byte) { Set(F_UNLCK, byte, false); }
  // True when no other journal has the file open; it then stays so until Shared.
  bool TryAlone() { return TryLock(0); }
  void Shared() { Set(F_RDLCK, 0, false); }
  const std::string& Path() const { return path_; }

 private:
  bool Set(short type, std::int64_t byte, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    while (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EACCES) return false;
      Fail("The journal's lock " + path_ + " failed: " + std::strerror(errno) + ".");
    }
    return true;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string path_;
  int fd_ = -1;
};

class SqliteJournal : public ChangeJournal {
 public:
  SqliteJournal(std::string path, const std::vector<ColumnInfo>& columns, JournalSync sync)
      : path_(std::move(path)),
        columns_(columns.size()),
        signature_(ColumnsSignature(columns)),
        sync_(sync),
        lock_(path_ + "-lock") {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0 && errno == ENOENT)
      return;  // nothing to hand out; the file is made by the first write
    try {
      try {
        Open(sync);
      } catch (const Error& e) {
        if (!db_ || in_use_) throw;
        if (!lock_.TryAlone())
          Fail("The journal " + path_ + " cannot be read back (" + e.Description() +
               ") and another bar has it open; this bar keeps no journal of its changes until "
               "that one is closed.");
        MoveAside(e.Description());
        Open(sync);
        lock_.Shared();
      }
      Prepare();
    } catch (...) {
      statements_ = {};
      sqlite3_close(db_);  // no destructor runs for a journal that never opened
      throw;
    }
  }

  ~SqliteJournal() override {
    statements_ = {};
    // The last journal open on the file removes what keeps nothing.
    const bool alone = lock_.TryAlone();
    const bool empty = alone && db_ && Empty();
    sqlite3_close(db_);
    if (!alone) return;
    if (empty) {
      ::unlink(path_.c_str());
      ::unlink((path_ + "-wal").c_str());
      ::unlink((path_ + "-shm").c_str());
    }
    ::unlink(lock_.Path().c_str());
  }

  const JournalLeftover& Leftover() const override { return leftover_; }
  const std::string& Path() const override { return path_; }

  void Write(const JournalWrite& w) override {
    if (w.Empty()) return;
    if (!db_) {
      if (w.put.empty() && !w.set_in_doubt) return;  // nothing of this journal to change yet
      Create();
    }
    const std::size_t statements = w.put.size() + w.removed.size() + w.set_in_doubt +
                                   w.clear_in_doubt + (w.drop_leftover ? 2 * claimed_.size() : 0);
    if (statements == 1) {
      Apply(w);  // one statement is a transaction of its own
    } else if (statements > 1) {
      statements_.begin->Run();
      try {
        Apply(w);
        statements_.commit->Run();
      } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
    }
    if (w.drop_leftover) {
      for (std::int64_t session : claimed_)
        lock_.Unlock(session);
      claimed_.clear();
      leftover_ = {};
    }
  }

 private:
  struct Statements {
    std::unique_ptr<Statement> begin, commit, put, remove, set_doubt, clear_doubt, drop_rows,
        drop_doubt;
  };

  // The file, made (or opened, if another journal made it meanwhile) by the first
  // write; the leftover was handed out at open, so nothing is claimed now.
  void Create() {
    try {
      claim_ = false;
      Open(sync_);
      Prepare();
    } catch (...) {
      statements_ = {};
      sqlite3_close(db_);
      db_ = nullptr;
      Unlock();
      throw;
    }
  }

  void Open(JournalSync sync) {
    PrepareFile(path_);
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK)
      Fail("The journal " + path_ + " cannot be opened: " + sqlite3_errmsg(db_) + ".");
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 10000);  // another bar's write of a few rows
    Exec("PRAGMA journal_mode=WAL");
    Exec(sync == JournalSync::kFull ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    Exec("BEGIN IMMEDIATE");
    Exec("CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT NOT NULL)");
    Exec(
        "CREATE TABLE IF NOT EXISTS rows(session INTEGER NOT NULL, row_id INTEGER NOT NULL, "
        "seq INTEGER NOT NULL, op INTEGER NOT NULL, saved_at INTEGER NOT NULL, change BLOB NOT "
        "NULL, PRIMARY KEY(session, row_id)) WITHOUT ROWID");
    Exec(
        "CREATE TABLE IF NOT EXISTS in_doubt(session INTEGER PRIMARY KEY, batch_id TEXT NOT "
        "NULL, rows BLOB NOT NULL)");
    ReadLeftover();
    Exec("COMMIT");
  }

  // Inside the opening transaction: this journal's session, the first number after
  // every session the file holds that no other journal has taken, and the leftover:
  // the sessions nobody holds, each locked for this journal until it drops them.
  void ReadLeftover() {
    leftover_ = {};
    std::string format, signature;
    {
      Statement meta(db_, "SELECT name, value FROM meta");
      while (meta.Step()) {
        if (meta.ColText(0) == "format") format = meta.ColText(1);
        if (meta.ColText(0) == "columns") signature = meta.ColText(1);
      }
    }
    std::vector<std::int64_t> known;
    {
      Statement all(db_, "SELECT session FROM rows UNION SELECT session FROM in_doubt ORDER BY 1");
      while (all.Step())
        known.push_back(all.ColInt(0));
      Statement seq(db_, "SELECT ifnull(max(seq), 0) FROM rows");
      seq.Step();
      seq_ = seq.ColInt(0);
    }
    session_ = known.empty() ? 1 : std::max<std::int64_t>(known.back(), 0) + 1;
    while (!lock_.TryLock(session_))
      ++session_;  // taken by a journal that has written nothing yet
    for (std::int64_t session : known)
      if (claim_ && session > 0 && lock_.TryLock(session)) claimed_.push_back(session);

    bool any = false;
    {
      Statement rows(db_, "SELECT EXISTS(SELECT 1 FROM rows) OR EXISTS(SELECT 1 FROM in_doubt)");
      any = rows.Step() && rows.ColInt(0) != 0;
    }
    if (format != kFormat || signature != signature_) {
      if (any) Fail("it was written for other columns of the record source");
      if (!format.empty()) {
        if (!lock_.TryAlone()) {
          in_use_ = true;
          Fail("The journal " + path_ +
               " is in use by a bar showing other columns of the same record source; this bar "
               "keeps no journal of its changes until that one is closed.");
        }
        lock_.Shared();
      }
      WriteMeta();
    }
    Statement rows(db_,
                   "SELECT row_id, saved_at, change FROM rows WHERE session = ?1 ORDER BY seq");
    Statement doubt(db_, "SELECT batch_id, rows FROM in_doubt WHERE session = ?1");
    for (std::int64_t session : claimed_) {
      JournalSession left;
      try {
        rows.Int(1, session);
        while (rows.Step()) {
          leftover_.saved_at = std::max(leftover_.saved_at, rows.ColInt(1));
          left.rows.push_back(journal::DecodeRow(
              rows.ColBlob(2), static_cast<std::uint64_t>(rows.ColInt(0)), columns_));
        }
        doubt.Int(1, session);
        while (doubt.Step())
          left.in_doubt.push_back(
              {doubt.ColText(0), journal::DecodeRows(doubt.ColBlob(1), columns_)});
      } catch (const Error&) {
        Fail("it is damaged");  // a row or batch that is not what was written
      }
      leftover_.sessions.push_back(std::move(left));
    }
  }

  void WriteMeta() {
    Statement put(db_, "INSERT OR REPLACE INTO meta(name, value) VALUES (?1, ?2)");
    put.Text(1, "format").Text(2, kFormat).Run();
    put.Text(1, "columns").Text(2, signature_).Run();
  }

  // Lets go of this journal's session and of the sessions it was handed.
  void Unlock() {
    for (std::int64_t session : claimed_)
      lock_.Unlock(session);
    claimed_.clear();
    if (session_ > 0) lock_.Unlock(session_);
    session_ = 0;
  }

  // The file cannot be read back and no other journal has it open: it is kept under
  // another name, and a new one begun.
  void MoveAside(const std::string& why) {
    statements_ = {};
    sqlite3_close(db_);
    db_ = nullptr;
    Unlock();
    std::string aside = path_ + ".unreadable-" + std::to_string(std::time(nullptr));
    for (int n = 2; std::filesystem::exists(aside); ++n)
      aside = path_ + ".unreadable-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(n);
    std::rename(path_.c_str(), aside.c_str());
    std::rename((path_ + "-wal").c_str(), (aside + "-wal").c_str());
    ::unlink((path_ + "-shm").c_str());
    problem_ = "The journal of unsaved changes could not be read back: " + why +
               ". It was kept as " + aside + "; nothing of it was restored.";
    seq_ = 0;
  }

  void Prepare() {
    leftover_.problem = problem_;
    statements_.begin = std::make_unique<Statement>(db_, "BEGIN IMMEDIATE");
    statements_.commit = std::make_unique<Statement>(db_, "COMMIT");
    statements_.put = std::make_unique<Statement>(
        db_,
        "INSERT OR REPLACE INTO rows(session, row_id, seq, op, saved_at, change) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    statements_.remove =
        std::make_unique<Statement>(db_, "DELETE FROM rows WHERE session = ?1 AND row_id = ?2");
    statements_.set_doubt = std::make_unique<Statement>(
        db_, "INSERT OR REPLACE INTO in_doubt(session, batch_id, rows) VALUES (?1, ?2, ?3)");
    statements_.clear_doubt =
        std::make_unique<Statement>(db_, "DELETE FROM in_doubt WHERE session = ?1");
    statements_.drop_rows = std::make_unique<Statement>(db_, "DELETE FROM rows WHERE session = ?1");
    statements_.drop_doubt =
        std::make_unique<Statement>(db_, "DELETE FROM in_doubt WHERE session = ?1");
  }

  void Apply(const JournalWrite& w) {
    const std::int64_t now = std::time(nullptr);
    if (w.drop_leftover) {
      for (std::int64_t session : claimed_) {
        statements_.drop_rows->Int(1, session).Run();
        statements_.drop_doubt->Int(1, session).Run();
      }
    }
    for (std::uint64_t id : w.removed)
      statements_.remove->Int(1, session_).Int(2, static_cast<std::int64_t>(id)).Run();
    for (const PendingRow& row : w.put)
      statements_.put->Int(1, session_)
          .Int(2, static_cast<std::int64_t>(row.row_id))
          .Int(3, ++seq_)
          .Int(4, static_cast<int>(row.op))
          .Int(5, now)
          .Blob(6, journal::EncodeRow(row))
          .Run();
    if (w.clear_in_doubt) statements_.clear_doubt->Int(1, session_).Run();
    if (w.set_in_doubt)
      statements_.set_doubt->Int(1, session_)
          .Text(2, w.in_doubt.batch_id)
          .Blob(3, journal::EncodeRows(w.in_doubt.rows))
          .Run();
  }

  bool Empty() {
    try {
      Statement count(db_, "SELECT (SELECT count(*) FROM rows) + (SELECT count(*) FROM in_doubt)");
      return count.Step() && count.ColInt(0) == 0;
    } catch (const Error&) {
      return false;  // keep what cannot be counted
    }
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) ThrowDb(sql);
  }
  [[noreturn]] void ThrowDb(const char* doing) const {
    Fail("The journal " + path_ + " failed (" + doing + "): " + sqlite3_errmsg(db_) + ".");
  }

  std::string path_;
  std::size_t columns_;
  std::string signature_;
  JournalSync sync_;
  LockFile lock_;
  sqlite3* db_ = nullptr;  // null until the first write when there was no file
  bool claim_ = true;      // an open hands out the leftover; a later Create does not
  bool in_use_ = false;
  std::int64_t session_ = 0;           // this journal's own
  std::vector<std::int64_t> claimed_;  // the leftover's, locked until dropped
  std::int64_t seq_ = 0;
  std::string problem_;
  JournalLeftover leftover_;
  Statements statements_;
};

}  // namespace

std::string DefaultJournalFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return std::string(state) + "/ostrel";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/state/ostrel";
  throw Error(kErrPlatform,
              "Neither XDG_STATE_HOME nor HOME is set, so the journal of unsaved changes has no "
              "folder: set one, or choose the journal's folder.");
}

std::string JournalFileName(const std::string& identity, const std::string& record_source) {
  const std::string text = identity + '\n' + record_source;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned int i = 0; i < size; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 15];
  }
  return name + ".journal";
}

std::unique_ptr<ChangeJournal> OpenChangeJournal(const std::string& folder,
                                                 const std::string& file_name,
                                                 const std::vector<ColumnInfo>& columns,
                                                 JournalSync sync) {
  PrepareFolder(folder);
  return std::make_unique<SqliteJournal>(folder + "/" + file_name, columns, sync);
}

}  // namespace ostrel
