// ostrel-server's queue of accepted connections: a fixed pool of worker threads
// behind a queue of at most `max_queued` connections waiting for one. A
// connection that finds the queue full goes to one overflow thread instead, on
// which Rejecting() is true: its requests are answered 503 before their bodies
// are read, so that a burst of clients cannot pile up memory and sockets without
// bound, while every accepted socket is still served and closed.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel_server {

class BoundedQueue : public httplib::TaskQueue {
 public:
  BoundedQueue(int threads, std::size_t max_queued);
  ~BoundedQueue() override;
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  void enqueue(std::function<void()> fn) override;
  // Runs what is queued, then joins the threads.
  void shutdown() override;

  // True on the overflow thread: the request must be refused as busy.
  static bool Rejecting();

 private:
  using Jobs = std::deque<std::function<void()>>;
  void Work(Jobs& jobs, bool rejecting);

  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool shutdown_ = false;
  Jobs work_;
  Jobs overflow_;
  std::vector<std::thread> threads_;
};

}  // namespace ostrel_server
