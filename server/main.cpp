// ostrel-server: Ostrel's HTTP data service. Usage: ostrel-server --config FILE
// (--help prints what the options and the configuration file hold).
//
// Reads the configuration (see config.h), listens, prints one line
// "ostrel-server listening on http[s]://ADDRESS:PORT" on stdout (the port chosen
// when the configuration says 0), and serves until SIGINT or SIGTERM. A bad
// configuration is reported on stderr with its line, and the exit status is 2. A
// data source that cannot be served (say, its PostgreSQL role is refused) is
// reported on stderr at start, and the others are served.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstring>
#include <iostream>
#include <thread>

#include "config.h"
#include "data_service.h"
#include "http_service.h"

namespace {

constexpr const char* kUsage = "usage: ostrel-server --config FILE\n";

constexpr const char* kHelp = R"(
Ostrel's HTTP data service: puts SQLite files and PostgreSQL databases behind HTTP,
so that clients hold an access token instead of database credentials.

options:
  --config FILE   the configuration file to serve (required)
  --help          print this text and exit

The configuration file has three kinds of sections; lines starting with # are
comments (an annotated example: ostrel-server.conf.example):

  [server]              listen = 127.0.0.1, port = 8470 (0: a free port, printed),
                        backlog, threads, max_queued, max_request_bytes, max_rows,
                        header_timeout_seconds, timeout_seconds,
                        statement_timeout_seconds, batch_record_days,
                        certificate + private_key (HTTPS)
  [token NAME]          one of: sha256 = <hex of the token's SHA-256>,
                        env = VARIABLE, file = PATH (first line is the token)
  [source NAME]         connect = sqlite:PATH | postgresql://... (or connect_env =
                        VARIABLE), tokens = NAME, ..., access = any | listed,
                        allow = TABLE or SELECT (with access = listed),
                        allow_privileged_role = yes (serve a PostgreSQL role
                        that is a superuser or may read server files),
                        journal = default | wal (SQLite)

Clients set Server to http[s]://HOST:PORT, Connect to a source NAME and send the
token (OSTREL_TOKEN). The server prints "ostrel-server listening on URL" once it
listens, logs one line per request on stderr, answers GET /health (no token) for
load balancers, and stops on SIGINT or SIGTERM.
Exit status: 0 after a stop, 2 for a bad command line or configuration, 1 otherwise.
)";

int Usage() {
  std::cerr << kUsage << "(ostrel-server --help explains the options and the file)\n";
  return 2;
}

int Help() {
  std::cout << kUsage << kHelp;
  return 0;
}

// Stops `service` on SIGINT or SIGTERM, from a thread of its own.
std::thread StopOnSignal(ostrel::server::HttpService& service, sigset_t signals) {
  return std::thread([&service, signals] {
    int sig = 0;
    sigwait(&signals, &sig);
    service.Stop();
  });
}

// The process holds database passwords and token hashes: no core dump of it is
// written, and no other process of the same user may read its memory.
void ForbidDumps() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return Help();
  if (argc != 3 || std::strcmp(argv[1], "--config") != 0) return Usage();
  ForbidDumps();
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  ostrel::Result<ostrel::server::ServerConfig> config = ostrel::server::LoadConfig(argv[2]);
  if (!config.Ok()) {
    std::cerr << "ostrel-server: bad configuration: " << config.Failure().Message() << "\n";
    return 2;
  }
  try {
    const std::string listen = config->listen;
    ostrel::server::DataService(*config).CheckSources();
    ostrel::server::HttpService service(std::move(*config));
    const ostrel::Result<int> port = service.Bind();
    if (!port.Ok()) {
      std::cerr << "ostrel-server: " << port.Failure().Message() << "\n";
      return 1;
    }
    std::cout << "ostrel-server listening on " << (service.Https() ? "https" : "http") << "://"
              << listen << ":" << *port << std::endl;
    std::thread stopper = StopOnSignal(service, signals);
    service.Run();
    stopper.join();  // Run returns only once Stop was called
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "ostrel-server: " << e.what() << "\n";
    return 1;
  }
}
