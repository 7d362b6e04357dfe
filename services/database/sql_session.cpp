// The statement registry of SqlSession; see sql_session.h.
#include "database/sql_session.h"

#include <charconv>

namespace corvel {

// Numbers statement shapes, holds the outcomes of call lists run at once until FinishCalls
// collects them oldest first, and converts values to the type of their column.
std::size_t SqlSession::Statement(const std::string& key,
                                  const std::function<std::string()>& build) {
  // The number offered is the count of texts so far: the first shape gets 0, the second 1, and a
  // known key keeps its own.
  auto [it, added] = by_key_.try_emplace(key, texts_.size());
  if (added) texts_.push_back(build());
  return it->second;
}

void SqlSession::StartCalls(const SqlCalls& calls) {
  Ran ran;
  ran.status = RunCalls(calls, ran.outcomes);
  ran_.push_back(std::move(ran));  // not when RunCalls threw
}

ostrel::Status SqlSession::FinishCalls(std::vector<SqlOutcome>& outcomes) {
  // Needs a list started and not yet finished: front() of an empty deque is undefined.
  Ran ran = std::move(ran_.front());
  ran_.pop_front();
  outcomes = std::move(ran.outcomes);
  return ran.status;
}

ostrel::Variant ConvertForColumn(const ostrel::Variant& v, ostrel::DataType type) {
  using ostrel::DataType;
  if (type == DataType::kDecimal && v.Type() == DataType::kDouble) {
    // Fixed notation can be long: 1e300 takes 301 digits before the point.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v.AsDouble(), std::chars_format::fixed);
    return ostrel::Decimal::Parse(std::string_view(buf, r.ptr - buf));
  }
  if (type == DataType::kDateTime && v.Type() == DataType::kInteger)
    return ostrel::DateTime{v.AsInt64() * 1000000};
  return v.ConvertTo(type);
}

}  // namespace corvel
