// The sandbox of a SQLite connection that runs record sources written by clients
// the process does not trust (ostrel-server's): the connection is defensive (no
// writes to the schema tables, no corrupting pragmas), has the FTS3 tokenizer,
// untrusted schema functions and extension loading off and length limits on, and
// an authorizer lets a statement read tables and views and call the functions of
// an allow-list only. Statements the provider writes itself (metadata, batches)
// run in a Trusted scope, where the authorizer lets everything through; anything
// prepared outside one, a re-preparation of the record source included, is
// checked.
#pragma once

#include <set>
#include <string>

#include "ostrel/error.h"

struct sqlite3;

namespace corvel {

class SqliteSandbox {
 public:
  // The longest text or blob one value may have on a sandboxed connection, and
  // the longest statement.
  static constexpr int kMaxValueBytes = 32 << 20;
  static constexpr int kMaxSqlBytes = 1 << 20;

  // Sets `db` up as above; the sandbox must outlive the connection's statements.
  explicit SqliteSandbox(sqlite3* db);
  SqliteSandbox(const SqliteSandbox&) = delete;
  SqliteSandbox& operator=(const SqliteSandbox&) = delete;

  // While one lives, the provider's own statements are prepared unchecked.
  class Trusted {
   public:
    explicit Trusted(SqliteSandbox* sandbox) : sandbox_(sandbox) {
      if (sandbox_) ++sandbox_->trusted_;
    }
    ~Trusted() {
      if (sandbox_) --sandbox_->trusted_;
    }
    Trusted(const Trusted&) = delete;
    Trusted& operator=(const Trusted&) = delete;

   private:
    SqliteSandbox* sandbox_;
  };

  // Starts checking one record source: forgets what the last one read.
  void Begin();
  // `e`, or the sandbox's refusal when the authorizer refused the statement.
  ostrel::Error Explain(const ostrel::Error& e) const;
  // The names that tables were read through since Begin (views and common table
  // expressions), each with the table it read.
  const std::set<std::pair<std::string, std::string>>& ReadThrough() const { return read_through_; }

 private:
  static int Authorize(void* self, int action, const char* a1, const char* a2, const char* db,
                       const char* inner);
  int Check(int action, const char* a1, const char* a2, const char* inner);
  // `statement`: the kind of statement is refused, not something it uses.
  int Deny(std::string what, bool statement);

  int trusted_ = 0;
  std::string refused_;
  bool statement_refused_ = false;
  std::set<std::pair<std::string, std::string>> read_through_;  // (view, table)
};

}  // namespace corvel
