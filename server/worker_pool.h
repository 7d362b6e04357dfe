// ostrel-server's database workers: a fixed pool of threads behind a queue of at
// most `max_queued` requests waiting for one. A request that finds every worker
// taken and the queue full is refused at once (the caller answers 503), so that a
// burst of clients cannot pile up memory without bound. The HTTP side never waits
// here: reading and writing sockets stays on its own threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::server {

class WorkerPool {
 public:
  WorkerPool(int threads, std::size_t max_queued);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job` for the next free worker; false when the queue is full or the
  // pool has shut down, and `job` is dropped.
  bool TrySubmit(std::function<void()> job);
  // Refuses new jobs, runs those already queued, then joins the threads.
  void Shutdown();

 private:
  void Work();

  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool shutdown_ = false;
  std::size_t idle_ = 0;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
};

}  // namespace ostrel::server
