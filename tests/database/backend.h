// The databases the corvel::Database suite runs against. Each backend gives a
// fresh, empty place for one test (an SQLite file in a temporary folder, a schema
// of its own in the test PostgreSQL cluster), the Server/Connect that reach it,
// direct SQL access for setting up and checking, and the few DDL words that differ.
//
// Adding a backend (e.g. the remote data service): implement Backend in a file of
// its own and add it to AllBackends() in backends.cpp; every parameterised test
// then runs against it too.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::test {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string Server() const { return {}; }
  virtual std::string Connect() const = 0;
  // Runs statements directly on the database, outside corvel::Database.
  virtual void Exec(const std::string& sql) = 0;
  // The first column of the first row as text ("NULL" for null, "" for no row).
  virtual std::string Query(const std::string& sql) = 0;
  // DDL: an integer primary key the database fills in, and the binary type.
  virtual std::string AutoKey() const = 0;
  virtual std::string BlobType() const = 0;
};

struct BackendSpec {
  std::string name;
  std::function<std::unique_ptr<Backend>()> make;
};

// Every backend; SqlBackends() only those that corvel's SQL providers serve directly.
std::vector<BackendSpec> AllBackends();
std::vector<BackendSpec> SqlBackends();

std::unique_ptr<Backend> MakeSqliteBackend();
std::unique_ptr<Backend> MakePostgresBackend();
// Each direct backend behind a real ostrel-server (remote_backend.cpp).
std::unique_ptr<Backend> MakeRemoteSqliteBackend();
std::unique_ptr<Backend> MakeRemotePostgresBackend();

// The test cluster's libpq connection string (see tests/support), read once.
std::string PostgresConninfo();

}  // namespace ostrel::test
