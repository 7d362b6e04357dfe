// corvel::SqlSession: what the shared sending code needs of one database
// connection: transactions, and running a list of parameterised statements. Each
// statement shape is registered once and gets a number; a session prepares the
// statement on its first use and keeps it for the life of the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvel/provider.h"
#include "ostrel/column_store.h"
#include "ostrel/result.h"
#include "ostrel/variant.h"

namespace corvel {

// Statements to run in order, each with its parameters in placeholder order. A
// parameter is a view of a value (a null or empty one binds NULL): what it shows
// must stay as it is until the calls have run. Kept in two flat lists that are
// reused once cleared, so that adding a call allocates nothing.
class SqlCalls {
 public:
  // Starts the next call, of `statement` (from SqlSession::Statement); the Params
  // that follow are its parameters.
  void Add(std::size_t statement) { calls_.push_back({statement, params_.size()}); }
  void Param(const ostrel::CellView& v) { params_.push_back(v); }
  void Param(const ostrel::Variant& v) { params_.push_back(ostrel::CellView::Of(v)); }
  void Clear() {
    calls_.clear();
    params_.clear();
  }

  std::size_t Size() const { return calls_.size(); }
  bool Empty() const { return calls_.empty(); }
  std::size_t Statement(std::size_t call) const { return calls_[call].statement; }
  std::span<const ostrel::CellView> Params(std::size_t call) const {
    const std::size_t end = call + 1 < calls_.size() ? calls_[call + 1].first : params_.size();
    return std::span<const ostrel::CellView>(params_).subspan(calls_[call].first,
                                                              end - calls_[call].first);
  }

 private:
  struct Call {
    std::size_t statement;
    std::size_t first;  // its first parameter in params_
  };
  std::vector<Call> calls_;
  std::vector<ostrel::CellView> params_;
};

struct SqlOutcome {
  std::int64_t affected = 0;         // rows inserted, updated or deleted
  std::vector<ostrel::Variant> row;  // the first returned row; empty when there is none
};

// A session is also the BatchSql of its batches: Run(sql, params) runs one
// statement with $1, $2, ... parameters on the same connection and transaction.
class SqlSession : public BatchSql {
 public:
  // The number of the statement of shape `key`; `build` makes its text the first
  // time the shape is seen.
  std::size_t Statement(const std::string& key, const std::function<std::string()>& build);
  const std::string& StatementText(std::size_t statement) const { return texts_[statement]; }
  std::size_t StatementCount() const { return texts_.size(); }

  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;
  // Runs `calls` in order, one outcome per call in `outcomes`. Stops at the first
  // call the database refuses and returns its failure; `outcomes` then holds those
  // of the calls before it, so that the failed call is number outcomes.size() (and
  // the open transaction is unusable but for Rollback).
  virtual ostrel::Status RunCalls(const SqlCalls& calls, std::vector<SqlOutcome>& outcomes) = 0;

  // Calls may also run while the caller builds the next ones: StartCalls hands
  // `calls` to the database (at one go: a chunk's worth) and FinishCalls gives the
  // outcomes of the oldest list started and not yet finished, as RunCalls would.
  // What the parameters show may change once StartCalls has returned. A session
  // that Overlaps() keeps running the lists it was given while the caller does
  // other work, up to two of them; else StartCalls runs the list before it
  // returns, and each list should be finished before the next is started (nothing
  // is gained otherwise). After a list has failed, those started after it fail
  // too (the transaction is unusable), and their outcomes mean nothing. Run,
  // RunCalls and Commit need every list finished; Rollback drops those in flight.
  virtual bool Overlaps() const { return false; }
  virtual void StartCalls(const SqlCalls& calls);
  virtual ostrel::Status FinishCalls(std::vector<SqlOutcome>& outcomes);

 private:
  struct Ran {
    ostrel::Status status;
    std::vector<SqlOutcome> outcomes;
  };
  std::deque<Ran> ran_;  // of the lists started and not finished, without Overlaps()
  std::unordered_map<std::string, std::size_t> by_key_;
  std::vector<std::string> texts_;
};

// `v` as a value of a column of type `type`, as Variant::ConvertTo does, and also
// doubles into decimals (their shortest exact text) and whole numbers into
// date-times (seconds since the Unix epoch). Null stays null.
ostrel::Variant ConvertForColumn(const ostrel::Variant& v, ostrel::DataType type);

}  // namespace corvel
