// ostrel-server against hostile clients on SQLite: record sources that reach
// native code, leak the file's path or take gigabytes are refused, changes stay
// inside the rows a listed record source shows, views are no way around that, and
// a request's rows cost the server no more than the request's size allows. After
// each attack the server still serves and the file holds what it held. Secrets
// the server reads from its environment leave it, and it dumps no core.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "corvel/wire.h"
#include "server_fixture.h"

namespace ostrel::test {
namespace {

namespace wire = corvel::wire;
using ostrel::DataType;
using ostrel::Variant;

class HostileTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    Exec(
        "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT, balance INTEGER, open INTEGER);"
        "INSERT INTO accounts VALUES (1, 'Ada', 10, 1), (2, 'Brian', 20, 0), (3, 'Chen', 30, 1);"
        "CREATE VIEW open_accounts AS SELECT id, name, balance FROM accounts WHERE open = 1;"
        "CREATE VIRTUAL TABLE notes USING fts3(body);"
        "INSERT INTO notes VALUES ('pay the rent'), ('call Ada');");
    StartServer("[source bank]\nconnect = sqlite:" + db_path_ +
                "\ntokens = alice\naccess = listed\n"
                "allow = SELECT id, name, balance, open FROM accounts WHERE open = 1\n"
                "allow = open_accounts\n");
  }
  std::string Accounts() const {
    return Query("SELECT group_concat(id||':'||name||':'||balance||':'||open, ';') FROM accounts");
  }

  // A batch of one row for `source` of the data source bank, with the columns its
  // recordset has, as a client that forges its rows would send it.
  std::string Forged(const std::string& source, ostrel::PendingRow row) const {
    ostrel::RecordsetPtr shape = Remote("bank")->OpenRecordset(source);
    wire::BatchRequest b;
    b.id[0] = static_cast<std::uint8_t>(++batches_);
    b.data_source = "bank";
    b.source = source;
    for (const ostrel::ColumnInfo& c : shape->Columns())
      b.columns.push_back({c.name, c.type});
    const std::size_t n = b.columns.size();
    if (row.values.empty()) row.values = row.baseline;
    row.changed.resize(n, false);
    b.rows = {row};
    return wire::EncodeBatchRequest(b, b.rows);
  }

  mutable int batches_ = 0;
};

const std::string kScoped = "SELECT id, name, balance, open FROM accounts WHERE open = 1";

std::vector<Variant> Row(std::int64_t id, const char* name, std::int64_t balance,
                         std::int64_t open) {
  return {Variant(id), Variant(name), Variant(balance), Variant(open)};
}

TEST_F(HostileTest, RecordSourcesThatReachNativeCodeOrTheFilesPathAreRefused) {
  const std::string before = Snapshot();
  const struct {
    const char* source;
    std::int32_t number;
    const char* says;
  } cases[] = {
      {"SELECT fts3_tokenizer('simple')", ostrel::kErrAccessDenied, "function fts3_tokenizer"},
      {"SELECT fts3_tokenizer('simple', X'4141414141414141')", ostrel::kErrAccessDenied,
       "function fts3_tokenizer"},
      {"SELECT load_extension('/tmp/evil')", ostrel::kErrAccessDenied, "function load_extension"},
      {"SELECT * FROM pragma_database_list", ostrel::kErrAccessDenied, "PRAGMA database_list"},
      {"SELECT file FROM pragma_database_list", ostrel::kErrAccessDenied, "PRAGMA"},
      {"SELECT zeroblob(300000000)", ostrel::kErrAccessDenied, "function zeroblob"},
      {"SELECT last_insert_rowid()", ostrel::kErrAccessDenied, "function last_insert_rowid"},
      // One value past the length limit stops before it takes the memory.
      {"SELECT replace(printf('%.*c', 20000000, 'x'), 'x', 'xxxxxxxxxxxxxxxx')",
       ostrel::kErrInvalidArgument, "too big"},
  };
  auto db = Remote();
  for (const auto& c : cases) {
    try {
      db->OpenRecordset(c.source);
      ADD_FAILURE() << "opened " << c.source;
    } catch (const ostrel::Error& e) {
      EXPECT_EQ(e.Number(), c.number) << c.source << ": " << e.Description();
      EXPECT_NE(e.Description().find(c.says), std::string::npos) << e.Description();
      EXPECT_EQ(e.Description().find(db_path_), std::string::npos) << e.Description();
    }
  }
  // The pooled connection still does what record sources may: full-text matching,
  // JSON, common table expressions and functions of the allow-list.
  ostrel::RecordsetPtr rs = db->OpenRecordset(
      "WITH n(k) AS (SELECT 1) SELECT body, upper(body) AS shout, "
      "(SELECT count(*) FROM json_each('[1,2]')) AS two FROM notes, n WHERE notes MATCH 'Ada'");
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(rs->Fields()["shout"].Value(), Variant("CALL ADA"));
  EXPECT_EQ(rs->Fields()["two"].Value(), Variant(std::int64_t{2}));
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
}

TEST_F(HostileTest, AChangeTouchesOnlyRowsTheListedSourceShows) {
  const std::string before = Accounts();
  // Brian's account is closed, so the source does not show it: an update or a
  // delete of it is a conflict with the row gone, whether the client guessed its
  // values or knows them, and the reply hands out none of them.
  for (ostrel::RowOp op : {ostrel::RowOp::kUpdate, ostrel::RowOp::kDelete}) {
    for (const std::vector<Variant>& baseline : {Row(2, "?", 0, 0), Row(2, "Brian", 20, 0)}) {
      ostrel::PendingRow row{7, op, {}, baseline, {}};
      if (op == ostrel::RowOp::kUpdate) {
        row.values = baseline;
        row.values[2] = Variant(std::int64_t{9999});
        row.changed = {false, false, true, false};
      }
      std::string reply;
      ASSERT_EQ(Post("/v1/batch", Forged(kScoped, row), reply), 200);
      const wire::BatchReply r = wire::DecodeBatchReply(reply);
      ASSERT_TRUE(r.conflicts);
      ASSERT_EQ(r.conflicts->RecordCount(), 1);
      EXPECT_EQ(r.conflicts->Fields()["deleted_on_server"].Value(), Variant(true));
      EXPECT_TRUE(r.conflicts->Fields()["balance_server"].Value().IsNull());
      if (baseline[1] == Variant("?")) {
        EXPECT_EQ(reply.find("Brian"), std::string::npos) << "the hidden row's values came back";
      }
    }
  }
  // A new row with a hidden row's key meets the key's constraint; the reply is that
  // failure, not a conflict that shows the row holding the key.
  ostrel::PendingRow taken{9, ostrel::RowOp::kInsert, Row(2, "Mallory", 5, 1), {}, {}};
  taken.changed = {true, true, true, true};
  std::string taken_reply;
  EXPECT_EQ(Post("/v1/batch", Forged(kScoped, taken), taken_reply), 422);
  EXPECT_EQ(wire::DecodeError(taken_reply).Number(), ostrel::kErrConstraint)
      << wire::DecodeError(taken_reply).Description();
  EXPECT_EQ(taken_reply.find("Brian"), std::string::npos) << "the hidden row's values came back";
  EXPECT_EQ(Accounts(), before);
  // Changes that would take a row out of the source, or add one it does not
  // show, are refused with the row named; nothing of their batch is saved.
  auto db = Remote("bank");
  ostrel::RecordsetPtr rs = db->OpenRecordset(kScoped);
  rs->Fields()["balance"].setValue(Variant(std::int64_t{11}));
  rs->Update();
  rs->MoveNext();
  rs->Fields()["open"].setValue(Variant(std::int64_t{0}));
  rs->Update();
  try {
    db->SendBatch(rs, ostrel::adAffectAll);
    ADD_FAILURE() << "closed an account through a source of open ones";
  } catch (const ostrel::Error& e) {
    EXPECT_EQ(e.Number(), ostrel::kErrAccessDenied) << e.Description();
    EXPECT_NE(e.Description().find("id = 3"), std::string::npos) << e.Description();
    EXPECT_NE(e.Description().find("what the record source shows"), std::string::npos);
  }
  ostrel::PendingRow closed{8, ostrel::RowOp::kInsert, Row(9, "Eve", 1, 0), {}, {}};
  closed.changed = {true, true, true, true};
  std::string reply;
  EXPECT_EQ(Post("/v1/batch", Forged(kScoped, closed), reply), 403);
  EXPECT_EQ(wire::DecodeError(reply).Number(), ostrel::kErrAccessDenied);
  EXPECT_EQ(Accounts(), before);
  // Inside the source everything works as before.
  rs->Fields()["open"].setValue(Variant(std::int64_t{1}));
  rs->Update();
  db->SendBatch(rs, ostrel::adAffectAll);
  EXPECT_EQ(Accounts(), "1:Ada:11:1;2:Brian:20:0;3:Chen:30:1");
}

TEST_F(HostileTest, WritesThroughAViewStayInsideItOrAreRefused) {
  // Named as the listed record source, the view is the target: its rows only.
  ostrel::PendingRow hidden{1, ostrel::RowOp::kUpdate, {}, {}, {}};
  hidden.baseline = {Variant(std::int64_t{2}), Variant("Brian"), Variant(std::int64_t{20})};
  hidden.values = hidden.baseline;
  hidden.values[2] = Variant(std::int64_t{0});
  hidden.changed = {false, false, true};
  std::string reply;
  ASSERT_EQ(Post("/v1/batch", Forged("open_accounts", hidden), reply), 200);
  EXPECT_TRUE(wire::DecodeBatchReply(reply).conflicts);
  auto bank = Remote("bank");
  ostrel::RecordsetPtr rs = bank->OpenRecordset("open_accounts");
  rs->Fields()["balance"].setValue(Variant(std::int64_t{12}));
  rs->Update();
  bank->SendBatch(rs, ostrel::adAffectAll);
  EXPECT_EQ(Accounts(), "1:Ada:12:1;2:Brian:20:0;3:Chen:30:1");
  // Read through a view by any other record source, the base table is not written.
  ostrel::RecordsetPtr through = Remote("shop")->OpenRecordset("SELECT * FROM open_accounts");
  EXPECT_NE(through->ReadOnlyReason().find("through view open_accounts"), std::string::npos)
      << through->ReadOnlyReason();
}

TEST_F(HostileTest, BatchRowsAreDecodedOnlyForTheirOwnSourceAndWithinTheirSize) {
  // The head is checked first: a body for columns the source lacks is refused as
  // such before its rows are read, however they are made (here: a change of an
  // unknown kind).
  wire::BatchRequest b;
  b.id[0] = 99;
  b.data_source = "bank";
  b.source = kScoped;
  b.columns = {{"id", DataType::kInteger}, {"secret", DataType::kText}};
  std::string body = wire::EncodeBatchRequest(b, {});
  body.resize(body.size() - wire::kFrameHeaderSize - 1);  // its end frame
  wire::Writer w;
  std::size_t frame = w.BeginFrame(wire::FrameType::kPending);
  w.Varint(1);  // one row: id 1, change 9
  w.Varint(1);
  w.U8(9);
  w.EndFrame(frame);
  frame = w.BeginFrame(wire::FrameType::kEnd);
  w.Varint(1);
  w.EndFrame(frame);
  body += w.Buffer();
  std::string reply;
  EXPECT_EQ(Post("/v1/batch", body, reply), 409);
  EXPECT_EQ(wire::DecodeError(reply).Number(), ostrel::kErrNotUpdatable);
  EXPECT_EQ(Accounts(), "1:Ada:10:1;2:Brian:20:0;3:Chen:30:1");
}

// Secrets the server reads from its environment do not stay where /proc shows
// them (nor pass to children), and the process writes no core dump that would
// hold them.
TEST_F(ServerTest, SecretsFromTheEnvironmentLeaveItAndNoCoreIsDumped) {
  const std::string token = "carol-env-token-77e1";
  const std::string connect = "sqlite:" + db_path_;
  setenv("OSTREL_TEST_CAROL", token.c_str(), 1);
  setenv("OSTREL_TEST_CONNECT", connect.c_str(), 1);
  // Dumps allowed where the server starts, as a shell with `ulimit -c unlimited` has.
  rlimit core_limit{};
  getrlimit(RLIMIT_CORE, &core_limit);
  const rlimit before = core_limit;
  core_limit.rlim_cur = core_limit.rlim_max;
  setrlimit(RLIMIT_CORE, &core_limit);
  StartServer(
      "[token carol]\nenv = OSTREL_TEST_CAROL\n[source envshop]\n"
      "connect_env = OSTREL_TEST_CONNECT\ntokens = carol\n");
  unsetenv("OSTREL_TEST_CAROL");
  unsetenv("OSTREL_TEST_CONNECT");
  setrlimit(RLIMIT_CORE, &before);
  EXPECT_EQ(Remote("envshop", token)->OpenRecordset("customers")->RecordCount(),
            Remote()->OpenRecordset("customers")->RecordCount());
  const std::string proc = "/proc/" + std::to_string(server_.Pid());
  std::ifstream environ_file(proc + "/environ", std::ios::binary);
  const std::string environ_text((std::istreambuf_iterator<char>(environ_file)),
                                 std::istreambuf_iterator<char>());
  EXPECT_FALSE(environ_text.empty());
  EXPECT_EQ(environ_text.find(token), std::string::npos);
  EXPECT_EQ(environ_text.find(db_path_), std::string::npos);
  std::ifstream limits(proc + "/limits");
  std::string line, core;
  while (std::getline(limits, line))
    if (line.rfind("Max core file size", 0) == 0) core = line;
  std::istringstream fields(core.substr(std::string("Max core file size").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0") << core;
}

}  // namespace
}  // namespace ostrel::test
