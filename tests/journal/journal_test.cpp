// The change journal's file and what it gives back: sessions and leftovers, the
// folder and file permissions, several journals open on one file, files that cannot be read
// back, the rows of a batch in doubt once it applied, and the name it is kept under.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "journal_test_support.h"
#include "ostrel/connection_identity.h"

namespace ostrel::test {
namespace {

// The tests drive real journals on files in temporary folders: rows go in through Write,
// destroying the pointer closes the journal, and a later Open of the same folder shows in
// Leftover() what stayed behind. The scopes and resets therefore matter, because rows of a journal
// that is still open are not handed to another. Rows are compared as text keyed by row id, so
// their order plays no part. The last two tests need no file: they check how held rows are rebased
// after a batch applied, and how the file name is formed.
constexpr char kFile[] = "items.journal";

// Each call makes a separate journal on the same file name. A result that is not stored closes
// again at the end of its statement, which the tests use for a quick look at the leftovers.
std::unique_ptr<ChangeJournal> Open(const std::filesystem::path& folder,
                                    std::vector<ColumnInfo> columns = ItemColumns()) {
  return OpenChangeJournal(folder.string(), kFile, columns);
}

// The mask drops the file type bits, so the result compares directly with an octal mode such as
// 0600. If stat fails, the zeroed struct gives 0 and the caller's comparison fails as well.
mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(ChangeJournal, WhatASessionLeavesComesBackOnceUntilRestoredOrDiscarded) {
  TempDir dir;
  // Neither of these two levels exists yet, so the journal has to make both.
  const std::filesystem::path folder = dir.Path() / "state" / "ostrel";
  const PendingRow edit = Row(2, RowOp::kUpdate, {2, "B", 2}, {2, "b", 2});
  const PendingRow added = Row(4, RowOp::kInsert, {Variant::MakeNull(), "new", 7});
  const PendingRow gone = Row(1, RowOp::kDelete, {1, "a", 1}, {1, "a", 1});
  {
    auto journal = Open(folder);
    EXPECT_TRUE(journal->Leftover().Empty());
    JournalWrite w;
    w.put = {edit, added, gone};
    journal->Write(w);
    // This write builds on the first: row 1 goes, while rows 2 and 4 stay although it does not put
    // them again. The batch in doubt carries its own copies of rows 2 and 4, so they come back in
    // both lists.
    JournalWrite later;
    later.removed = {1};
    later.set_in_doubt = true;
    later.in_doubt = {"00112233445566778899aabbccddeeff", {edit, added}};
    journal->Write(later);
  }  // closed with changes kept, as after a crash
  {
    auto journal = Open(folder);
    const JournalLeftover& left = journal->Leftover();
    ASSERT_EQ(left.sessions.size(), 1u);
    EXPECT_EQ(Rows(left.sessions[0].rows), Rows({edit, added}));
    ASSERT_EQ(left.sessions[0].in_doubt.size(), 1u);
    EXPECT_EQ(left.sessions[0].in_doubt[0].batch_id, "00112233445566778899aabbccddeeff");
    EXPECT_EQ(Rows(left.sessions[0].in_doubt[0].rows), Rows({edit, added}));
    EXPECT_GT(left.saved_at, 0);
    // This session's own rows use the same row ids without touching the leftover.
    JournalWrite own;
    // Row id 2 is also in the leftover. Ids are only distinct within a session, so this must add a
    // row and not replace the older one.
    own.put = {Row(2, RowOp::kUpdate, {2, "mine", 2}, {2, "b", 2})};
    journal->Write(own);
  }
  {
    auto journal = Open(folder);
    EXPECT_EQ(journal->Leftover().sessions.size(), 2u) << "both sessions' rows are left";
    // Rows 2 and 4 of the first session plus row 2 of the second make 3. The two rows of the batch
    // in doubt are not counted.
    EXPECT_EQ(journal->Leftover().RowCount(), 3u);
    JournalWrite discard;
    discard.drop_leftover = true;
    journal->Write(discard);
    EXPECT_TRUE(journal->Leftover().Empty());
  }
  EXPECT_FALSE(std::filesystem::exists(folder / kFile)) << "an empty journal is removed on close";
  auto journal = Open(folder);
  EXPECT_TRUE(journal->Leftover().Empty());
  EXPECT_FALSE(std::filesystem::exists(folder / kFile)) << "made by the first write, not the open";
}

TEST(ChangeJournal, IsPrivateToItsUserAndRefusesFoldersOthersMayEnter) {
  TempDir dir;
  const std::filesystem::path folder = dir.Path() / "made";
  {
    auto journal = Open(folder);
    JournalWrite w;
    w.put = {Row(1, RowOp::kUpdate, {1, "secret", 1}, {1, "a", 1})};
    journal->Write(w);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder / kFile), 0600u);
    // Checked while the journal is open, since SQLite normally removes the write-ahead log when
    // the last connection closes. The log holds row values too, so it needs the same mode as the
    // main file.
    EXPECT_EQ(ModeOf(folder / (std::string(kFile) + "-wal")), 0600u);
  }
  const std::filesystem::path open_folder = dir.Path() / "shared";
  // The mode given by create_directory depends on the umask, so chmod sets exactly 0755.
  std::filesystem::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0755);
  try {
    Open(open_folder);
    FAIL() << "a folder others may enter was taken";
  } catch (const Error& e) {
    EXPECT_NE(e.Description().find("chmod 700"), std::string::npos) << e.Description();
  }
  ::chmod((folder / kFile).c_str(), 0644);
  // The folder still has mode 0700, so only the file's own mode can cause this refusal. The file
  // outlived its journal because its row was never removed.
  EXPECT_THROW(Open(folder), Error) << "a journal others may read was taken";
}

JournalWrite Put(std::vector<PendingRow> rows) {
  JournalWrite w;
  w.put = std::move(rows);
  return w;
}

// Two bars on one record source, in one process or in two: each writes a session
// of its own, and what a closed or killed one left goes to exactly one later open.
TEST(ChangeJournal, SeveralOpenOnOneFileEachKeepOwnSessionAndLeftoversGoToOneOnly) {
  TempDir dir;
  const PendingRow a = Row(1, RowOp::kUpdate, {1, "a1", 1}, {1, "a", 1});
  const PendingRow b = Row(2, RowOp::kUpdate, {2, "b1", 2}, {2, "b", 2});
  const PendingRow c = Row(3, RowOp::kInsert, {Variant::MakeNull(), "c", 3});
  auto first = Open(dir.Path());
  first->Write(Put({a}));
  auto second = Open(dir.Path());
  EXPECT_TRUE(second->Leftover().Empty()) << "an open journal's rows are not a leftover";
  EXPECT_TRUE(second->Leftover().problem.empty()) << second->Leftover().problem;
  second->Write(Put({b}));
  // The same row id within one session replaces the earlier value, so a2 takes the place of a1 and
  // the baseline stays a.
  first->Write(Put({Row(1, RowOp::kUpdate, {1, "a2", 1}, {1, "a", 1})}));
  first.reset();  // closed with its change unsent
  auto third = Open(dir.Path());
  ASSERT_EQ(third->Leftover().sessions.size(), 1u);
  EXPECT_EQ(Text(third->Leftover().sessions[0].rows.at(0)), "1 update [1,a2,1,] from [1,a,1,]");
  EXPECT_TRUE(Open(dir.Path())->Leftover().Empty()) << "handed to one journal only";

  // Another process opens the file, writes and is killed.
  int ready[2];
  // The child writes one byte once its row is in the journal, and the parent blocks on the read,
  // so the checks below need no sleep.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto journal = Open(dir.Path());
    journal->Write(Put({c}));
    const char done = journal->Leftover().Empty() ? 'y' : 'n';
    // _exit runs no destructors, so the child never closes its forked copies of the parent's
    // journals, nor does it run on into the remaining tests. The pause keeps its own journal open
    // until the kill.
    if (::write(ready[1], &done, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  char done = 0;
  ASSERT_EQ(::read(ready[0], &done, 1), 1);
  EXPECT_EQ(done, 'y') << "the other process was handed a leftover already held here";
  EXPECT_TRUE(Open(dir.Path())->Leftover().Empty()) << "a live process's rows are not a leftover";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // Opened only after waitpid, when the child is certainly gone. Only c comes back, because the
  // second journal is still open and keeps b.
  auto fourth = Open(dir.Path());
  ASSERT_EQ(fourth->Leftover().RowCount(), 1u) << "the killed process's row comes back";
  EXPECT_EQ(Rows(fourth->Leftover().sessions[0].rows), Rows({c}));

  // The third restores what it holds; the fourth discards; nothing comes back twice.
  JournalWrite restore = Put({Row(1, RowOp::kUpdate, {1, "a2", 1}, {1, "a", 1})});
  // One write both stores the row in the third's own session and drops the leftover it came from.
  restore.drop_leftover = true;
  third->Write(restore);
  JournalWrite discard;
  discard.drop_leftover = true;
  fourth->Write(discard);
  // All three must be closed before the last open, or their sessions would still count as live.
  // The third leaves a2, the second leaves b and the fourth nothing.
  third.reset();
  second.reset();
  fourth.reset();
  auto last = Open(dir.Path());
  std::vector<PendingRow> back;
  for (const JournalSession& session : last->Leftover().sessions)
    back.insert(back.end(), session.rows.begin(), session.rows.end());
  EXPECT_EQ(Rows(back), Rows({Row(1, RowOp::kUpdate, {1, "a2", 1}, {1, "a", 1}), b}))
      << "the restored row once, and the second's own row";
}

TEST(ChangeJournal, AFileThatCannotBeReadBackIsMovedAsideAndNothingOfItComesBack) {
  const auto aside_count = [](const std::filesystem::path& folder) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      n += e.path().filename().string().find(".unreadable-") != std::string::npos;
    return n;
  };
  TempDir dir;
  {  // written for other columns
    auto journal = Open(dir.Path());
    JournalWrite w;
    w.put = {Row(1, RowOp::kUpdate, {1, "x", 1}, {1, "a", 1})};
    journal->Write(w);
  }
  std::vector<ColumnInfo> other = ItemColumns();
  // Without qty the columns no longer match those the file was written for.
  other.pop_back();
  {
    auto journal = Open(dir.Path(), other);
    EXPECT_TRUE(journal->Leftover().Empty());
    EXPECT_NE(journal->Leftover().problem.find("other columns"), std::string::npos)
        << journal->Leftover().problem;
  }
  EXPECT_EQ(aside_count(dir.Path()), 1);
  {  // not a database at all
    // The temporary stream is closed at the end of this statement, before the open. The chmod
    // after it matters: a file others may read is refused with an error, which would hide the case
    // meant here.
    std::ofstream(dir.Path() / kFile, std::ios::trunc) << std::string(9000, 'x');
    ::chmod((dir.Path() / kFile).c_str(), 0600);
    auto journal = Open(dir.Path());
    EXPECT_TRUE(journal->Leftover().Empty());
    EXPECT_FALSE(journal->Leftover().problem.empty());
    JournalWrite w;
    w.put = {Row(1, RowOp::kUpdate, {1, "y", 1}, {1, "a", 1})};
    journal->Write(w);  // a fresh journal is begun
  }
  EXPECT_GE(aside_count(dir.Path()), 2);
}

// What the journal held for rows of a batch that turned out to have applied.
TEST(ChangeJournal, RowsOfABatchThatAppliedAreRebasedOnWhatWasSent) {
  const Variant null = Variant::MakeNull();
  // held is what the journal has now, sent is the batch as it went out, and acks gives column
  // values the server assigned, by row id: {5, {{0, 9}}} sets column 0 of row 5 to 9.
  struct Case {
    const char* what;
    std::vector<PendingRow> held, sent;
    std::vector<RowAck> acks;
    std::vector<PendingRow> want;
  };
  const PendingRow update = Row(2, RowOp::kUpdate, {2, "B", 2}, {2, "b", 2});
  const PendingRow insert = Row(5, RowOp::kInsert, {null, "n", 1});
  const PendingRow remove = Row(1, RowOp::kDelete, {1, "a", 1}, {1, "a", 1});
  // The sent values become the new baseline. With b to B sent and b to C held, B to C is left. For
  // the insert, the ack turns the NULL id into 9, so a held quantity of 3 against a sent 1 becomes
  // an update from {9, n, 1} to {9, n, 3}. A sent row that is no longer held was taken back, which
  // yields the opposite change.
  const std::vector<Case> cases = {
      {"unchanged since: nothing left",
       {update, insert, remove},
       {update, insert, remove},
       {{5, {{0, Variant(9)}}}},
       {}},
      {"edited since: only the later edit is left",
       {Row(2, RowOp::kUpdate, {2, "C", 2}, {2, "b", 2})},
       {update},
       {},
       {Row(2, RowOp::kUpdate, {2, "C", 2}, {2, "B", 2})}},
      {"a new row edited since becomes an update of the row the server made",
       {Row(5, RowOp::kInsert, {null, "n", 3})},
       {insert},
       {{5, {{0, Variant(9)}}}},
       {Row(5, RowOp::kUpdate, {9, "n", 3}, {9, "n", 1})}},
      {"taken back since: the server is put back",
       {},
       {update},
       {},
       {Row(2, RowOp::kUpdate, {2, "b", 2}, {2, "B", 2})}},
      {"a new row dropped since is deleted",
       {},
       {insert},
       {{5, {{0, Variant(9)}}}},
       {Row(5, RowOp::kDelete, {9, "n", 1}, {9, "n", 1})}},
      {"a delete undone since comes back as new",
       {},
       {remove},
       {},
       {Row(1, RowOp::kInsert, {1, "a", 1})}},
      {"rows not in the batch stay as they are",
       {update, Row(7, RowOp::kInsert, {null, "z", 0})},
       {update},
       {},
       {Row(7, RowOp::kInsert, {null, "z", 0})}},
  };
  for (const Case& c : cases) {
    // RebaseOnSent changes the rows in place, so it works on a copy of the constant case.
    std::vector<PendingRow> rows = c.held;
    RebaseOnSent(rows, c.sent, c.acks);
    EXPECT_EQ(Rows(rows), Rows(c.want)) << c.what;
  }
}

TEST(ChangeJournal, IsNamedByAHashOfTheConnectionWithoutItsPassword) {
  using corvel::ConnectionIdentity;
  const std::string a = ConnectionIdentity("", "host=db dbname=shop user=u password=one");
  // The order of the keys, the extra space and the password must make no difference, and the URL
  // form below must give the same identity too.
  EXPECT_EQ(a, ConnectionIdentity("", "password=two  dbname=shop host=db user=u"));
  EXPECT_EQ(a, ConnectionIdentity("", "postgresql://u:three@db/shop"));
  EXPECT_EQ(a.find("one"), std::string::npos);
  EXPECT_NE(a, ConnectionIdentity("", "host=db dbname=other user=u"));
  EXPECT_EQ(ConnectionIdentity("", "sqlite:/tmp/x/../items.db"),
            ConnectionIdentity("", "/tmp/items.db"));
  // The same source name on two servers must not share a journal.
  EXPECT_NE(ConnectionIdentity("http://a:8470", "items"), ConnectionIdentity("http://b", "items"));
  const std::string name = JournalFileName(a, "items");
  EXPECT_EQ(name.size(), 64u + 8u);
  EXPECT_EQ(name.find("shop"), std::string::npos);
  // The record source is part of the name, so two sources on one connection get separate files.
  EXPECT_NE(name, JournalFileName(a, "SELECT * FROM items"));
}

}  // namespace
}  // namespace ostrel::test
