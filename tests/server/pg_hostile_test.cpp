// ostrel-server against hostile clients on PostgreSQL, over the test cluster: a
// data source whose role could reach the server's files is refused unless
// configured, a record source's session changes never reach the next client of
// its pooled connection, a listed source scopes the rows a change touches, expired
// records of batches go a few at a time without waiting for other sessions, and a
// table with a stored generated column opens by name. The data sources connect as
// least-privilege roles the test makes (the cluster's own role is a superuser).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "corvel/provider.h"
#include "ostrel/database.h"
#include "server_process.h"

namespace ostrel::test {
namespace {

using ostrel::Variant;

constexpr const char* kToken = "pg-hostile-token";

std::string Conninfo() {
  std::ifstream in(OSTREL_PG_CONNINFO_FILE);
  std::string line;
  std::getline(in, line);
  return line;
}

class PgHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cluster_ = Conninfo();
    ASSERT_FALSE(cluster_.empty()) << "no PostgreSQL test cluster (run through ctest)";
    const std::string n = std::to_string(getpid());
    schema_ = "hostile" + n;
    app_ = "hostile_app" + n;
    files_ = "hostile_files" + n;
    // A database of its own, where the record of batches is the application role's
    // as an administrator would set it up, whatever other tests made elsewhere.
    ClusterExec("CREATE DATABASE " + schema_);
    base_ = cluster_ + " dbname=" + schema_;
    admin_ = PQconnectdb(base_.c_str());
    ASSERT_EQ(PQstatus(admin_), CONNECTION_OK) << PQerrorMessage(admin_);
    Exec("SET client_min_messages = warning; CREATE SCHEMA " + schema_ +
         "; SET search_path = " + schema_ +
         ";"
         "CREATE TABLE people (id serial PRIMARY KEY, name text);"
         "INSERT INTO people (name) VALUES ('Zoë Ñúñez');"
         "CREATE TABLE accounts (id int PRIMARY KEY, name text, balance int, open boolean);"
         "INSERT INTO accounts VALUES (1, 'Ada', 10, true), (2, 'Brian', 20, false);"
         "CREATE TABLE gen (id serial PRIMARY KEY, a int, b int GENERATED ALWAYS AS (a * 2) "
         "STORED);"
         "INSERT INTO gen (a) VALUES (1), (5);"
         "CREATE ROLE " +
         app_ +
         " LOGIN PASSWORD 'app-pw-1';"
         "GRANT USAGE, CREATE ON SCHEMA " +
         schema_ + " TO " + app_ +
         ";"
         "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA " +
         schema_ + " TO " + app_ +
         ";"
         "GRANT USAGE ON ALL SEQUENCES IN SCHEMA " +
         schema_ + " TO " + app_ +
         ";"
         "CREATE SCHEMA ostrel_server AUTHORIZATION " +
         app_ +
         ";"
         "CREATE ROLE " +
         files_ + " LOGIN PASSWORD 'files-pw-1' IN ROLE pg_read_server_files;");
    const std::string path = " options='-c search_path=" + schema_ + "'";
    const std::string app = base_ + " user=" + app_ + " password=app-pw-1" + path;
    char tmpl[] = "/tmp/ostrel-pg-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const std::string config =
        "[server]\nport = 0\nthreads = 1\nstatement_timeout_seconds = 30\n"
        "[token t]\nsha256 = " +
        Sha256Hex(kToken) + "\n[source app]\nconnect = " + app +
        "\ntokens = t\n"
        "[source bank]\nconnect = " +
        app +
        "\ntokens = t\naccess = listed\n"
        "allow = SELECT id, name, balance, open FROM accounts WHERE open\n"
        "[source root]\nconnect = " +
        base_ + path +
        "\ntokens = t\n"
        "[source root_ok]\nconnect = " +
        base_ + path +
        "\ntokens = t\nallow_privileged_role = yes\n"
        "[source files]\nconnect = " +
        base_ + " user=" + files_ + " password=files-pw-1" +
        "\ntokens = t\n"
        "[source down]\nconnect = host=127.0.0.1 port=1 user=nobody_here dbname=gone "
        "connect_timeout=3\ntokens = t\n";
    ASSERT_TRUE(server_.Start(dir_, config)) << server_.Error();
  }
  void TearDown() override {
    server_.Stop();
    if (admin_) PQfinish(admin_);
    if (!schema_.empty()) {
      ClusterExec("DROP DATABASE IF EXISTS " + schema_ + " WITH (FORCE)");
      ClusterExec("DROP ROLE IF EXISTS " + app_);
      ClusterExec("DROP ROLE IF EXISTS " + files_);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Runs `sql` on the cluster's own database (statements that cannot run inside
  // the test's database).
  void ClusterExec(const std::string& sql) {
    PGconn* c = PQconnectdb(cluster_.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r) << " in " << sql;
    PQclear(r);
    PQfinish(c);
  }
  void Exec(const std::string& sql) {
    PGresult* r = PQexec(admin_, sql.c_str());
    EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
        << PQresultErrorMessage(r) << " in " << sql;
    PQclear(r);
  }
  std::string Query(const std::string& sql) {
    PGresult* r = PQexec(admin_, sql.c_str());
    std::string out = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return out;
  }
  std::unique_ptr<corvel::Database> Remote(const std::string& source) const {
    auto db = std::make_unique<corvel::Database>();
    db->setServer(server_.Url());
    db->setConnect(source);
    db->setFetchMetaData(true);
    db->setToken(kToken);
    return db;
  }
  ostrel::Error OpenError(const std::string& source, const std::string& sql) const {
    try {
      Remote(source)->OpenRecordset(sql);
    } catch (const ostrel::Error& e) {
      return e;
    }
    return ostrel::Error(0, "opened " + sql);
  }

  std::string cluster_, base_, schema_, app_, files_, dir_;
  PGconn* admin_ = nullptr;
  ServerProcess server_;
};

TEST_F(PgHostileTest, RolesThatReachTheServersFilesAreRefusedUnlessConfigured) {
  // Said at start, with the reason, for the administrator.
  const std::string log = server_.Log();
  EXPECT_NE(log.find("data source 'root'"), std::string::npos) << log;
  EXPECT_NE(log.find("is a superuser"), std::string::npos) << log;
  EXPECT_NE(log.find("is a member of pg_read_server_files"), std::string::npos) << log;
  EXPECT_NE(log.find("data source 'down'"), std::string::npos) << log;
  EXPECT_EQ(log.find("data source 'app'"), std::string::npos) << log;
  // Clients are told the source cannot be served, and nothing of where or who.
  for (const char* source : {"root", "files", "down"}) {
    const ostrel::Error e = OpenError(source, "SELECT pg_read_file('/etc/hostname')");
    EXPECT_TRUE(e.Number() == ostrel::kErrAccessDenied || e.Number() == ostrel::kErrConnection)
        << source << ": " << e.Description();
    EXPECT_NE(e.Description().find("cannot serve data source"), std::string::npos)
        << e.Description();
    for (const std::string& secret : {std::string("127.0.0.1"), std::string("nobody_here"),
                                      std::string("port"), files_, std::string("user=")})
      EXPECT_EQ(e.Description().find(secret), std::string::npos) << e.Description();
  }
  // Configured explicitly, the superuser source is served, and what a record
  // source makes inside its read-only transaction goes with it.
  const std::string objects = Query("SELECT count(*) FROM pg_largeobject_metadata");
  ostrel::RecordsetPtr rs =
      Remote("root_ok")->OpenRecordset("SELECT lo_import('/etc/hostname') AS oid");
  EXPECT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(Query("SELECT count(*) FROM pg_largeobject_metadata"), objects);
}

TEST_F(PgHostileTest, APooledConnectionComesBackAsTheServerSetItUp) {
  // One worker and one pool: the second client gets the first one's connection.
  ostrel::RecordsetPtr a = Remote("app")->OpenRecordset(
      "SELECT pg_backend_pid() AS pid, set_config('client_encoding', 'LATIN1', false) AS e, "
      "set_config('statement_timeout', '0', false) AS t, pg_try_advisory_lock(4711) AS l");
  ASSERT_EQ(a->RecordCount(), 1);
  EXPECT_EQ(a->Fields()["l"].Value(), Variant(true));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ostrel::RecordsetPtr b = Remote("app")->OpenRecordset(
      "SELECT pg_backend_pid() AS pid, current_setting('client_encoding') AS e, "
      "current_setting('statement_timeout') AS t, (SELECT count(*) FROM pg_locks WHERE "
      "locktype = 'advisory' AND pid = pg_backend_pid()) AS locks, name FROM people");
  ASSERT_EQ(b->RecordCount(), 1);
  EXPECT_EQ(b->Fields()["pid"].Value(), a->Fields()["pid"].Value()) << "not the pooled connection";
  EXPECT_EQ(b->Fields()["e"].Value(), Variant("UTF8"));
  EXPECT_EQ(b->Fields()["t"].Value(), Variant("30s"));
  EXPECT_EQ(b->Fields()["locks"].Value(), Variant(std::int64_t{0}));
  EXPECT_EQ(b->Fields()["name"].Value(), Variant("Zoë Ñúñez"));
}

TEST_F(PgHostileTest, AListedSourceScopesTheRowsAChangeTouches) {
  const std::string source = "SELECT id, name, balance, open FROM accounts WHERE open";
  // Rows sent straight through the remote provider, as a client that forges them:
  // a delete of the closed account, which the source does not show, is a conflict
  // with the row gone and none of its values.
  ostrel::RecordsetPtr shape = Remote("bank")->OpenRecordset(source);
  std::unique_ptr<corvel::Provider> forger =
      corvel::MakeProvider({server_.Url(), "bank", true, kToken});
  const ostrel::PendingRow row{
      5,
      ostrel::RowOp::kDelete,
      {},
      {Variant(std::int64_t{2}), Variant("?"), Variant(std::int64_t{0}), Variant(false)},
      std::vector<bool>(4, false)};
  ostrel::PendingRowViews rows;
  rows.Add(row);
  const ostrel::RecordsetPtr conflicts =
      forger->SendRows({shape->Columns(), shape->ReadOnlyReason(), source, false}, rows, nullptr)
          .Value()
          .conflicts;
  ASSERT_TRUE(conflicts);
  EXPECT_EQ(conflicts->Fields()["deleted_on_server"].Value(), Variant(true));
  EXPECT_TRUE(conflicts->Fields()["name_server"].Value().IsNull());
  // A change that would take a shown row out of the source is refused.
  auto db = Remote("bank");
  ostrel::RecordsetPtr rs = db->OpenRecordset(source);
  rs->Fields()["open"].setValue(Variant(false));
  rs->Update();
  try {
    db->SendBatch(rs, ostrel::adAffectAll);
    ADD_FAILURE() << "closed an account through a source of open ones";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrAccessDenied) << e.Description();
  }
  EXPECT_EQ(
      Query("SELECT string_agg(id || ':' || open, ';' ORDER BY id) FROM " + schema_ + ".accounts"),
      "1:true;2:false");
  // Inside the source the change is saved, and its batch recorded in the schema the
  // least-privilege role was given for that.
  rs->Fields()["open"].setValue(Variant(true));
  rs->Fields()["balance"].setValue(Variant(std::int64_t{11}));
  rs->Update();
  db->SendBatch(rs, ostrel::adAffectAll);
  EXPECT_EQ(Query("SELECT string_agg(id || ':' || balance || ':' || open, ';' ORDER BY id) FROM " +
                  schema_ + ".accounts"),
            "1:11:true;2:20:false");
  EXPECT_EQ(Query("SELECT count(*) FROM ostrel_server.batches"), "1");
  for (const char* record : {"ostrel_server.batches", "SELECT * FROM \"ostrel_server\".batches"}) {
    const ostrel::Error e = OpenError("app", record);
    EXPECT_EQ(e.Number(), ostrel::kErrAccessDenied) << record << ": " << e.Description();
  }
}

// A record made before it was indexed (as the application role made it) gets its
// index with the next batch, and a batch drops at most a hundred expired records,
// passing over those another transaction holds instead of waiting for it.
TEST_F(PgHostileTest, ExpiredRecordsGoAFewAtATimeWithoutWaitingForOthers) {
  Exec("SET ROLE " + app_ +
       "; CREATE TABLE ostrel_server.batches (batch_key TEXT PRIMARY KEY, request TEXT NOT "
       "NULL, outcome BYTEA NOT NULL, created BIGINT NOT NULL); RESET ROLE;"
       "INSERT INTO ostrel_server.batches SELECT 'old' || i, 'x', '\\x00', i "
       "FROM generate_series(1, 150) AS i");
  const auto expired = [&] {
    return Query("SELECT count(*) FROM ostrel_server.batches WHERE batch_key LIKE 'old%'");
  };
  auto db = Remote("app");
  ostrel::RecordsetPtr rs = db->OpenRecordset("people");
  const auto rename = [&](const char* name) {
    rs->Fields()["name"].setValue(Variant(name));
    rs->Update();
    db->SendBatch(rs, ostrel::adAffectAll);
    rs->UpdateBatch();
  };
  // Another session holds the oldest record while the batch runs.
  Exec("BEGIN; SELECT 1 FROM ostrel_server.batches WHERE batch_key = 'old1' FOR UPDATE");
  rename("Ada");
  EXPECT_EQ(expired(), "50");
  Exec("COMMIT");
  EXPECT_EQ(Query("SELECT count(*) FROM pg_indexes WHERE schemaname = 'ostrel_server' AND "
                  "indexname = 'batches_created'"),
            "1");
  rename("Bea");
  EXPECT_EQ(expired(), "0");
  EXPECT_EQ(Query("SELECT name FROM " + schema_ + ".people"), "Bea");
  EXPECT_EQ(Query("SELECT count(*) FROM ostrel_server.batches"), "2");
}

TEST_F(PgHostileTest, TableWithAStoredGeneratedColumnOpensByName) {
  ostrel::RecordsetPtr rs = Remote("app")->OpenRecordset("gen");
  ASSERT_EQ(rs->RecordCount(), 2);
  rs->MoveLast();
  EXPECT_EQ(rs->Fields()["b"].Value(), Variant(std::int64_t{10}));
}

TEST_F(PgHostileTest, AValueLargerThanAClientTakesEndsTheReplyClearly) {
  const ostrel::Error e = OpenError("app", "SELECT repeat('x', 70000000) AS big");
  EXPECT_EQ(e.Number(), ostrel::kErrInvalidArgument) << e.Description();
  EXPECT_NE(e.Description().find("more than a client takes"), std::string::npos) << e.Description();
  EXPECT_EQ(Remote("app")->OpenRecordset("people")->RecordCount(), 1);
}

}  // namespace
}  // namespace ostrel::test
