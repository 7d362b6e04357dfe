// Navigation, BOF/EOF, positions and bookmarks of the recordset.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recordset_fixture.h"

namespace ostrel {
namespace {

using test::MakePeople;

// Moves the cursor of small recordsets from MakePeople and checks where it lands or which error it
// raises. Loaded rows have the ids 1, 2, 3 and so on in column 0, and Bookmark(n) addresses the
// row with id n, so an id read back through CurrentId tells which row is current. Deleted rows
// drop out of all counting, whether by Move, by AbsolutePosition, which starts at 1, or by the
// grid calls ending in At, which start at 0. CurrentId itself raises an error when no row is
// current, so the tests check for BOF and EOF before using it there.
std::int64_t CurrentId(Recordset& rs) {
  return rs.Value(0).AsInt64();
}

// Returns 0 when the call succeeds, so an expected error that does not come shows up as a plain
// mismatch. Exceptions of other types pass through and fail the test.
template <class F>
std::int32_t ErrorOf(F f) {
  try {
    f();
  } catch (const Error& e) {
    return e.Number();
  }
  return 0;
}

// The expected ids are written out rather than computed from the deleted ones, so the test does
// not repeat the logic it checks.
struct NavCase {
  const char* name;
  int rows;
  std::vector<int> deleted;       // ids deleted after loading
  std::vector<std::int64_t> ids;  // the remaining rows, in order
};

class NavigationTable : public ::testing::TestWithParam<NavCase> {};

TEST_P(NavigationTable, WalksBothWaysAndStopsAtTheEnds) {
  const NavCase& c = GetParam();
  RecordsetPtr rs = MakePeople(c.rows);
  for (int id : c.deleted) {
    // Rows are addressed by bookmark because it stays valid while others are deleted, whereas
    // positions shift with each deletion.
    rs->setBookmark(Bookmark(id));
    rs->Delete();
  }
  const bool empty = c.ids.empty();
  EXPECT_EQ(rs->RecordCount(), static_cast<std::int64_t>(c.ids.size()));
  // Both flags are true together only when no row remains; this is how an empty recordset is told
  // from one standing at an end.
  EXPECT_EQ(rs->Bof() && rs->Eof(), empty);
  if (empty) {
    // AbsolutePosition uses negative values when there is no current row: -1 for no rows, -2 at
    // BOF and -3 at EOF, the last two checked further down.
    EXPECT_EQ(rs->AbsolutePosition(), -1);
    EXPECT_EQ(ErrorOf([&] { rs->MoveFirst(); }), kErrNoCurrentRecord);
    EXPECT_EQ(ErrorOf([&] { rs->MoveLast(); }), kErrNoCurrentRecord);
    EXPECT_EQ(ErrorOf([&] { rs->MoveNext(); }), kErrNoCurrentRecord);
    EXPECT_EQ(ErrorOf([&] { rs->MovePrevious(); }), kErrNoCurrentRecord);
    EXPECT_EQ(ErrorOf([&] { rs->Move(0); }), kErrNoCurrentRecord);
    EXPECT_EQ(ErrorOf([&] { rs->Bookmark(); }), kErrNoCurrentRecord);
    EXPECT_EQ(ErrorOf([&] { rs->Value(0); }), kErrNoCurrentRecord);
    // The walks below start with MoveFirst, which has just been shown to fail here.
    return;
  }
  std::vector<std::int64_t> forward, backward;
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
    EXPECT_FALSE(rs->Bof());
    // Checked before the id is added, so the size is the number of rows already passed and the
    // position is one more.
    EXPECT_EQ(rs->AbsolutePosition(), static_cast<std::int64_t>(forward.size()) + 1);
    forward.push_back(CurrentId(*rs));
  }
  EXPECT_EQ(forward, c.ids);
  EXPECT_EQ(rs->AbsolutePosition(), -3);
  // The step onto EOF succeeds, but another one beyond it is an error and not a silent stay.
  EXPECT_EQ(ErrorOf([&] { rs->MoveNext(); }), kErrNoCurrentRecord);
  EXPECT_EQ(ErrorOf([&] { rs->Bookmark(); }), kErrNoCurrentRecord);
  // The first MovePrevious goes from EOF onto the last row. Inserting at the front turns the
  // backward walk into load order, so the same list serves both directions.
  for (rs->MovePrevious(); !rs->Bof(); rs->MovePrevious())
    backward.insert(backward.begin(), CurrentId(*rs));
  EXPECT_EQ(backward, c.ids);
  EXPECT_EQ(rs->AbsolutePosition(), -2);
  EXPECT_EQ(ErrorOf([&] { rs->MovePrevious(); }), kErrNoCurrentRecord);
  EXPECT_EQ(ErrorOf([&] { rs->Value(1); }), kErrNoCurrentRecord);
  rs->MoveLast();
  EXPECT_EQ(CurrentId(*rs), c.ids.back());
  rs->MoveNext();
  rs->MovePrevious();  // from EOF back onto the last row
  EXPECT_EQ(CurrentId(*rs), c.ids.back());
}

// The "holes" case removes the first, a middle and the last of six rows, so skipping is tested at
// both ends as well as in between.
INSTANTIATE_TEST_SUITE_P(Shapes, NavigationTable,
                         ::testing::Values(NavCase{"empty", 0, {}, {}},
                                           NavCase{"one_row", 1, {}, {1}},
                                           NavCase{"many", 4, {}, {1, 2, 3, 4}},
                                           NavCase{"holes", 6, {1, 3, 6}, {2, 4, 5}},
                                           NavCase{"all_deleted", 3, {1, 2, 3}, {}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Navigation, LoadStandsOnTheFirstRow) {
  RecordsetPtr rs = MakePeople(3);
  EXPECT_FALSE(rs->Bof());
  EXPECT_EQ(CurrentId(*rs), 1);
  EXPECT_EQ(rs->AbsolutePosition(), 1);
}

// Ids start at 1, which leaves 0 and the negative numbers free to mark the ends and the failure.
struct MoveCase {
  std::int64_t from_id;  // 0: BOF, -1: EOF
  std::int64_t n;
  BookmarkEnum start;
  std::int64_t to_id;  // 0: BOF, -1: EOF, -9: fails
};

// Moving 2 from id 1 lands on 4, since the deleted 3 is not counted. Going 7 past the last row
// stops at EOF without an error, but a move that starts at BOF or EOF and does not lead back
// toward the rows fails, even a move by 0.
TEST(Navigation, MoveCountsRemainingRowsFromEachStart) {
  // Ids 1..5 with 3 deleted: 1 2 4 5.
  const std::vector<MoveCase> cases = {
      {1, 2, adBookmarkCurrent, 4},   {4, -1, adBookmarkCurrent, 2},  {2, 0, adBookmarkCurrent, 2},
      {1, -1, adBookmarkCurrent, 0},  {5, 1, adBookmarkCurrent, -1},  {5, 7, adBookmarkCurrent, -1},
      {0, 1, adBookmarkCurrent, 1},   {-1, -1, adBookmarkCurrent, 5}, {0, 0, adBookmarkCurrent, -9},
      {0, -1, adBookmarkCurrent, -9}, {-1, 1, adBookmarkCurrent, -9}, {4, 0, adBookmarkFirst, 1},
      {4, 2, adBookmarkFirst, 4},     {1, -1, adBookmarkLast, 4},     {1, 1, adBookmarkLast, -1},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "from " << c.from_id << " move " << c.n << " start " << c.start);
    // Each case gets its own recordset, so its starting point does not depend on where the
    // previous case ended.
    RecordsetPtr rs = MakePeople(5);
    rs->setBookmark(Bookmark(3));
    rs->Delete();
    if (c.from_id > 0) rs->setBookmark(Bookmark(c.from_id));
    if (c.from_id == 0) {
      rs->MoveFirst();
      rs->MovePrevious();
    }
    if (c.from_id == -1) {
      rs->MoveLast();
      rs->MoveNext();
    }
    if (c.to_id == -9) {
      EXPECT_EQ(ErrorOf([&] { rs->Move(c.n, c.start); }), kErrNoCurrentRecord);
      continue;
    }
    rs->Move(c.n, c.start);
    if (c.to_id == 0) {
      EXPECT_TRUE(rs->Bof());
    } else if (c.to_id == -1) {
      EXPECT_TRUE(rs->Eof());
    } else {
      EXPECT_EQ(CurrentId(*rs), c.to_id);
    }
  }
}

TEST(Navigation, MoveFromABookmarkAndByAbsolutePosition) {
  RecordsetPtr rs = MakePeople(5);
  // Counts from the given bookmark and not from the current row, which is 1: two rows on from 2 is
  // 4.
  rs->Move(2, Bookmark(2));
  EXPECT_EQ(CurrentId(*rs), 4);
  rs->setAbsolutePosition(5);
  EXPECT_EQ(CurrentId(*rs), 5);
  EXPECT_EQ(ErrorOf([&] { rs->setAbsolutePosition(6); }), kErrInvalidArgument);
  EXPECT_EQ(ErrorOf([&] { rs->setAbsolutePosition(0); }), kErrInvalidArgument);
  // Position 6 is one past the end and 0 lies before the first; both are refused and the cursor
  // stays on row 5.
  EXPECT_EQ(CurrentId(*rs), 5);
}

TEST(Bookmarks, OrderFollowsCreationAcrossAddNewAndDelete) {
  RecordsetPtr rs = MakePeople(3);
  const Bookmark first = rs->Bookmark();
  rs->MoveLast();
  const Bookmark last_loaded = rs->Bookmark();
  rs->AddNew();
  // The new row has its bookmark before Update, and Update does not change its place in the order.
  const Bookmark added = rs->Bookmark();
  rs->Update();
  EXPECT_GT(added, last_loaded);
  EXPECT_GT(added, first);
  // Deleting an older row leaves the order of the others.
  rs->setBookmark(last_loaded);
  rs->Delete();
  // This second row is left without an Update; the MoveLast below still finds it in last place
  // under the same bookmark.
  rs->AddNew();
  const Bookmark added_after_delete = rs->Bookmark();
  EXPECT_GT(added_after_delete, added);
  // Every added row goes last in navigation order.
  rs->MoveLast();
  EXPECT_EQ(rs->Bookmark(), added_after_delete);
  // Empty is lowest and equal to no row; null cannot be compared.
  EXPECT_LT(Bookmark(), first);
  EXPECT_FALSE(Bookmark() == first);
  // The cast to void only discards the result; the error comes from the comparison, with the null
  // on either side.
  EXPECT_EQ(ErrorOf([&] { (void)(Bookmark::MakeNull() == first); }), kErrNullBookmark);
  EXPECT_EQ(ErrorOf([&] { (void)(first < Bookmark::MakeNull()); }), kErrNullBookmark);
}

TEST(Bookmarks, ADeletedRowsBookmarkNoLongerPositions) {
  RecordsetPtr rs = MakePeople(3);
  rs->setBookmark(Bookmark(2));
  const Bookmark gone = rs->Bookmark();
  rs->Delete();
  EXPECT_EQ(CurrentId(*rs), 3);  // the next remaining row
  // A row that once existed gives kErrNoCurrentRecord, while an id that was not handed out and an
  // empty bookmark give kErrInvalidArgument. In all three cases the cursor stays on row 3.
  EXPECT_EQ(ErrorOf([&] { rs->setBookmark(gone); }), kErrNoCurrentRecord);
  EXPECT_EQ(ErrorOf([&] { rs->setBookmark(Bookmark(99)); }), kErrInvalidArgument);
  EXPECT_EQ(ErrorOf([&] { rs->setBookmark(Bookmark()); }), kErrInvalidArgument);
  EXPECT_EQ(CurrentId(*rs), 3);
}

// From ids 1, 2, 3: deleting 2 moves to 3, deleting 3 finds nothing after it and goes back to 1,
// and deleting 1 leaves no row at all.
TEST(Bookmarks, DeleteGoesToTheNextRowElseThePreviousElseNowhere) {
  RecordsetPtr rs = MakePeople(3);
  rs->setBookmark(Bookmark(2));
  rs->Delete();
  EXPECT_EQ(CurrentId(*rs), 3);
  rs->Delete();
  EXPECT_EQ(CurrentId(*rs), 1);
  rs->Delete();
  EXPECT_TRUE(rs->Bof() && rs->Eof());
}

TEST(GridAccess, PositionsSkipDeletedRowsAndSeeTheEdit) {
  RecordsetPtr rs = MakePeople(5);
  rs->setBookmark(Bookmark(2));
  rs->Delete();
  rs->setBookmark(Bookmark(4));
  rs->setValue(1, Variant("edited"));
  EXPECT_EQ(rs->RecordCount(), 4);
  // With 2 deleted, the remaining ids 1, 3, 4, 5 stand at indexes 0 to 3. The edited row 4 is
  // therefore index 2 here, but AbsolutePosition 3.
  EXPECT_EQ(rs->BookmarkAt(1), Bookmark(3));
  // The edit has not been completed by Update, yet both the value and the status of the row
  // already show it.
  EXPECT_EQ(rs->ValueAt(2, 1), Variant("edited"));
  EXPECT_EQ(rs->ViewAt(3, 1).s, "n5");
  EXPECT_EQ(rs->StatusAt(2), adRecModified);
  EXPECT_EQ(rs->StatusAt(0), adRecUnmodified);
  EXPECT_EQ(rs->AbsolutePosition(), 3);
  EXPECT_EQ(ErrorOf([&] { rs->BookmarkAt(4); }), kErrInvalidArgument);
  EXPECT_EQ(ErrorOf([&] { rs->ValueAt(-1, 0); }), kErrInvalidArgument);
}

// With no row deleted a grid takes the short path; it still sees a committed
// change, the edit in progress and a new row, and rejects what is out of range.
TEST(GridAccess, ViewsWithNothingDeletedSeeChangesAndEdits) {
  RecordsetPtr rs = MakePeople(4);
  rs->setBookmark(Bookmark(2));
  rs->setValue(1, Variant("committed"));
  rs->Update();
  rs->setBookmark(Bookmark(3));
  rs->setValue(1, Variant("editing"));
  EXPECT_EQ(rs->ViewAt(0, 1).s, "n1");
  EXPECT_EQ(rs->ViewAt(1, 1).s, "committed");
  EXPECT_EQ(rs->ViewAt(2, 1).s, "editing");
  EXPECT_EQ(rs->ViewAt(3, 2).d, 6.0);
  rs->Update();
  rs->AddNew();
  // The added row takes index 4 as soon as AddNew runs, with NULL in a column that has not been
  // set.
  EXPECT_EQ(rs->ViewAt(4, 1).type, DataType::kNull);
  rs->setValue(1, Variant("added"));
  EXPECT_EQ(rs->ViewAt(4, 1).s, "added");
  rs->Update();
  EXPECT_EQ(rs->ViewAt(4, 1).s, "added");
  EXPECT_EQ(rs->ViewAt(2, 1).s, "editing");
  EXPECT_EQ(ErrorOf([&] { rs->ViewAt(5, 0); }), kErrInvalidArgument);
  EXPECT_EQ(ErrorOf([&] { rs->ViewAt(-1, 0); }), kErrInvalidArgument);
  // A column out of range gives a different error from a row out of range, so the caller can tell
  // which index was wrong.
  EXPECT_EQ(ErrorOf([&] { rs->ViewAt(0, 3); }), kErrItemNotFound);
}

}  // namespace
}  // namespace ostrel
