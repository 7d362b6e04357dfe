// ostrel-server's queue of accepted connections: see bounded_queue.h.
#include "bounded_queue.h"

namespace ostrel_server {
namespace {

// Runs queued jobs on worker threads, with one extra thread for jobs beyond the limit. enqueue
// picks a deque by size, each thread drains its own deque in Work, and this flag tells Rejecting
// which kind of thread is asking. One mutex guards both deques and shutdown_.
thread_local bool rejecting_thread = false;

}  // namespace

BoundedQueue::BoundedQueue(int threads, std::size_t max_queued) : max_queued_(max_queued) {
  for (int i = 0; i < threads; ++i)
    threads_.emplace_back([this] { Work(work_, false); });
  threads_.emplace_back([this] { Work(overflow_, true); });
}

BoundedQueue::~BoundedQueue() {
  if (!threads_.empty()) shutdown();
}

void BoundedQueue::enqueue(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    (work_.size() < max_queued_ ? work_ : overflow_).push_back(std::move(fn));
  }
  // Both kinds of thread share one condition, so notify_one could wake a thread whose own deque is
  // empty.
  ready_.notify_all();
}

void BoundedQueue::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_)
    t.join();
  threads_.clear();
}

bool BoundedQueue::Rejecting() {
  return rejecting_thread;
}

void BoundedQueue::Work(Jobs& jobs, bool rejecting) {
  rejecting_thread = rejecting;
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return shutdown_ || !jobs.empty(); });
      if (jobs.empty()) return;  // shut down with nothing left
      fn = std::move(jobs.front());
      jobs.pop_front();
    }
    fn();
  }
}

}  // namespace ostrel_server
