// Shared fixture of the ostrel-server tests: see server_fixture.h.
#include "server_fixture.h"

#include <httplib.h>

#include <cstdlib>
#include <filesystem>

namespace ostrel::test {

void ServerTest::SetUp() {
  char tmpl[] = "/tmp/ostrel-server-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  db_path_ = dir_ + "/shop.db";
  ASSERT_EQ(sqlite3_open(db_path_.c_str(), &db_), SQLITE_OK);
  Exec(
      "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, secret TEXT);"
      "INSERT INTO customers (name, secret) VALUES ('Ada', 's1'), ('Brian', 's2'), "
      "('Chen', 's3');"
      "CREATE TABLE audit (id INTEGER PRIMARY KEY, what TEXT);");
}

void ServerTest::TearDown() {
  server_.Stop();
  sqlite3_close(db_);
  std::filesystem::remove_all(dir_);
}

std::string ServerTest::Config(const std::string& extra) const {
  return "# test configuration\n"
         "[server]\n"
         "port = 0\n"
         "threads = 4\n"
         "max_request_bytes = 65536\n"
         "[token alice]\n"
         "sha256 = " +
         Sha256Hex(kToken) +
         "\n"
         "[token bob]\n"
         "sha256 = " +
         Sha256Hex("bob-token") +
         "\n"
         "[source shop]\n"
         "connect = sqlite:" +
         db_path_ +
         "\n"
         "tokens = alice\n"
         "[source listed]\n"
         "connect = sqlite:" +
         db_path_ +
         "\n"
         "tokens = alice, bob\n"
         "access = listed\n"
         "allow = SELECT id, name FROM customers\n" +
         extra;
}

void ServerTest::StartServer(const std::string& extra) {
  ASSERT_TRUE(server_.Start(dir_, Config(extra))) << server_.Error();
}

std::unique_ptr<corvel::Database> ServerTest::Remote(const std::string& connect,
                                                     const std::string& token) const {
  auto db = std::make_unique<corvel::Database>();
  db->setServer(server_.Url());
  db->setConnect(connect);
  db->setFetchMetaData(true);
  db->setToken(token);
  return db;
}

void ServerTest::Exec(const std::string& sql) const {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
}

std::string ServerTest::Query(const std::string& sql) const {
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  return out;
}

int ServerTest::Post(const std::string& path, const std::string& body, std::string& reply,
                     const std::string& token) const {
  httplib::Client client(server_.Url());
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  auto res = client.Post(path.c_str(), headers, body, "application/x-ostrel");
  if (!res) return -1;
  reply = res->body;
  return res->status;
}

}  // namespace ostrel::test
