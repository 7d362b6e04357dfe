// Test and benchmark helper: runs a real ostrel-server on an ephemeral loopback port with a
// configuration the test writes, reads the chosen port from its first line of
// output, and stops (SIGTERM) or kills (SIGKILL) it. Its stderr goes to a log file
// the test can read. The server gets SIGTERM when the thread that started it ends,
// so start it from a thread that outlives it (the test's own).
#pragma once

#include <sys/types.h>
#include <string>

namespace ostrel::test {

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Writes `config` to DIR/server.conf and starts the server on it; returns false
  // when it does not come up, with Error() saying why.
  bool Start(const std::string& dir, const std::string& config);
  const std::string& Error() const { return error_; }
  void Stop();  // SIGTERM and wait
  void Kill();  // SIGKILL and wait
  // SIGTERM, then waits at most `seconds` for the server to exit; true when it
  // exited with status 0, else false (a server still running then is killed).
  bool StopWithin(int seconds);
  bool Running() const { return pid_ > 0; }

  pid_t Pid() const { return pid_; }  // -1 when not running
  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Log() const;  // what the server wrote to stderr

  // Runs ostrel-server on `config` expecting it to exit; returns its exit status
  // and fills `err` with its stderr.
  static int RunToExit(const std::string& dir, const std::string& config, std::string& err);

 private:
  void Wait();

  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_path_;
  std::string error_;
};

// The SHA-256 of `token` in hex, for a [token] section.
std::string Sha256Hex(const std::string& token);

}  // namespace ostrel::test
