// Test doubles over the headless platform, for tests and benchmarks: not part of
// what a headless host needs.
#pragma once

#include <vector>

#include "ostrel/platform/container.h"
#include "ostrel/recordset.h"

namespace ostrel::headless {

// A bound consumer that keeps every recordset it was handed (a null entry when the
// source served nothing).
class RecordingConsumer : public platform::DataConsumer {
 public:
  void TakeRecordset(const RecordsetPtr& recordset) override { received_.push_back(recordset); }
  const std::vector<RecordsetPtr>& Received() const { return received_; }
  RecordsetPtr Last() const { return received_.empty() ? nullptr : received_.back(); }

 private:
  std::vector<RecordsetPtr> received_;
};

}  // namespace ostrel::headless
