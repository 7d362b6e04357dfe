// bench/run attack [--rounds=N]
//
// A good client's open through ostrel-server while others hold connections
// without a token: 1,000 sockets that send nothing and 50 that send their header a
// byte every 100 ms each, and on the HTTPS port 50 sockets that never start the
// handshake. Each round opens a small table 10 times with no such sockets, then 10
// times while they are connected (a new client each time, so that every open
// connects too), for the plain and the HTTPS port; the rounds interleave the two
// so that both meet the same machine. Prints the p50 and the largest time of each,
// and "ratio attack_open_vs_quiet" and "ratio tls_attack_open_vs_quiet" (median
// under attack over median without). A good client must have its answer within a
// second whatever the attackers do: exits 1 when an open under attack took longer.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/database.h"
#include "raw_socket.h"
#include "server_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using ostrel::test::RawSocket;
constexpr const char* kToken = "attack-token";
constexpr int kOpensPerPhase = 10;

struct Server {
  std::string dir;
  ostrel::test::ServerProcess process;
  std::string url;
};

std::string Config(const std::string& dir, const std::string& tls) {
  return "[server]\nport = 0\nthreads = 4\n" + tls +
         "[token good]\nsha256 = " + ostrel::test::Sha256Hex(kToken) +
         "\n[source shop]\nconnect = sqlite:" + dir + "/shop.db\ntokens = good\n";
}

void MakeFile(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const bool ok =
      sqlite3_exec(db,
                   "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                   "INSERT INTO customers (name) VALUES ('Ada'), ('Brian'), ('Chen');",
                   nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  if (!ok) throw std::runtime_error("cannot make the SQLite file");
}

// One open by a new client; its time in milliseconds.
double TimedOpen(const std::string& url) {
  corvel::Database db;
  db.setServer(url);
  db.setConnect("shop");
  db.setToken(kToken);
  const Clock::time_point start = Clock::now();
  if (db.OpenRecordset("customers")->RecordCount() != 3)
    throw std::runtime_error("the open came back with the wrong rows");
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Opens(const std::string& url, std::vector<double>& into) {
  for (int i = 0; i < kOpensPerPhase; ++i)
    into.push_back(TimedOpen(url));
}

// 1,000 silent sockets and 50 that trickle a header, connected while `opens` runs.
void UnderIdleAndSlowSockets(int port, const std::function<void()>& opens) {
  std::vector<std::unique_ptr<RawSocket>> idle, slow;
  for (int i = 0; i < 1000; ++i)
    idle.push_back(std::make_unique<RawSocket>(port));
  for (int i = 0; i < 50; ++i)
    slow.push_back(std::make_unique<RawSocket>(port));
  if (!idle.back()->Ok() || !slow.back()->Ok())
    throw std::runtime_error("cannot open the attackers' sockets");
  std::atomic<bool> attacking{true};
  std::thread trickle([&] {
    for (int round = 0; attacking; ++round) {
      for (auto& s : slow)
        s->Send(round % 2 ? "O" : "P");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  opens();
  attacking = false;
  trickle.join();
}

// 50 sockets on the HTTPS port that never start the handshake.
void UnderSilentTlsSockets(int port, const std::function<void()>& opens) {
  std::vector<std::unique_ptr<RawSocket>> silent;
  for (int i = 0; i < 50; ++i)
    silent.push_back(std::make_unique<RawSocket>(port));
  if (!silent.back()->Ok()) throw std::runtime_error("cannot open the attackers' sockets");
  opens();
}

double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

double Max(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

void Print(const char* name, const std::vector<double>& v) {
  std::printf("%s_p50_ms %.2f\n%s_max_ms %.2f\n", name, Quantile(v, 0.5), name, Max(v));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0 && std::atoi(argv[i] + 9) > 0) {
      rounds = std::atoi(argv[i] + 9);
    } else {
      std::fprintf(stderr, "usage: bench/run attack [--rounds=N]\n");
      return 2;
    }
  }
  ostrel::test::RaiseFileLimit();
  char tmpl[] = "/tmp/ostrel-attack-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  int status = 0;
  try {
    MakeFile(dir + "/shop.db");
    const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    if (std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                     "-days 1 -subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
                     key + " -out " + cert + " >/dev/null 2>&1")
                        .c_str()) != 0)
      throw std::runtime_error("openssl could not make a certificate");
    std::filesystem::create_directory(dir + "/plain");
    std::filesystem::create_directory(dir + "/tls");
    ostrel::test::ServerProcess plain, tls;
    if (!plain.Start(dir + "/plain", Config(dir, ""))) throw std::runtime_error(plain.Error());
    if (!tls.Start(dir + "/tls",
                   Config(dir, "certificate = " + cert + "\nprivate_key = " + key + "\n")))
      throw std::runtime_error(tls.Error());
    setenv("OSTREL_CA_FILE", cert.c_str(), 1);
    const std::string tls_url = "https://localhost:" + std::to_string(tls.Port());
    std::vector<double> quiet, attacked, tls_quiet, tls_attacked;
    for (int r = 0; r < rounds; ++r) {
      Opens(plain.Url(), quiet);
      UnderIdleAndSlowSockets(plain.Port(), [&] { Opens(plain.Url(), attacked); });
      Opens(tls_url, tls_quiet);
      UnderSilentTlsSockets(tls.Port(), [&] { Opens(tls_url, tls_attacked); });
    }
    Print("quiet_open", quiet);
    Print("attack_open", attacked);
    Print("tls_quiet_open", tls_quiet);
    Print("tls_attack_open", tls_attacked);
    std::printf("ratio attack_open_vs_quiet %.2f\n",
                Quantile(attacked, 0.5) / Quantile(quiet, 0.5));
    std::printf("ratio tls_attack_open_vs_quiet %.2f\n",
                Quantile(tls_attacked, 0.5) / Quantile(tls_quiet, 0.5));
    const double worst = std::max(Max(attacked), Max(tls_attacked));
    if (worst >= 1000) {
      std::printf("FAILED: an open under attack took %.0f ms (goal: under 1 s)\n", worst);
      status = 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_attack: %s\n", e.what());
    status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
