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

}  // namespace

// SendBatch on the Database (made first if needed) with a temporary reference to
// mRS, so a replacement the library stores there never reaches mRS.
void Ostrel::SendPending(std::int32_t affect) {
  corvel::Database& database = EnsureDatabase();
  RecordsetPtr rs = TemporaryRS();
  control::BusyScope busy(busy_);
  database.SendBatch(rs, affect);
}

// A batch call while a server call runs (from a host's timer, say) is refused, so
// that two calls never interleave on one connection.
bool Ostrel::RefuseWhileBusy() {
  if (!busy_) return false;
  try {
    throw Error(kErrPlatform,
                "The bar is still waiting for the server; nothing was sent. Try again once it "
                "has finished.");
  } catch (...) {
    ShowFailure();
  }
  return true;
}

Variant Ostrel::UpdateBatch(std::int32_t AffectRecords) {
  if (RefuseWhileBusy()) return Variant();
  platform::Container& container = platform_.Container();
  auto show = [this] { ShowFailure(); };
  ShowAndGoOn([&] { container.setMousePointer(platform::kPointerHourglass); }, show);
  ShowAndGoOn([&] { SendPending(AffectRecords); }, show);
  ShowAndGoOn([&] { container.setMousePointer(platform::kPointerDefault); }, show);
  mSuppressEvents = true;
  ShowAndGoOn([&] { RS().UpdateBatch(adAffectAll); }, show);
  mSuppressEvents = false;
  return Variant();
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
        RecordsetPtr rs = TemporaryRS();
        control::BusyScope busy(busy_);
        database.SendBatchConf(rs, mConflictRS, AffectRecords);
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
