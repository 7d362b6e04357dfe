// Choosing and reaching a provider: settings come back unchanged, bad settings fail
// with a clear error, an unreachable data service is reported, and no error ever
// shows the password of the connection string.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "backend.h"
#include "ostrel/database.h"
#include "server_process.h"

namespace ostrel::test {
namespace {

std::int32_t OpenFails(const std::string& server, const std::string& connect,
                       const std::string& must_not_show = {}, const std::string& token = {}) {
  corvel::Database db;
  db.setServer(server);
  db.setConnect(connect);
  if (!token.empty()) db.setToken(token);
  try {
    db.OpenRecordset("items");
  } catch (const ostrel::Error& e) {
    EXPECT_FALSE(e.Description().empty());
    if (!must_not_show.empty()) {
      EXPECT_EQ(e.Description().find(must_not_show), std::string::npos) << e.Description();
    }
    return e.Number();
  }
  ADD_FAILURE() << "opened with Server '" << server << "', Connect '" << connect << "'";
  return 0;
}

TEST(ConnectTest, SettingsComeBackUnchanged) {
  corvel::Database db;
  db.setServer(" http://host:81 ");
  db.setConnect("sqlite:/no/such file.db");
  db.setFetchMetaData(true);
  EXPECT_EQ(db.Server(), " http://host:81 ");
  EXPECT_EQ(db.Connect(), "sqlite:/no/such file.db");
  EXPECT_TRUE(db.FetchMetaData());
}

TEST(ConnectTest, BadSettingsFailClearly) {
  EXPECT_EQ(OpenFails("", ""), ostrel::kErrConnection);
  EXPECT_EQ(OpenFails("", "sqlite:/no/such/dir/file.db"), ostrel::kErrConnection);
  EXPECT_EQ(OpenFails("", "/no/such/dir/file.db"), ostrel::kErrConnection);
  // The remote data service: nothing listens on these loopback ports.
  EXPECT_EQ(OpenFails("http://127.0.0.1:9", "sales", "secret-token", "secret-token"),
            ostrel::kErrConnection);
  EXPECT_EQ(OpenFails("127.0.0.1:9", "sales", "", "t"), ostrel::kErrConnection);  // bare name
  EXPECT_EQ(OpenFails("http://127.0.0.1:9", "sales"), ostrel::kErrAccessDenied);  // no token
  EXPECT_EQ(OpenFails("https://user:pw@example.com", "sales", "pw@", "t"),
            ostrel::kErrInvalidArgument);
  EXPECT_EQ(OpenFails("ftp://host", "sales", "", "t"), ostrel::kErrInvalidArgument);
}

TEST(ConnectTest, SendingRefusesNoRecordsetAndUnknownAffectValues) {
  auto backend = MakeSqliteBackend();
  corvel::Database db;
  db.setConnect(backend->Connect());
  ostrel::RecordsetPtr none;
  try {
    db.SendBatch(none, ostrel::adAffectAll);
    ADD_FAILURE();
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrObjectClosed);
  }
  backend->Exec("CREATE TABLE t (id INTEGER PRIMARY KEY)");
  auto rs = db.OpenRecordset("t");
  for (std::int32_t affect : {0, 5, -1}) {
    try {
      db.SendBatch(rs, affect);
      ADD_FAILURE() << affect;
    } catch (const ostrel::Error& e) {
      EXPECT_EQ(e.Number(), ostrel::kErrInvalidArgument);
    }
  }
}

TEST(ConnectTest, PostgresErrorsNeverShowThePassword) {
  const std::string conninfo = PostgresConninfo();
  std::smatch port;
  ASSERT_TRUE(std::regex_search(conninfo, port, std::regex("port=(\\d+)")));
  const std::string base = "host=127.0.0.1 port=" + port[1].str() + " user=ostrel ";
  EXPECT_EQ(OpenFails("", base + "password=WrongSecret4711 dbname=postgres", "WrongSecret4711"),
            ostrel::kErrConnection);
  EXPECT_EQ(
      OpenFails("", "postgresql://ostrel:UriSecret4711@127.0.0.1:" + port[1].str() + "/no_such_db",
                "UriSecret4711"),
      ostrel::kErrConnection);
  EXPECT_EQ(
      OpenFails("", base + "password=Hunter4711 dbname=postgres bogus_option=1", "Hunter4711"),
      ostrel::kErrConnection);
  EXPECT_EQ(OpenFails("", base + "password='Quoted4711 dbname=postgres", "Quoted4711"),
            ostrel::kErrConnection);
}

// libpq's own text spans lines and ends in a question ("... accepting TCP/IP
// connections?"); what the user reads is one line of whole sentences.
TEST(ConnectTest, AnUnreachablePostgresServerReadsAsSentences) {
  corvel::Database db;
  db.setConnect("host=127.0.0.1 port=9 user=ostrel dbname=postgres connect_timeout=5");
  try {
    db.OpenRecordset("items");
    ADD_FAILURE() << "opened a server that is not there";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrConnection);
    const std::string& text = e.Description();
    EXPECT_EQ(text.find_first_of("\n\t"), std::string::npos) << text;
    EXPECT_EQ(text.find("?."), std::string::npos) << text;
    EXPECT_EQ(text.find("  "), std::string::npos) << text;
    EXPECT_NE(text.find("Check Connect"), std::string::npos) << text;
  }
}

TEST(ConnectTest, PostgresConnectionLostIsReopenedOnTheNextCall) {
  auto backend = MakePostgresBackend();
  backend->Exec("CREATE TABLE t (id integer PRIMARY KEY, v text)");
  backend->Exec("INSERT INTO t VALUES (1, 'a')");
  corvel::Database db;
  db.setConnect(backend->Connect() + " application_name=ostrel_revive_test");
  db.setFetchMetaData(true);
  ostrel::RecordsetPtr rs = db.OpenRecordset("t");
  rs->setValue(1, ostrel::Variant("b"));
  rs->Update();
  db.SendBatch(rs, ostrel::adAffectAll);  // prepares its statement
  backend->Query(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
      "WHERE application_name = 'ostrel_revive_test'");
  try {
    db.OpenRecordset("t");
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrConnection) << e.Description();
  }
  rs = db.OpenRecordset("t");
  rs->setValue(1, ostrel::Variant("c"));
  rs->Update();
  db.SendBatch(rs, ostrel::adAffectAll);
  EXPECT_EQ(backend->Query("SELECT v FROM t"), "c");
}

// ostrel-server's pooled PostgreSQL connections cut under it (a database restart,
// an administrator's pg_terminate_backend): the next open and the next batch run on
// new connections, and the client sees no error.
TEST(ConnectTest, ServerReopensItsCutPostgresConnectionsByItself) {
  auto backend = MakePostgresBackend();
  backend->Exec("CREATE TABLE t (id integer PRIMARY KEY, v text)");
  backend->Exec("INSERT INTO t VALUES (1, 'a')");
  char dir[] = "/tmp/ostrel-cut-test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ServerProcess server;
  ASSERT_TRUE(server.Start(dir, "[server]\nport = 0\n[token t]\nsha256 = " + Sha256Hex("cut") +
                                    "\n[source pg]\nconnect = " + backend->Connect() +
                                    " application_name=ostrel_cut_test\ntokens = t\n"
                                    "allow_privileged_role = yes\n"))
      << server.Error();
  corvel::Database db;
  db.setServer(server.Url());
  db.setConnect("pg");
  db.setToken("cut");
  db.setFetchMetaData(true);
  const auto cut = [&] {
    backend->Query(
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
        "WHERE application_name = 'ostrel_cut_test'");
  };
  for (const char* v : {"b", "c"}) {
    ostrel::RecordsetPtr rs = db.OpenRecordset("t");  // after a cut: the open path
    rs->setValue(1, ostrel::Variant(v));
    rs->Update();
    cut();
    db.SendBatch(rs, ostrel::adAffectAll);  // the batch path
    EXPECT_EQ(backend->Query("SELECT v FROM t"), v);
    cut();
  }
  server.Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::test
