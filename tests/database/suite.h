// The fixture of the corvel::Database suite: one backend per test parameter, a
// Database connected to it, and small helpers to find and edit rows.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "backend.h"
#include "ostrel/database.h"
#include "ostrel/recordset.h"

namespace ostrel::test {

class DatabaseSuite : public ::testing::TestWithParam<BackendSpec> {
 protected:
  void SetUp() override { backend_ = GetParam().make(); }

  Backend& backend() { return *backend_; }
  std::unique_ptr<corvel::Database> NewDatabase(bool fetch_metadata = true) {
    auto db = std::make_unique<corvel::Database>();
    db->setServer(backend_->Server());
    db->setConnect(backend_->Connect());
    db->setFetchMetaData(fetch_metadata);
    return db;
  }
  corvel::Database& db() {
    if (!db_) db_ = NewDatabase();
    return *db_;
  }
  ostrel::RecordsetPtr Open(const std::string& source) { return db().OpenRecordset(source); }

  // items: id (generated key), name, qty (CHECK qty >= 0), note, status (default 'new').
  void CreateItems() {
    backend_->Exec("CREATE TABLE items (id " + backend_->AutoKey() +
                   ", name TEXT NOT NULL, qty INTEGER CHECK (qty >= 0), note TEXT, "
                   "status TEXT DEFAULT 'new')");
    backend_->Exec(
        "INSERT INTO items (name, qty, note) VALUES ('apple', 3, NULL), ('pear', 5, 'ripe'), "
        "('fig', 1, NULL)");
  }

  // Positions `rs` on the row whose `column` equals `value`.
  static void Seek(ostrel::Recordset& rs, const std::string& column, const ostrel::Variant& value) {
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext())
      if (rs.Fields()[column].Value() == value) return;
    FAIL() << "no row with " << column << " = " << value.ToText();
  }
  static void Set(ostrel::Recordset& rs, const std::string& column, const ostrel::Variant& v) {
    rs.Fields()[column].setValue(v);
  }

 private:
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<corvel::Database> db_;
};

inline void PrintTo(const BackendSpec& backend, std::ostream* os) {
  *os << backend.name;
}

inline std::string BackendName(const ::testing::TestParamInfo<BackendSpec>& info) {
  return info.param.name;
}

}  // namespace ostrel::test

#define OSTREL_DATABASE_SUITE(suite)                                                          \
  INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::ValuesIn(ostrel::test::AllBackends()), \
                           ostrel::test::BackendName)
