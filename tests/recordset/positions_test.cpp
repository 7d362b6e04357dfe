// Positions among the visible rows once rows are hidden: the index of hidden rows
// against a plain vector of flags across word boundaries, the set of pending rows
// against an ordered set, and a recordset with scattered deletes, undone deletes
// and new rows read by position in order, out of order and cell by cell as a grid
// reads it; the rows a grid shows (deletes not yet sent among them) against a
// plain list through deletes, acknowledgements, dropped new rows and a cancelled
// batch.
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/hidden_rows.h"
#include "ostrel/recordset_internal.h"
#include "ostrel/row_set.h"
#include "ostrel/shown_rows.h"
#include "recordset_fixture.h"

namespace ostrel {
namespace {

std::vector<std::size_t> VisibleRows(const std::vector<bool>& hidden) {
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < hidden.size(); ++r)
    if (!hidden[r]) rows.push_back(r);
  return rows;
}

TEST(HiddenRows, RankAndSelectAgreeWithAPlainListAcrossWords) {
  for (std::size_t start : {0u, 1u, 63u, 64u, 65u, 200u, 1000u}) {
    std::mt19937 rng(static_cast<unsigned>(start) + 7);
    HiddenRows index;
    index.Reset(start);
    std::vector<bool> hidden(start, false);
    for (int step = 0; step < 400; ++step) {
      if (rng() % 8 == 0) {
        const std::size_t grown = hidden.size() + rng() % 70;
        index.Grow(grown);
        hidden.resize(grown, false);
      } else if (!hidden.empty()) {
        const std::size_t row = rng() % hidden.size();
        const bool hide = rng() % 3 != 0;
        index.Set(row, hide);
        hidden[row] = hide;
      }
      const std::vector<std::size_t> visible = VisibleRows(hidden);
      ASSERT_EQ(index.Hidden(), hidden.size() - visible.size()) << start << " step " << step;
      for (std::size_t rank = 0; rank < visible.size(); ++rank) {
        ASSERT_EQ(index.Select(rank), visible[rank]) << start << " step " << step;
        ASSERT_EQ(index.Rank(visible[rank]), rank) << start << " step " << step;
      }
    }
  }
}

// The set of pending rows: adds, removes and lookups against an ordered set, rows
// walked in order across empty words, runs of empty words and up to the last row.
TEST(RowSet, AgreesWithAnOrderedSet) {
  std::mt19937 rng(5);
  RowSet rows;
  std::set<std::size_t> expected;
  EXPECT_EQ(rows.begin(), rows.end());
  for (int step = 0; step < 3000; ++step) {
    // Clusters in words far apart (4,096 rows share a word of the second bitmap).
    const std::size_t kStarts[] = {0, 64 * 20, 4096 * 2 + 100, 4096 * 5 - 70};
    const std::size_t row = step % 500 == 499 ? 4096 * 7 - 1 : kStarts[rng() % 4] + rng() % 140;
    if (rng() % 3 != 0) {
      ASSERT_EQ(rows.insert(row), expected.insert(row).second) << "step " << step;
    } else {
      ASSERT_EQ(rows.erase(row), expected.erase(row)) << "step " << step;
    }
    ASSERT_EQ(rows.count(row), expected.count(row)) << "step " << step;
    ASSERT_EQ(rows.count(4096 * 8), 0u);
    ASSERT_EQ(rows.size(), expected.size()) << "step " << step;
    if (step % 50 == 0) {
      ASSERT_EQ(std::vector<std::size_t>(rows.begin(), rows.end()),
                std::vector<std::size_t>(expected.begin(), expected.end()))
          << "step " << step;
    }
  }
  for (std::size_t row : std::vector<std::size_t>(expected.begin(), expected.end()))
    rows.erase(row);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(rows.begin(), rows.end());
}

// The ids a grid should show, read through ViewAt, and checked against BookmarkAt,
// ValueAt and AbsolutePosition.
void ExpectPositions(Recordset& rs, const std::vector<std::int64_t>& ids, const std::string& when) {
  ASSERT_EQ(rs.RecordCount(), static_cast<std::int64_t>(ids.size())) << when;
  for (std::size_t p = 0; p < ids.size(); ++p) {
    const auto pos = static_cast<std::int64_t>(p);
    ASSERT_EQ(rs.ViewAt(pos, 0).i, ids[p]) << when << " position " << p;
    ASSERT_EQ(rs.ViewAt(pos, 1).s, "n" + std::to_string(ids[p])) << when << " position " << p;
  }
  std::mt19937 rng(11);
  for (int i = 0; i < 200 && !ids.empty(); ++i) {
    const std::size_t p = rng() % ids.size();
    const auto pos = static_cast<std::int64_t>(p);
    ASSERT_EQ(rs.ValueAt(pos, 0).ToInt64(), ids[p]) << when << " position " << p;
    rs.setBookmark(rs.BookmarkAt(pos));
    ASSERT_EQ(rs.AbsolutePosition(), pos + 1) << when << " position " << p;
  }
}

TEST(Positions, ScatteredDeletesUndoneDeletesAndNewRowsReadInOrder) {
  RecordsetPtr rs = test::MakePeople(1000);
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 1; id <= 1000; ++id)
    ids.push_back(id);
  std::mt19937 rng(3);
  for (int i = 0; i < 150; ++i) {  // runs of neighbours and single rows, word edges among them
    const std::size_t p = rng() % ids.size();
    rs->setAbsolutePosition(static_cast<std::int64_t>(p) + 1);
    rs->Delete();
    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(p));
  }
  ExpectPositions(*rs, ids, "after deletes");

  rs->AddNew();
  rs->Fields()["id"].setValue(Variant(5000));
  rs->Fields()["name"].setValue(Variant("n5000"));
  rs->Update();
  ids.push_back(5000);
  ExpectPositions(*rs, ids, "after a new row");

  rs->CancelBatch();  // deleted rows come back, the new row goes
  ids.clear();
  for (std::int64_t id = 1; id <= 1000; ++id)
    ids.push_back(id);
  ExpectPositions(*rs, ids, "after the batch was cancelled");
}

// What a grid should show, as (id, deleted) in order, checked through ShownRows in
// order, at random positions, and against the recordset's own positions.
struct ShownRow {
  std::int64_t id;
  bool deleted;
};
void ExpectShown(const Recordset& rs, const std::vector<ShownRow>& rows, const std::string& when) {
  ASSERT_EQ(ShownRows::Count(rs), static_cast<std::int64_t>(rows.size())) << when;
  std::vector<std::uint64_t> deleted;
  for (std::size_t p = 0; p < rows.size(); ++p) {
    const auto pos = static_cast<std::int64_t>(p);
    ASSERT_EQ(ShownRows::ViewAt(rs, pos, 0).i, rows[p].id) << when << " position " << p;
    ASSERT_EQ(ShownRows::IsDeletedAt(rs, pos), rows[p].deleted) << when << " position " << p;
    const std::uint64_t bookmark = ShownRows::BookmarkAt(rs, pos).Id();
    ASSERT_EQ(ShownRows::PositionOf(rs, bookmark), pos) << when << " position " << p;
    if (rows[p].deleted) deleted.push_back(bookmark);
  }
  EXPECT_EQ(ShownRows::DeletedIds(rs), deleted) << when;
  std::mt19937 rng(5);
  for (int i = 0; i < 100 && !rows.empty(); ++i) {
    const std::size_t p = rng() % rows.size();
    ASSERT_EQ(ShownRows::ViewAt(rs, static_cast<std::int64_t>(p), 1).s,
              "n" + std::to_string(rows[p].id))
        << when << " position " << p;
  }
  if (rs.AbsolutePosition() > 0) {
    const std::int64_t current = ShownRows::Current(rs);
    ASSERT_GE(current, 0) << when;
    EXPECT_EQ(rows[static_cast<std::size_t>(current)].id, rs.ViewAt(rs.AbsolutePosition() - 1, 0).i)
        << when;
  }
  EXPECT_THROW(ShownRows::ViewAt(rs, static_cast<std::int64_t>(rows.size()), 0), Error) << when;
}

TEST(Positions, AGridShowsDeletesUntilTheServerTookThem) {
  RecordsetPtr rs = test::MakePeople(300);
  std::vector<ShownRow> rows;
  for (std::int64_t id = 1; id <= 300; ++id)
    rows.push_back({id, false});
  const auto live_at = [&rows](std::int64_t rank) {  // the shown index of the rank-th live row
    for (std::size_t p = 0;; ++p)
      if (!rows[p].deleted && rank-- == 0) return p;
  };
  std::mt19937 rng(9);
  for (int i = 0; i < 80; ++i) {  // deletes not yet sent: still shown, marked
    const std::int64_t rank = static_cast<std::int64_t>(rng() % rs->RecordCount());
    rs->setAbsolutePosition(rank + 1);
    rs->Delete();
    rows[live_at(rank)].deleted = true;
  }
  ExpectShown(*rs, rows, "after deletes");
  EXPECT_EQ(rs->RecordCount(), 220);  // navigation still counts the remaining rows

  std::vector<RowAck> acks;  // the server took every other delete: those rows go
  std::vector<ShownRow> after;
  bool take = true;
  for (std::size_t p = 0; p < rows.size(); ++p) {
    if (rows[p].deleted && (take = !take)) {
      acks.push_back({ShownRows::BookmarkAt(*rs, static_cast<std::int64_t>(p)).Id(), {}});
      continue;
    }
    after.push_back(rows[p]);
  }
  const std::int64_t first_gone_position = ShownRows::PositionOf(*rs, acks.front().row_id);
  RecordsetInternal::Acknowledge(*rs, acks);
  rows = after;
  ExpectShown(*rs, rows, "after the server took half of them");
  EXPECT_TRUE(ShownRows::IsGone(*rs, acks.front().row_id));
  EXPECT_EQ(ShownRows::PositionOf(*rs, acks.front().row_id), first_gone_position);

  rs->AddNew();  // a new row is shown; deleted before it was sent, it goes at once
  rs->Fields()["id"].setValue(Variant(900));
  rs->Fields()["name"].setValue(Variant("n900"));
  rs->Update();
  rows.push_back({900, false});
  ExpectShown(*rs, rows, "after a new row");
  rs->Delete();
  rows.pop_back();
  ExpectShown(*rs, rows, "after the new row was deleted");

  rs->CancelBatch();  // the deletes not sent come back as remaining rows
  for (ShownRow& row : rows)
    row.deleted = false;
  ExpectShown(*rs, rows, "after the batch was cancelled");
  EXPECT_EQ(rs->RecordCount(), static_cast<std::int64_t>(rows.size()));
}

}  // namespace
}  // namespace ostrel
