// corvel::ServerCall: one call to a data server (an open or a send) while it runs,
// and corvel::CallRunner, which decides where it runs. A host that must keep its
// user-interface thread turning hands corvel::Database a runner that runs the call on
// a worker thread (corvel::CallThread) and waits for it; the default runner runs it
// on the calling thread.
//
// Contracts:
// - A ServerCall is shared by the thread that runs the call and the thread that
//   waits for it; every member is safe to use from both.
// - Progress: the provider reports rows read (and the total where the server knows
//   it) and whether it is waiting for a lock held by another connection.
// - Cancel stops an open: every stopper a provider registered for its running
//   statements runs (sqlite3_interrupt, PQcancel, closing the HTTP stream), and the
//   call then fails with kErrCancelled. A send is never stopped half-way: Cancel
//   on a send that has started does nothing and returns false.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "ostrel/error.h"
#include "ostrel/recordset.h"

namespace corvel {

enum class CallKind { kOpen, kSend };

class ServerCall {
 public:
  ServerCall(CallKind kind, std::string what);
  ServerCall(const ServerCall&) = delete;
  ServerCall& operator=(const ServerCall&) = delete;

  CallKind Kind() const { return kind_; }
  // The record source being opened, or what is being sent, for the user to read.
  const std::string& What() const { return what_; }

  // --- Progress, written by the provider's thread.
  void SetRows(std::int64_t loaded, std::int64_t total = -1);
  void AddRows(std::int64_t more) { rows_loaded_ += more; }
  std::int64_t RowsLoaded() const { return rows_loaded_.load(); }
  std::int64_t RowsTotal() const { return rows_total_.load(); }  // -1: not known
  void SetWaitingForLock(bool waiting) { waiting_for_lock_ = waiting; }
  bool WaitingForLock() const { return waiting_for_lock_.load(); }

  // --- Cancel, from any thread.
  bool Cancellable() const { return kind_ == CallKind::kOpen; }
  // Stops an open: marks it cancelled and runs every registered stopper. Returns
  // false (and does nothing) for a send.
  bool Cancel();
  bool Cancelled() const { return cancelled_.load(); }
  // Throws kErrCancelled when the call was cancelled; providers call it between
  // steps so that a cancel that came between two statements is not lost.
  void ThrowIfCancelled() const;

  // Providers register how to stop a statement while it runs. A stopper added to a
  // call already cancelled runs at once. RemoveStopper waits for a stopper that is
  // running on another thread, so that what it stops can be freed afterwards.
  int AddStopper(std::function<void()> stop);
  void RemoveStopper(int id);

  // --- First rows of an open, for a grid to show while the rest streams in. The
  // loader sets a maker (on its thread) that copies the first `rows` rows it has
  // loaded into a read-only recordset; the call makes a preview when the first page
  // has come and once more at a larger size, and tells `on_preview` (on the
  // loader's thread). Preview() hands out the latest, with a serial that grows.
  void SetPreviewMaker(std::function<ostrel::RecordsetPtr(std::int64_t rows)> maker);
  void setOnPreview(std::function<void()> on_preview) { on_preview_ = std::move(on_preview); }
  ostrel::RecordsetPtr Preview(int* serial = nullptr);

  // --- Changes handed to the waiting thread. A provider running on a worker
  // thread changes the caller's recordset only through OnCallingThread (below),
  // which hands the change to the waiting thread and waits. The runner that waits
  // calls RunHanded: when `on_handed` (set before the call starts) tells it, or
  // every time its loop turns.
  void setOnHanded(std::function<void()> on_handed) { on_handed_ = std::move(on_handed); }
  void RunHanded();

  // The call running on this thread (set by RunHere), or null.
  static ServerCall* Current();
  // Runs `work` on this thread as Current(); returns what it threw, if anything.
  std::exception_ptr RunHere(const std::function<void()>& work);

 private:
  CallKind kind_;
  std::string what_;
  std::atomic<std::int64_t> rows_loaded_{0};
  std::atomic<std::int64_t> rows_total_{-1};
  std::atomic<bool> waiting_for_lock_{false};
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;  // guards stoppers_ and runs them
  std::map<int, std::function<void()>> stoppers_;
  int next_stopper_ = 1;
  std::function<ostrel::RecordsetPtr(std::int64_t)> preview_maker_;  // the loader's thread only
  std::int64_t next_preview_ = 0;
  std::function<void()> on_preview_;
  std::mutex preview_mutex_;
  ostrel::RecordsetPtr preview_;
  int preview_serial_ = 0;

  bool on_worker_ = false;  // set by CallThread: the caller waits on another thread
  std::function<void()> on_handed_;
  std::mutex handed_mutex_;
  std::condition_variable handed_cv_;
  const std::function<void()>* handed_ = nullptr;  // the change waiting to run
  bool handed_done_ = false;
  std::exception_ptr handed_failure_;

  friend void ReportMoreRows(std::int64_t more);
  friend void OnCallingThread(const std::function<void()>& change);
  friend class CallThread;
  void OfferPreview();
  void Hand(const std::function<void()>& change);
};

// Runs `change` on the thread that waits for the current call (the thread whose
// recordset a send reads) and returns once it has run there, rethrowing what it
// threw. Without a call, or with one that runs on the waiting thread itself, it
// runs `change` at once.
void OnCallingThread(const std::function<void()>& change);

// What a progress display shows for `call`: what it does and how far it got.
std::string ProgressText(const ServerCall& call);

// The error of a cancelled call.
ostrel::Error CancelledError(const ServerCall& call);

// Registers a stopper on the current call (if any) for the life of the scope.
class StopperScope {
 public:
  explicit StopperScope(std::function<void()> stop);
  ~StopperScope();
  StopperScope(const StopperScope&) = delete;
  StopperScope& operator=(const StopperScope&) = delete;

 private:
  ServerCall* call_;
  int id_ = 0;
};

// Reports rows read to the current call, if any (without a call it costs one
// thread-local read). ReportMoreRows throws kErrCancelled once the call has been
// cancelled, so that a loader stops even when a cancel came before its statement.
void ReportRows(std::int64_t loaded, std::int64_t total = -1);
void ReportMoreRows(std::int64_t more);

// Counts the rows a loader reads and reports them to the current call in steps,
// so that a row costs an increment.
class RowProgress {
 public:
  void Row() {
    if ((++rows_ & (kStep - 1)) == 0) ReportMoreRows(kStep);
  }

 private:
  static constexpr std::int64_t kStep = 1024;
  std::int64_t rows_ = 0;
};

// Runs the blocking part of a server call and returns once it has finished,
// rethrowing what it threw. Implementations may run it on another thread and keep
// their own event loop turning meanwhile.
class CallRunner {
 public:
  virtual ~CallRunner() = default;
  virtual void Run(ServerCall& call, const std::function<void()>& work) = 0;
};

// Runs every call on the calling thread.
CallRunner& InlineRunner();

// One call running on a worker thread of its own, for a runner that waits for it
// while its event loop turns. The destructor waits for the thread.
class CallThread {
 public:
  CallThread(ServerCall& call, std::function<void()> work);
  ~CallThread();
  CallThread(const CallThread&) = delete;
  CallThread& operator=(const CallThread&) = delete;

  // Runs a change the call handed over (ServerCall::RunHanded), then waits up to
  // `milliseconds` for the call to finish; true once it has.
  bool WaitFor(int milliseconds);
  // Waits for the call and rethrows what it threw.
  void Finish();

 private:
  ServerCall& call_;
  std::function<void()> work_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace corvel
