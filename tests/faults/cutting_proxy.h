// A TCP proxy on a loopback port for the fault tests: it passes every connection
// through to a target port and, while cutting is on, drops the connection in the
// middle of the response: it passes the response's head and half of the body that
// followed it, then closes both sides.
//
// One thread accepts; each connection runs on a thread of its own. Stop (or the
// destructor) closes the listening socket and joins every thread.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::test {

class CuttingProxy {
 public:
  explicit CuttingProxy(int target_port);
  ~CuttingProxy();
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  int Port() const { return port_; }
  void setCutting(bool cutting) { cutting_ = cutting; }
  // Responses cut so far.
  int Cuts() const { return cuts_; }

 private:
  void Accept();
  void Serve(int client);
  void Stop();

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> cutting_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> cuts_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace ostrel::test
