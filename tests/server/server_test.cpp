// ostrel-server end to end: a real server on a loopback port in front of a real
// SQLite file, reached through corvel::Database's remote provider and as raw HTTP.
// Every refusal must say what was wrong and leave the database as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "corvel/wire.h"
#include "server_fixture.h"

namespace ostrel::test {
namespace {

namespace wire = corvel::wire;
using ostrel::Variant;

// Runs `f`, expecting ostrel::Error with `number` and a description holding `says`.
template <typename F>
void ExpectError(F&& f, std::int32_t number, const std::string& says) {
  try {
    f();
    ADD_FAILURE() << "no error; expected: " << says;
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), number) << e.Description();
    EXPECT_NE(e.Description().find(says), std::string::npos) << e.Description();
  }
}

TEST_F(ServerTest, OpensEditsAddsAndDeletesThroughTheServer) {
  StartServer();
  auto db = Remote();
  ostrel::RecordsetPtr rs = db->OpenRecordset("SELECT id, name FROM customers ORDER BY id");
  ASSERT_EQ(rs->RecordCount(), 3);
  EXPECT_EQ(rs->Fields()["name"].Value(), Variant("Ada"));
  rs->Fields()["name"].setValue(Variant("Ada L."));
  rs->Update();
  rs->MoveNext();
  rs->Delete();
  rs->AddNew();
  rs->Fields()["name"].setValue(Variant("Dana"));
  rs->Update();
  rs->setMarshalOptions(ostrel::adMarshalModifiedOnly);
  db->SendBatch(rs, ostrel::adAffectAll);
  rs->UpdateBatch();
  EXPECT_EQ(rs->PendingCount(), 0u);
  EXPECT_EQ(Snapshot(), "1:Ada L.:s1;3:Chen:s3;4:Dana:");
  // The generated key came back into the added row.
  rs->MoveLast();
  EXPECT_EQ(rs->Fields()["id"].Value(), Variant(std::int64_t{4}));
  EXPECT_EQ(Query("SELECT count(*) FROM ostrel_batches"), "1");
}

TEST_F(ServerTest, RequestsWithoutAValidTokenGet401AndNoDetail) {
  StartServer();
  const std::string open = wire::EncodeOpenRequest({"shop", "customers", true});
  for (const std::string& token :
       {std::string(), std::string("wrong"), std::string(kToken) + "x"}) {
    std::string reply = "unset";
    EXPECT_EQ(Post("/v1/open", open, reply, token), 401) << token;
    EXPECT_EQ(reply, "") << token;
    EXPECT_EQ(Post("/nowhere", "", reply, token), 401) << token;
  }
  ExpectError([&] { Remote("shop", "wrong")->OpenRecordset("customers"); },
              ostrel::kErrAccessDenied, "refused the access token");
  // A valid token that the data source does not list is refused like an unknown one.
  ExpectError([&] { Remote("shop", "bob-token")->OpenRecordset("customers"); },
              ostrel::kErrConnection, "no data source 'shop'");
  EXPECT_EQ(server_.Log().find(kToken), std::string::npos);
}

TEST_F(ServerTest, RefusedRecordSourcesChangeNothing) {
  StartServer();
  const std::string before = Snapshot();
  const struct {
    const char* connect;
    const char* source;
    std::int32_t number;
    const char* says;
  } cases[] = {
      {"nosuch", "customers", ostrel::kErrConnection, "no data source 'nosuch'"},
      // Text that is not a query names a table, however it reads.
      {"shop", "DELETE FROM customers", ostrel::kErrProvider, "no such table"},
      {"shop", "ATTACH 'other.db' AS o", ostrel::kErrProvider, "no such table"},
      {"shop", "SELECT 1; DELETE FROM customers", ostrel::kErrInvalidArgument, "single SELECT"},
      {"shop", "WITH x AS (SELECT 1) DELETE FROM customers", ostrel::kErrInvalidArgument,
       "single SELECT"},
      {"listed", "SELECT * FROM customers", ostrel::kErrAccessDenied, "not one of them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ExpectError([&] { Remote(c.connect)->OpenRecordset(c.source); }, c.number, c.says);
  }
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Remote("listed")->OpenRecordset("SELECT id, name FROM customers")->RecordCount(), 3);
}

TEST_F(ServerTest, MalformedAndOversizedBodiesChangeNothing) {
  StartServer();
  const std::string before = Snapshot();
  std::string reply;
  EXPECT_EQ(Post("/v1/batch", "not a batch at all", reply), 400);
  EXPECT_EQ(wire::DecodeError(reply).Number(), ostrel::kErrProtocol);
  std::string cut = wire::EncodeOpenRequest({"shop", "customers", true});
  cut.pop_back();
  EXPECT_EQ(Post("/v1/open", cut, reply), 400);
  EXPECT_NE(wire::DecodeError(reply).Description().find("malformed"), std::string::npos);
  EXPECT_EQ(Post("/v1/batch", std::string(70000, 'x'), reply), 413);

  // Through the provider: a batch larger than max_request_bytes.
  auto db = Remote();
  ostrel::RecordsetPtr rs = db->OpenRecordset("customers");
  rs->Fields()["secret"].setValue(Variant(std::string(70000, 'y')));
  rs->Update();
  ExpectError([&] { db->SendBatch(rs, ostrel::adAffectAll); }, ostrel::kErrInvalidArgument,
              "larger than the data service");
  EXPECT_EQ(rs->PendingCount(), 1u);
  EXPECT_EQ(Snapshot(), before);
}

// A batch head as a client that lies about its record source would send it.
std::string ForgedBatch(const std::string& source, std::vector<wire::BatchColumn> columns) {
  wire::BatchRequest b;
  b.id[0] = 7;
  b.data_source = "shop";
  b.source = source;
  b.columns = columns;
  const std::size_t n = columns.size();
  ostrel::PendingRow row{1, ostrel::RowOp::kUpdate, {}, {}, std::vector<bool>(n, false)};
  row.baseline = {Variant(std::int64_t{1}), Variant("Ada")};
  row.baseline.resize(n, Variant("s1"));
  row.values = row.baseline;
  row.values[n - 1] = Variant("stolen");
  row.changed[n - 1] = true;
  b.rows = {row};
  return wire::EncodeBatchRequest(b, b.rows);
}

TEST_F(ServerTest, ChangesOutsideTheRecordSourceAreRefused) {
  StartServer();
  const std::string before = Snapshot();
  using ostrel::DataType;
  const std::vector<wire::BatchColumn> id_name = {{"id", DataType::kInteger},
                                                  {"name", DataType::kText}};
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"a column the source lacks",
       ForgedBatch(
           "SELECT id, name FROM customers",
           {{"id", DataType::kInteger}, {"name", DataType::kText}, {"secret", DataType::kText}})},
      {"a column renamed", ForgedBatch("SELECT id, name FROM customers",
                                       {{"id", DataType::kInteger}, {"secret", DataType::kText}})},
      {"another table's columns", ForgedBatch("SELECT id, what FROM audit", id_name)},
  };
  for (const auto& c : cases) {
    std::string reply;
    EXPECT_EQ(Post("/v1/batch", c.body, reply), 409) << c.what;
    const ostrel::Error e = wire::DecodeError(reply);
    EXPECT_EQ(e.Number(), ostrel::kErrNotUpdatable) << c.what;
    EXPECT_NE(e.Description().find("changes nothing outside the record source"), std::string::npos)
        << e.Description();
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ServerTest, AResentBatchIsAnsweredFromItsRecordAndAppliedOnce) {
  StartServer();
  Remote()->OpenRecordset("customers");  // the server learns the columns
  wire::BatchRequest b;
  b.id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  b.data_source = "shop";
  b.source = "customers";
  b.columns = {{"id", ostrel::DataType::kInteger},
               {"name", ostrel::DataType::kText},
               {"secret", ostrel::DataType::kText}};
  b.rows = {{100,
             ostrel::RowOp::kInsert,
             {Variant(), Variant("Eve"), Variant("s5")},
             {},
             {false, true, true}}};
  const std::string body = wire::EncodeBatchRequest(b, b.rows);
  std::string first, second;
  ASSERT_EQ(Post("/v1/batch", body, first), 200) << wire::DecodeError(first).Description();
  ASSERT_EQ(Post("/v1/batch", body, second), 200);
  EXPECT_EQ(first, second);
  EXPECT_EQ(Query("SELECT count(*) FROM customers WHERE name = 'Eve'"), "1");
  const wire::BatchReply reply = wire::DecodeBatchReply(second);
  ASSERT_EQ(reply.acks.size(), 1u);
  EXPECT_EQ(reply.acks[0].row_id, 100u);
  EXPECT_EQ(Query("SELECT count(*) FROM ostrel_batches"), "1");

  // Records older than batch_record_days go with the next batch.
  Exec(
      "INSERT INTO ostrel_batches (batch_key, request, outcome, created) "
      "VALUES ('old', 'x', x'00', 0)");
  b.id[0] = 99;
  ASSERT_EQ(Post("/v1/batch", wire::EncodeBatchRequest(b, b.rows), second), 200);
  EXPECT_EQ(Query("SELECT count(*) FROM ostrel_batches WHERE batch_key = 'old'"), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM ostrel_batches"), "2");
}

TEST_F(ServerTest, ServerStoppedInTheMiddleOfABatchAppliesNothingAndLaterExactlyOnce) {
  StartServer();
  auto db = Remote();
  ostrel::RecordsetPtr rs = db->OpenRecordset("customers");
  rs->AddNew();
  rs->Fields()["name"].setValue(Variant("Frank"));
  rs->Update();
  // Hold the write lock so that the server's batch waits inside its transaction.
  Exec("BEGIN IMMEDIATE");
  std::thread send([&] {
    ExpectError([&] { db->SendBatch(rs, ostrel::adAffectAll); }, ostrel::kErrConnection,
                "Cannot reach the data service");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  server_.Kill();
  send.join();
  Exec("COMMIT");
  EXPECT_EQ(Query("SELECT count(*) FROM customers WHERE name = 'Frank'"), "0");
  EXPECT_EQ(rs->PendingCount(), 1u);

  StartServer();
  db->setServer(server_.Url());
  db->SendBatch(rs, ostrel::adAffectAll);
  rs->UpdateBatch();
  EXPECT_EQ(rs->PendingCount(), 0u);
  db->SendBatch(rs, ostrel::adAffectAll);  // nothing left to send
  EXPECT_EQ(Query("SELECT count(*) FROM customers WHERE name = 'Frank'"), "1");
}

TEST_F(ServerTest, ConflictsComeBackAsTheDirectProviderGivesThem) {
  StartServer();
  auto db = Remote();
  ostrel::RecordsetPtr rs = db->OpenRecordset("customers");
  rs->Fields()["name"].setValue(Variant("Ada (client)"));
  rs->Update();
  Exec("UPDATE customers SET name = 'Ada (server)' WHERE id = 1");
  ExpectError([&] { db->SendBatch(rs, ostrel::adAffectAll); }, ostrel::kErrConflict, "1");
  ostrel::RecordsetPtr conflicts;
  db->SendBatchConf(rs, conflicts, ostrel::adAffectAll);
  ASSERT_TRUE(conflicts);
  EXPECT_EQ(conflicts->RecordCount(), 1);
  EXPECT_EQ(rs->PendingCount(), 1u);
  EXPECT_EQ(Query("SELECT name FROM customers WHERE id = 1"), "Ada (server)");
}

TEST_F(ServerTest, ClientsAtOnceEachGetTheirOwnChangesThrough) {
  StartServer();
  constexpr int kClients = 6, kBatches = 4;
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      try {
        auto db = Remote();
        for (int b = 0; b < kBatches; ++b) {
          ostrel::RecordsetPtr rs = db->OpenRecordset("customers");
          rs->AddNew();
          rs->Fields()["name"].setValue(Variant("c" + std::to_string(c) + "b" + std::to_string(b)));
          rs->Update();
          db->SendBatch(rs, ostrel::adAffectAll);
        }
      } catch (const ostrel::Error& e) {
        ++failures;
        ADD_FAILURE() << e.Description();
      }
    });
  }
  for (std::thread& t : clients)
    t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Query("SELECT count(*) FROM customers"), std::to_string(3 + kClients * kBatches));
  EXPECT_EQ(Query("SELECT count(*) FROM ostrel_batches"), std::to_string(kClients * kBatches));
}

TEST_F(ServerTest, NoConnectionStringInRepliesOrLog) {
  StartServer("[source broken]\nconnect = sqlite:" + dir_ +
              "/missing-folder/x.db\ntokens = alice\n");
  try {
    Remote("broken")->OpenRecordset("customers");
    ADD_FAILURE() << "opened a missing file";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Description().find("missing-folder"), std::string::npos) << e.Description();
  }
  Remote()->OpenRecordset("customers");
  const std::string log = server_.Log();
  EXPECT_NE(log.find("/v1/open"), std::string::npos);
  EXPECT_EQ(log.find(db_path_), std::string::npos);
  EXPECT_EQ(log.find("missing-folder"), std::string::npos);
}

TEST_F(ServerTest, ServesHttpsWithAVerifiedCertificate) {
  const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
  const std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
      "-nodes -days 1 -subj /CN=localhost -addext "
      "subjectAltName=DNS:localhost -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_TRUE(server_.Start(dir_, "[server]\nport = 0\ncertificate = " + cert + "\nprivate_key = " +
                                      key + "\n" + Config().substr(Config().find("[token"))))
      << server_.Error();
  auto db = Remote();
  db->setServer("https://localhost:" + std::to_string(server_.Port()));
  // Unknown authority: refused before any request is made, and said so.
  ExpectError([&] { db->OpenRecordset("customers"); }, ostrel::kErrConnection,
              "presented a certificate that was refused (SSL certificate problem: self-signed "
              "certificate)");
  setenv("OSTREL_CA_FILE", cert.c_str(), 1);
  db->setServer(db->Server() + "/");  // a new connection that reads the setting
  EXPECT_EQ(db->OpenRecordset("customers")->RecordCount(), 3);
  unsetenv("OSTREL_CA_FILE");
}

TEST_F(ServerTest, HttpsOffersOnlyForwardSecretCiphers) {
  const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
      "-keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  ASSERT_TRUE(server_.Start(dir_, "[server]\nport = 0\ncertificate = " + cert + "\nprivate_key = " +
                                      key + "\n" + Config().substr(Config().find("[token"))))
      << server_.Error();
  const auto handshake = [&](const std::string& options) {
    const std::string cmd =
        "echo | timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(server_.Port()) +
        " " + options + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  };
  EXPECT_TRUE(handshake("-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256"));
  EXPECT_TRUE(handshake("-tls1_3"));
  EXPECT_FALSE(handshake("-tls1_2 -cipher AES128-GCM-SHA256"));     // RSA key exchange
  EXPECT_FALSE(handshake("-tls1_2 -cipher ECDHE-RSA-AES128-SHA"));  // CBC
  EXPECT_FALSE(handshake("-tls1_1"));
}

// A batch against a listed record source changes only the columns the source
// shows: one naming another column of the same table, or more columns, is refused
// and changes nothing.
TEST_F(ServerTest, ABatchNamingAColumnOutsideAListedSourceIsRefused) {
  StartServer();
  Remote("listed")->OpenRecordset("SELECT id, name FROM customers");
  const std::string before = Snapshot();
  const auto update = [](std::vector<wire::BatchColumn> columns, std::size_t changed) {
    wire::BatchRequest b;
    b.id.fill(3);
    b.data_source = "listed";
    b.source = "SELECT id, name FROM customers";
    b.columns = std::move(columns);
    ostrel::PendingRow row{1, ostrel::RowOp::kUpdate, {}, {}, {}};
    row.baseline = {Variant(std::int64_t{1}), Variant("Ada")};
    row.values = row.baseline;
    row.changed.assign(row.values.size(), false);
    if (b.columns.size() > 2) {
      row.baseline.push_back(Variant("s1"));
      row.values.push_back(Variant("stolen"));
      row.changed.push_back(false);
    }
    row.values[changed] = Variant("stolen");
    row.changed[changed] = true;
    b.rows = {row};
    return wire::EncodeBatchRequest(b, b.rows);
  };
  for (const std::string& body :
       {update({{"id", ostrel::DataType::kInteger}, {"secret", ostrel::DataType::kText}}, 1),
        update({{"id", ostrel::DataType::kInteger},
                {"name", ostrel::DataType::kText},
                {"secret", ostrel::DataType::kText}},
               2)}) {
    std::string reply;
    EXPECT_EQ(Post("/v1/batch", body, reply), 409);
    EXPECT_NE(wire::DecodeError(reply).Description().find("not those of its record source"),
              std::string::npos)
        << wire::DecodeError(reply).Description();
  }
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
}  // namespace ostrel::test
