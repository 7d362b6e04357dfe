// ServerCall, the stoppers of its running statements, and the runners: see
// ostrel/server_call.h.
#include "ostrel/server_call.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace corvel {
namespace {

// Runs one server operation, inline or on a worker thread, so that it can be cancelled, watched
// and previewed while it loads. RunHere makes the call current for its thread through this
// pointer, which is how code far below finds it to register a stopper, report rows or hand a
// change to the calling thread. With CallThread, the owner keeps calling WaitFor, which also runs
// the changes handed over by the worker, and then calls Finish. Stoppers, the handed change, the
// preview and the worker's end each have their own mutex.
thread_local ServerCall* current_call = nullptr;

// The first page of a grid, and a larger part that fills it in; copying stays a small
// part of a long load.
constexpr std::int64_t kFirstPreviewRows = 1024;
constexpr std::int64_t kLastPreviewRows = 65536;

class Inline : public CallRunner {
 public:
  void Run(ServerCall& call, const std::function<void()>& work) override {
    if (std::exception_ptr failure = call.RunHere(work)) std::rethrow_exception(failure);
  }
};

}  // namespace

ServerCall::ServerCall(CallKind kind, std::string what) : kind_(kind), what_(std::move(what)) {}

void ServerCall::SetRows(std::int64_t loaded, std::int64_t total) {
  rows_loaded_ = loaded;
  // A negative total means unknown and keeps the earlier estimate: after a total of 2000,
  // SetRows(500, -1) still leaves 2000.
  if (total >= 0) rows_total_ = total;
}

bool ServerCall::Cancel() {
  if (!Cancellable()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Set under the lock AddStopper takes, so a statement starting at this moment is either in the
  // map and stopped below, or sees the flag and is stopped on registration. Stoppers run with the
  // lock held, so they must not add or remove stoppers on this call.
  cancelled_ = true;
  for (auto& entry : stoppers_)
    entry.second();
  return true;
}

void ServerCall::ThrowIfCancelled() const {
  if (cancelled_) throw CancelledError(*this);
}

int ServerCall::AddStopper(std::function<void()> stop) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) stop();
  const int id = next_stopper_++;
  stoppers_.emplace(id, std::move(stop));
  return id;
}

void ServerCall::RemoveStopper(int id) {
  // Waits for a Cancel in progress, so after this returns the stopper is not running and will not
  // be called.
  std::lock_guard<std::mutex> lock(mutex_);
  stoppers_.erase(id);
}

void ServerCall::Hand(const std::function<void()>& change) {
  std::unique_lock<std::mutex> lock(handed_mutex_);
  // A pointer is enough because Hand does not return before the change has run.
  handed_ = &change;
  handed_done_ = false;
  handed_failure_ = nullptr;
  if (on_handed_) {
    // Released so that the callback may call RunHanded itself, which locks the same mutex.
    lock.unlock();
    on_handed_();
    lock.lock();
  }
  handed_cv_.wait(lock, [this] { return handed_done_; });
  handed_ = nullptr;
  if (handed_failure_) std::rethrow_exception(std::exchange(handed_failure_, nullptr));
}

void ServerCall::RunHanded() {
  const std::function<void()>* change = nullptr;
  {
    std::lock_guard<std::mutex> lock(handed_mutex_);
    // The done flag stays set until the worker wakes and clears handed_, so a call in between does
    // not run the change twice.
    if (!handed_ || handed_done_) return;
    change = handed_;
  }
  // The change runs without the lock, and its exception travels back to be rethrown by Hand on the
  // worker.
  std::exception_ptr failure;
  try {
    (*change)();
  } catch (...) {
    failure = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(handed_mutex_);
  handed_failure_ = failure;
  handed_done_ = true;
  handed_cv_.notify_all();
}

void OnCallingThread(const std::function<void()>& change) {
  ServerCall* call = ServerCall::Current();
  if (call && call->on_worker_)
    call->Hand(change);
  else
    change();
}

ServerCall* ServerCall::Current() {
  return current_call;
}

std::exception_ptr ServerCall::RunHere(const std::function<void()>& work) {
  // Restored at the end, so a call run inside another gives the thread back to the outer one.
  ServerCall* outer = current_call;
  current_call = this;
  std::exception_ptr failure;
  try {
    work();
    ThrowIfCancelled();  // a cancel that came after the last statement still counts
  } catch (const ostrel::Error& e) {
    // A statement stopped by a cancel fails with its provider's own error (an
    // interrupt, a cancelled query, a closed stream): the user sees why instead.
    failure =
        cancelled_ ? std::make_exception_ptr(CancelledError(*this)) : std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  current_call = outer;
  return failure;
}

namespace {

// 1234567 as "1,234,567".
std::string Grouped(std::int64_t n) {
  const std::string digits = std::to_string(n);
  const std::size_t sign = n < 0 ? 1 : 0;
  std::string out = digits.substr(0, sign);
  for (std::size_t i = sign; i < digits.size(); ++i) {
    // For "1234567" commas go in where 6 and 3 digits remain; the i > sign test keeps "-123456"
    // from becoming "-,123,456".
    if (i > sign && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string ProgressText(const ServerCall& call) {
  if (call.Kind() == CallKind::kSend) return "Saving changes to " + call.What() + "\u2026";
  std::string text = "Opening " + call.What() + ": ";
  if (call.WaitingForLock()) return text + "waiting for a lock\u2026";
  const std::int64_t loaded = call.RowsLoaded();
  const std::int64_t total = call.RowsTotal();
  text += Grouped(loaded);
  // The total is an estimate: with 1,200 rows loaded of 1,000 expected, both numbers read 1,200.
  if (total > 0) text += " of about " + Grouped(std::max(total, loaded));
  return text + " rows\u2026";
}

ostrel::Error CancelledError(const ServerCall& call) {
  return ostrel::Error(ostrel::kErrCancelled,
                       "Opening " + call.What() +
                           " was cancelled; the records shown before are unchanged. Refresh "
                           "to open it again.");
}

StopperScope::StopperScope(std::function<void()> stop) : call_(ServerCall::Current()) {
  if (call_) id_ = call_->AddStopper(std::move(stop));
}

StopperScope::~StopperScope() {
  if (call_) call_->RemoveStopper(id_);
}

void ReportRows(std::int64_t loaded, std::int64_t total) {
  if (current_call) current_call->SetRows(loaded, total);
}

void ReportMoreRows(std::int64_t more) {
  if (!current_call) return;
  // The cancel check comes before the preview, so a call already cancelled publishes no further
  // page.
  current_call->AddRows(more);
  current_call->SetWaitingForLock(false);
  current_call->ThrowIfCancelled();  // whether or not a stopper reached the statement
  current_call->OfferPreview();
}

void ServerCall::SetPreviewMaker(std::function<ostrel::RecordsetPtr(std::int64_t rows)> maker) {
  preview_maker_ = std::move(maker);
  next_preview_ = preview_maker_ ? kFirstPreviewRows : 0;
}

void ServerCall::OfferPreview() {
  if (!preview_maker_ || next_preview_ == 0 || RowsLoaded() < next_preview_) return;
  ostrel::RecordsetPtr preview = preview_maker_(next_preview_);
  // Goes from 1024 to 65536 to 0, which ends the previews. One report that jumps to 70000 rows
  // still offers the 1024 page first and the larger one on the next report.
  next_preview_ = next_preview_ == kFirstPreviewRows ? kLastPreviewRows : 0;
  {
    std::lock_guard<std::mutex> lock(preview_mutex_);
    preview_ = std::move(preview);
    ++preview_serial_;
  }
  if (on_preview_) on_preview_();
}

ostrel::RecordsetPtr ServerCall::Preview(int* serial) {
  std::lock_guard<std::mutex> lock(preview_mutex_);
  if (serial) *serial = preview_serial_;
  return preview_;
}

CallRunner& InlineRunner() {
  static Inline runner;
  return runner;
}

CallThread::CallThread(ServerCall& call, std::function<void()> work)
    : call_(call), work_(std::move(work)) {
  // Set before the thread starts, so that even the first change made by the work is handed over.
  call_.on_worker_ = true;
  thread_ = std::thread([this] {
    std::exception_ptr failure = call_.RunHere(work_);
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = failure;
    done_ = true;
    done_cv_.notify_all();
  });
}

CallThread::~CallThread() {
  if (thread_.joinable()) thread_.join();
}

bool CallThread::WaitFor(int milliseconds) {
  // Handed changes run only on entry, so the owner has to call this repeatedly; one that arrives
  // during the wait is run by the next call.
  call_.RunHanded();
  std::unique_lock<std::mutex> lock(mutex_);
  return done_cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return done_; });
}

void CallThread::Finish() {
  // Call once WaitFor has returned true: join runs no handed changes, and a worker waiting in Hand
  // would never end.
  if (thread_.joinable()) thread_.join();
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace corvel
