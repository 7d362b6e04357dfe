// The load run (see load_run.h).
#include "load_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "ostrel/database.h"
#include "ostrel/error.h"
#include "server_process.h"

namespace ostrel::load {

namespace {

// Clients send this token as it stands, while the server config written by RunLoad holds its
// SHA-256 digest, so both sides follow from this one constant.
constexpr const char* kToken = "load-token";
// Increment reads the columns by position, id as 0 and value as 1, so their order here matters.
constexpr const char* kSource = "SELECT id, value FROM counters";
using Clock = std::chrono::steady_clock;

// PostgreSQL form of the table. generate_series includes both ends, so 10 counters give ids 1 to
// 10, the range RunClient draws from. The caller drops an older table first, since CREATE TABLE
// fails on an existing one.
std::string TableSql(int counters) {
  return "CREATE TABLE counters (id INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
         "INSERT INTO counters (id, value) SELECT i, 0 FROM generate_series(1, " +
         std::to_string(counters) + ") AS i";
}

void MakeSqlite(const std::string& path, int counters, bool wal) {
  sqlite3* db = nullptr;
  // The journal mode is stored in the database file, so connections opened later by the server use
  // WAL as well.
  std::string sql = wal ? "PRAGMA journal_mode = WAL;" : "";
  sql += "CREATE TABLE counters (id INTEGER PRIMARY KEY, value INTEGER NOT NULL);";
  for (int i = 1; i <= counters; ++i)
    sql += "INSERT INTO counters VALUES (" + std::to_string(i) + ", 0);";
  const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  // A handle must be closed even when sqlite3_open failed, so this comes before the throw.
  sqlite3_close(db);
  if (!ok) throw std::runtime_error("cannot make the SQLite table of counters");
}

std::int64_t SqliteSum(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_prepare_v2(db, "SELECT sum(value) FROM counters", -1, &stmt, nullptr);
  // sum() without GROUP BY yields exactly one row, so no row means the query failed. The -1 cannot
  // be mistaken for a real sum, as counters start at 0 and clients add 1.
  const std::int64_t sum = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return sum;
}

// Runs `sql` on PostgreSQL; returns the first value of its result.
std::string PgRun(const std::string& conninfo, const std::string& sql) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  // With several statements in one string, PQexec runs them as a single transaction and returns
  // the last result, so the drop, create and fill in RunLoad succeed or fail together. After a
  // failed connection it returns null, which PQresultStatus reports as a fatal error.
  PGresult* res = PQexec(conn, sql.c_str());
  const ExecStatusType st = PQresultStatus(res);
  const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  // The value and the message are copied into strings here because PQclear and PQfinish free the
  // memory they point to.
  const std::string value = ok && PQntuples(res) > 0 ? PQgetvalue(res, 0, 0) : "";
  const std::string why = PQerrorMessage(conn);
  PQclear(res);
  PQfinish(conn);
  if (!ok) throw std::runtime_error("PostgreSQL: " + why);
  return value;
}

// Reads the peak resident size in kB from /proc. The 6 skips the label "VmHWM:", and atol passes
// over the blanks and stops before the unit. A process that is gone has no status file and gives
// 0, so call this while the server still runs.
long PeakKb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// What one client saw; merged into the result at the end.
struct ClientTally {
  std::int64_t acknowledged = 0, conflicts = 0, errors = 0;
  std::vector<std::string> samples;
  std::vector<double> open_ms, send_ms;
};

// One attempt: open, add 1 to counter `id`, send. True when acknowledged.
bool Increment(corvel::Database& db, std::int64_t id, ClientTally& tally) {
  Clock::time_point t = Clock::now();
  ostrel::RecordsetPtr rs = db.OpenRecordset(kSource);
  // Recorded before the row is looked up, so the time covers the open alone. An open that throws
  // leaves no sample.
  tally.open_ms.push_back(Ms(t));
  rs->setMarshalOptions(ostrel::adMarshalModifiedOnly);
  for (rs->MoveFirst(); !rs->Eof() && rs->Value(0).AsInt64() != id;)
    rs->MoveNext();
  if (rs->Eof())
    throw ostrel::Error(ostrel::kErrGeneric, "counter " + std::to_string(id) + " is missing");
  // The new value is computed from the one just read. If another client changed the row in
  // between, the send reports a conflict, and the retry must open the table again to get the
  // current value.
  rs->setValue(1, ostrel::Variant(rs->Value(1).AsInt64() + 1));
  rs->Update();
  ostrel::RecordsetPtr conflicts;
  t = Clock::now();
  db.SendBatchConf(rs, conflicts, ostrel::adAffectAll);
  tally.send_ms.push_back(Ms(t));
  // A null recordset after the send means no conflict. Conflicts are counted here, errors in
  // RunClient's handler, so an attempt ends as exactly one of acknowledged, conflict or error.
  if (conflicts) ++tally.conflicts;
  return !conflicts;
}

// Body of one client thread. It writes to its own tally without a lock; progress is the counter
// shared between clients, watched by the killer thread in RunLoad.
void RunClient(const std::string& url, const LoadOptions& o, unsigned seed,
               std::atomic<std::int64_t>& progress, ClientTally& tally) {
  corvel::Database db;
  db.setServer(url);
  db.setConnect("counters");
  db.setFetchMetaData(true);
  db.setToken(kToken);
  // Seeds are the client numbers from 1 up, so a client draws the same sequence of ids in each
  // run, though the interleaving of clients still varies.
  std::mt19937 rng(seed);
  // Bounded: a client that keeps failing gives up after this many attempts.
  const int max_attempts = o.increments_per_client * 100;
  for (int attempt = 0; attempt < max_attempts && tally.acknowledged < o.increments_per_client;
       ++attempt) {
    // The remainder is 0 to counters - 1, so with 10 counters the ids run from 1 to 10 and match
    // the table. The number of counters must be above zero.
    const std::int64_t id =
        1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(o.counters));
    // An exception that left a thread function would end the process. Caught here, it counts as an
    // error and the loop goes on, which lets clients outlive the killing of an instance.
    try {
      if (Increment(db, id, tally)) {
        ++tally.acknowledged;
        ++progress;
      }
    } catch (const std::exception& e) {
      ++tally.errors;
      if (tally.samples.size() < 3) tally.samples.push_back(e.what());
    }
  }
}

void Merge(const ClientTally& t, LoadResult& r) {
  r.acknowledged += t.acknowledged;
  r.conflicts += t.conflicts;
  r.unexpected_errors += t.errors;
  // Tallies are merged in client order, so the five places go to the lowest-numbered clients that
  // had errors, at most three from each.
  for (const std::string& s : t.samples)
    if (r.error_samples.size() < 5) r.error_samples.push_back(s);
  r.open_ms.insert(r.open_ms.end(), t.open_ms.begin(), t.open_ms.end());
  r.send_ms.insert(r.send_ms.end(), t.send_ms.begin(), t.send_ms.end());
}

// A free loopback port: one the kernel picks, released for the caller to take.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  // The port in the zeroed address is 0, which asks the kernel to choose; getsockname then tells
  // which one it took.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  close(fd);
  return ntohs(a.sin_port);
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// HAProxy in front of the instances: health checks on /health every 200 ms, and a
// request whose instance failed before answering sent again to another one.
std::string HaproxyConfig(int port, const std::vector<int>& servers) {
  std::string c =
      "global\n  maxconn 4000\n"
      "defaults\n  mode http\n  timeout connect 2s\n  timeout client 120s\n"
      "  timeout server 120s\n  timeout http-keep-alive 60s\n  retries 3\n"
      "  option redispatch 1\n  retry-on conn-failure empty-response response-timeout\n"
      "frontend ostrel\n  bind 127.0.0.1:" +
      std::to_string(port) +
      "\n  default_backend instances\n"
      "backend instances\n  balance leastconn\n  option httpchk GET /health\n"
      "  http-check expect status 200\n";
  for (std::size_t i = 0; i < servers.size(); ++i)
    c += "  server s" + std::to_string(i) + " 127.0.0.1:" + std::to_string(servers[i]) +
         " check inter 200ms fall 1 rise 2\n";
  return c;
}

class Haproxy {
 public:
  Haproxy(const std::string& dir, const std::vector<int>& servers) : port_(FreePort()) {
    const std::string config = dir + "/haproxy.cfg";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before HAProxy reads it.
    std::ofstream(config) << HaproxyConfig(port_, servers);
    pid_ = fork();
    if (pid_ == 0) {
      // The kernel kills the child if the parent dies first, so a crashed run leaves no HAProxy
      // behind. The setting survives the exec.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int log = open((dir + "/haproxy.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 1);
      dup2(log, 2);
      // With -db HAProxy stays in the foreground, so pid_ remains the process that the destructor
      // signals and waits for.
      execlp("haproxy", "haproxy", "-db", "-f", config.c_str(), nullptr);
      // Reached when the exec failed. _exit skips the exit handlers and buffered output the child
      // inherited from the parent.
      _exit(127);
    }
    // Polls for up to about 5 seconds, 100 waits of 50 ms, until the port accepts a connection.
    for (int i = 0; i < 100 && !Accepts(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!Accepts(port_)) throw std::runtime_error("HAProxy did not start (see haproxy.log)");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // first health checks
  }
  ~Haproxy() {
    kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure HAProxy is gone before the caller goes on to stop the
    // instances.
    waitpid(pid_, nullptr, 0);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_;
  pid_t pid_ = -1;
};

// The instances of ostrel-server, each in a folder of its own under `dir`.
std::vector<std::unique_ptr<ostrel::test::ServerProcess>> StartInstances(const std::string& dir,
                                                                         const std::string& config,
                                                                         int n) {
  std::vector<std::unique_ptr<ostrel::test::ServerProcess>> servers;
  for (int i = 0; i < n; ++i) {
    const std::string at = dir + "/instance" + std::to_string(i);
    std::filesystem::create_directory(at);
    servers.push_back(std::make_unique<ostrel::test::ServerProcess>());
    // The process already belongs to the vector when it starts, so a throw here also destroys the
    // instances started before it.
    if (!servers.back()->Start(at, config))
      throw std::runtime_error("ostrel-server: " + servers.back()->Error());
  }
  return servers;
}

}  // namespace

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

LoadResult RunLoad(const LoadOptions& o) {
  std::string dir = (std::filesystem::temp_directory_path() / "ostrel-load-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so dir holds the real name only after this call.
  if (!mkdtemp(dir.data())) throw std::runtime_error("cannot make a temporary directory");
  const std::string file = dir + "/counters.db";
  std::string connect = "sqlite:" + file;
  if (o.postgres.empty()) {
    MakeSqlite(file, o.counters, o.sqlite_wal);
  } else {
    PgRun(o.postgres, "DROP TABLE IF EXISTS counters;" + TableSql(o.counters));
    connect = o.postgres;
  }
  if (o.instances > 1 && o.postgres.empty())
    throw std::runtime_error("several instances share one PostgreSQL database: give --pg");
  // Every client may wait for a worker at once.
  const std::string config = "[server]\nport = 0\nthreads = " + std::to_string(o.server_threads) +
                             "\nmax_queued = " + std::to_string(std::max(64, o.clients)) +
                             "\n[token load]\nsha256 = " + ostrel::test::Sha256Hex(kToken) +
                             "\n[source counters]\nconnect = " + connect + "\ntokens = load\n" +
                             // The test cluster's role is its superuser.
                             (o.postgres.empty() ? "" : "allow_privileged_role = yes\n");
  auto servers = StartInstances(dir, config, std::max(1, o.instances));
  std::unique_ptr<Haproxy> balancer;
  if (o.instances > 1) {
    std::vector<int> ports;
    for (const auto& s : servers)
      ports.push_back(s->Port());
    balancer = std::make_unique<Haproxy>(dir, ports);
  }
  const std::string url = balancer ? balancer->Url() : servers[0]->Url();

  // Sized before the threads start and not resized after, so each thread's reference to its
  // element stays valid.
  std::vector<ClientTally> tallies(static_cast<std::size_t>(o.clients));
  std::atomic<std::int64_t> progress{0};
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < o.clients; ++c)
    clients.emplace_back(RunClient, url, std::cref(o), static_cast<unsigned>(c + 1),
                         std::ref(progress), std::ref(tallies[static_cast<std::size_t>(c)]));
  std::atomic<bool> done{false};
  std::int64_t killed_after = -1;
  std::thread killer([&] {
    // Widened before multiplying. With 50 clients of 20 increments the kill comes at 500
    // acknowledged.
    const std::int64_t half = std::int64_t{o.clients} * o.increments_per_client / 2;
    // The done flag ends the wait when clients give up before reaching half; killed_after then
    // stays -1.
    while (o.kill_one && !done && progress < half)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!o.kill_one || done) return;
    killed_after = progress;
    servers[0]->Kill();
  });
  for (std::thread& t : clients)
    t.join();
  done = true;
  // After this join killed_after can be read without a lock.
  killer.join();

  LoadResult r;
  r.killed_after = killed_after;
  r.seconds = Ms(start) / 1000;
  for (const ClientTally& t : tallies)
    Merge(t, r);
  for (const auto& s : servers) {
    // The peak must be read while the processes live, so it comes before servers.clear(). A killed
    // instance is left out.
    if (s->Running()) r.server_peak_kb = std::max(r.server_peak_kb, PeakKb(s->Pid()));
  }
  // The balancer goes first, then the servers, and the sum is read last, after the clients' work
  // has ended.
  balancer.reset();
  servers.clear();
  r.counter_sum = o.postgres.empty()
                      ? SqliteSum(file)
                      : std::atoll(PgRun(o.postgres, "SELECT sum(value) FROM counters").c_str());
  std::filesystem::remove_all(dir);
  return r;
}

}  // namespace ostrel::load
