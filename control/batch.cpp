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
  try {
    database.SendBatch(rs, affect);
  } catch (const Error& e) {
    if (e.Number() == kErrConflict) TakeConflicts(database.LastConflicts());
    throw;
  }
  TakeConflicts(nullptr);
}

Variant Ostrel::UpdateBatch(std::int32_t AffectRecords) {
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
  platform::Container& container = platform_.Container();
  auto show = [this] { ShowFailure(); };
  mConflictRS = nullptr;
  ShowAndGoOn([&] { container.setMousePointer(platform::kPointerHourglass); }, show);
  ShowAndGoOn(
      [&] {
        corvel::Database& database = EnsureDatabase();
        RecordsetPtr rs = TemporaryRS();
        database.SendBatchConf(rs, mConflictRS, AffectRecords);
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
