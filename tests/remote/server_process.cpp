// Test helper that runs ostrel-server: see server_process.h.
#include "server_process.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ostrel::test {
namespace {

std::string WriteConfig(const std::string& dir, const std::string& config) {
  const std::string path = dir + "/server.conf";
  std::ofstream(path) << config;
  return path;
}

// Starts the server with stdout on a pipe and stderr into `log`.
pid_t Spawn(const std::string& config_path, const std::string& log, int& out_fd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // no server outlives a test that crashed
    dup2(fds[1], 1);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    close(fds[0]);
    close(fds[1]);
    execl(OSTREL_SERVER_PATH, "ostrel-server", "--config", config_path.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  out_fd = fds[0];
  return pid;
}

// Reads the first line from `fd`, waiting at most 20 seconds.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 20000) > 0 && read(fd, &c, 1) == 1 && c != '\n')
    line.push_back(c);
  return line;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ServerProcess::~ServerProcess() {
  Stop();
}

bool ServerProcess::Start(const std::string& dir, const std::string& config) {
  log_path_ = dir + "/server.log";
  int out = -1;
  pid_ = Spawn(WriteConfig(dir, config), log_path_, out);
  const std::string line = pid_ > 0 ? ReadLine(out) : "";
  if (out >= 0) close(out);
  const std::size_t colon = line.rfind(':');
  port_ = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  if (port_ > 0) return true;
  error_ = "ostrel-server did not start: '" + line + "'\n" + Log();
  Kill();
  return false;
}

void ServerProcess::Wait() {
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

void ServerProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  Wait();
}

bool ServerProcess::StopWithin(int seconds) {
  if (pid_ <= 0) return false;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int waited = 0; waited < seconds * 20; ++waited) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    usleep(50000);
  }
  Kill();
  return false;
}

void ServerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  Wait();
}

std::string ServerProcess::Log() const {
  return ReadFile(log_path_);
}

int ServerProcess::RunToExit(const std::string& dir, const std::string& config, std::string& err) {
  const std::string log = dir + "/exit.log";
  int out = -1;
  const pid_t pid = Spawn(WriteConfig(dir, config), log, out);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out >= 0) close(out);
  err = ReadFile(log);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Sha256Hex(const std::string& token) {
  unsigned char h[32];
  unsigned int n = 0;
  EVP_Digest(token.data(), token.size(), h, &n, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : h) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

}  // namespace ostrel::test
