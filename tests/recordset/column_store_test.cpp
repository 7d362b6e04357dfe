// Typed column storage: cells of every size read back exactly, across the buffers
// of the character arena, with NULLs in between.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/column_store.h"

namespace ostrel {
namespace {

TEST(ColumnStore, TextCellsOfEverySizeReadBackAcrossBuffers) {
  ColumnStore store(DataType::kText);
  std::vector<std::string> cells;
  for (int i = 0; i < 3000; ++i) {
    // Mostly short cells, some empty, some of a page or more, one far larger.
    const std::size_t size = i % 97 == 0 ? 70'000 : i == 1500 ? 300'000 : (i * 37) % 61;
    cells.push_back(std::string(size, static_cast<char>('a' + i % 26)));
    if (i % 11 == 0) store.AppendNull();
    store.AppendChars(cells.back().data(), cells.back().size());
  }
  std::size_t row = 0;
  for (int i = 0; i < 3000; ++i) {
    if (i % 11 == 0) {
      EXPECT_EQ(store.View(row++).type, DataType::kNull);
    }
    const CellView v = store.View(row++);
    ASSERT_EQ(v.type, DataType::kText) << i;
    ASSERT_EQ(v.s, cells[static_cast<std::size_t>(i)]) << i;
  }
  EXPECT_EQ(store.Size(), row);
}

TEST(ColumnStore, EveryTypeRoundTripsThroughVariants) {
  const std::vector<Variant> values = {Variant(true),        Variant(-5),
                                       Variant(2.25),        Variant(Decimal{"-1.50"}),
                                       Variant("text"),      Variant(Bytes{0, 255, 7}),
                                       Variant(DateTime{-3})};
  for (const Variant& v : values) {
    SCOPED_TRACE(DataTypeName(v.Type()));
    ColumnStore store(v.Type());
    store.Append(v);
    store.AppendNull();
    EXPECT_EQ(store.Value(0), v);
    EXPECT_TRUE(store.Value(1).IsNull());
    EXPECT_EQ(CellView::Of(v).ToVariant(), v);
  }
}

}  // namespace
}  // namespace ostrel
