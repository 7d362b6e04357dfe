// The batch methods: UpdateBatch sends the pending changes and commits them
// locally, UpdateBatchConf sends them and keeps the rows that conflicted in
// mConflictRS. Each failing step is shown in the message box and the next step
// runs; neither method passes a failure to its caller.
#include "ostrel/ostrel.h"
#include "steps.h"

namespace ostrel {

namespace {

template <class Step, class Show>
void ShowAndGoOn(Step&& step, Show&& show) noexcept {
  try {
    step();
  } catch (...) {
    show();
  }
}

// Whether a send that failed with `e` is known to have applied nothing (a conflict,
// or an error the server answered with), so that its batch is no longer in doubt.
bool Settled(const Error& e) {
  return e.Number() != kErrConnection && e.Number() != kErrProtocol && e.Number() != kErrGeneric;
}

}  // namespace

// SendBatch on the Database (made first if needed) with a temporary reference to
// mRS, so a replacement the library stores there never reaches mRS.
void Ostrel::SendPending(std::int32_t affect) {
  ThrowIfBusy();
  corvel::Database& database = EnsureDatabase();
  RecordsetPtr rs = RS();
  journal_sending_ = true;
  try {
    control::BusyScope busy(busy_);
    database.SendBatch(rs, affect);
  } catch (const Error& e) {
    JournalSent(Settled(e));
    if (e.Number() == kErrConflict) TakeConflicts(database.LastConflicts());
    throw;
  } catch (...) {
    JournalSent(false);
    throw;
  }
  JournalSent(true);
  TakeConflicts(nullptr);
}

// The local commit after a send: completes the edit in progress, unless the
// recordset holds it back from sending (a row being added, or an edit whose
// completion was refused). That one is completed by the user, and announced then,
// so that nothing the host has not accepted is committed behind its back.
void Ostrel::CommitLocally(AffectEnum affect) {
  RecordsetPtr rs = RS();
  if (!rs->EditHeldBack()) rs->UpdateBatch(affect);
}

// Add and Save have just asked the host about the current row and it accepted: an
// edit held back from sending is completed first, silently, so that it travels
// with this send.
void Ostrel::CompleteVettedEdit() {
  RecordsetPtr rs = mRS;  // with none, the send that follows says so
  if (!rs || !rs->EditHeldBack()) return;
  mSuppressEvents = true;
  try {
    rs->Update();
  } catch (...) {
    mSuppressEvents = false;
    throw;
  }
  mSuppressEvents = false;
}

// A batch call while a server call runs (from a host's timer, say) is refused, so
// that two calls never interleave on one connection.
void Ostrel::ThrowIfBusy() const {
  if (busy_)
    throw Error(kErrPlatform,
                "The bar is still waiting for the server; nothing was sent. Try again once it "
                "has finished.");
}

bool Ostrel::RefuseWhileBusy() {
  try {
    ThrowIfBusy();
    return false;
  } catch (...) {
    ShowFailure();
  }
  return true;
}

Variant Ostrel::UpdateBatch(std::int32_t AffectRecords) {
  if (RefuseWhileBusy()) return Variant();
  SendAndCommit(AffectRecords, false);
  return Variant();
}

// UpdateBatch's steps; `vetted` when the calling command has just had the host
// accept the current row's change.
void Ostrel::SendAndCommit(std::int32_t affect, bool vetted) {
  platform::Container& container = platform_.Container();
  auto show = [this] { ShowFailure(); };
  if (vetted) ShowAndGoOn([&] { CompleteVettedEdit(); }, show);
  ShowAndGoOn([&] { container.setMousePointer(platform::kPointerHourglass); }, show);
  ShowAndGoOn([&] { SendPending(affect); }, show);
  ShowAndGoOn([&] { container.setMousePointer(platform::kPointerDefault); }, show);
  mSuppressEvents = true;
  ShowAndGoOn([&] { CommitLocally(adAffectAll); }, show);
  mSuppressEvents = false;
}

Variant Ostrel::UpdateBatchConf(std::int32_t AffectRecords) {
  if (RefuseWhileBusy()) return Variant();
  platform::Container& container = platform_.Container();
  auto show = [this] { ShowFailure(); };
  mConflictRS = nullptr;
  ShowAndGoOn([&] { container.setMousePointer(platform::kPointerHourglass); }, show);
  ShowAndGoOn(
      [&] {
        corvel::Database& database = EnsureDatabase();
        RecordsetPtr rs = RS();
        journal_sending_ = true;
        try {
          control::BusyScope busy(busy_);
          database.SendBatchConf(rs, mConflictRS, AffectRecords);
        } catch (const Error& e) {
          JournalSent(Settled(e));
          throw;
        } catch (...) {
          JournalSent(false);
          throw;
        }
        JournalSent(true);
        TakeConflicts(mConflictRS);
      },
      show);
  ShowAndGoOn([&] { container.setMousePointer(platform::kPointerDefault); }, show);
  ShowAndGoOn(
      [&] {
        if (mConflictRS) container.DataMemberChanged("Conflict");
      },
      show);
  return Variant();
}

}  // namespace ostrel
