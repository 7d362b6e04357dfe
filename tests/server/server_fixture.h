// Shared fixture of the ostrel-server tests: a SQLite file in a temporary folder
// with a customers table, a running ostrel-server serving it to the token "alice",
// and helpers to reach it through corvel::Database or as raw HTTP.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "ostrel/database.h"
#include "server_process.h"

namespace ostrel::test {

constexpr const char* kToken = "alice-token-5b1f";

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The configuration the server starts with; `extra` goes at its end.
  std::string Config(const std::string& extra = "") const;
  void StartServer(const std::string& extra = "");

  // A Database on the server's data source `connect`.
  std::unique_ptr<corvel::Database> Remote(const std::string& connect = "shop",
                                           const std::string& token = kToken) const;
  // Runs SQL on the file directly (setup, checks).
  void Exec(const std::string& sql) const;
  // The first column of the first row of `sql`, as text ("" for none).
  std::string Query(const std::string& sql) const;
  // Every row of customers, for checking that nothing changed.
  std::string Snapshot() const {
    return Query("SELECT group_concat(id||':'||name||':'||ifnull(secret, ''), ';') FROM customers");
  }

  // POSTs `body` to `path` with `token`; returns the status and fills `reply`.
  int Post(const std::string& path, const std::string& body, std::string& reply,
           const std::string& token = kToken) const;

  std::string dir_;
  std::string db_path_;
  sqlite3* db_ = nullptr;
  ServerProcess server_;
};

}  // namespace ostrel::test
