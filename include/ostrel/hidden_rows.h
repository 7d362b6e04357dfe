// ostrel::HiddenRows: which rows of a recordset are hidden (deleted, or gone for
// good), kept so that a row's position among the visible rows and the row at a
// position are found in O(log n) whatever was deleted: one bit per row in 64-row
// words, and a Fenwick tree over the hidden count of each word. Hiding or showing
// a row costs O(log n); growing by a new row costs O(log n) every 64 rows. It holds
// about 0.19 bytes per row, and a recordset only builds it when it first hides one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel {

class HiddenRows {
 public:
  // Rows 0..rows-1, none hidden.
  void Reset(std::size_t rows) {
    rows_ = rows;
    hidden_ = 0;
    bits_.assign(Words(rows), 0);
    tree_.assign(bits_.size() + 1, 0);
  }
  bool Built() const { return !tree_.empty(); }
  // Adds visible rows at the end, up to `rows` in all.
  void Grow(std::size_t rows) {
    for (std::size_t w = bits_.size(); w < Words(rows); ++w) {
      bits_.push_back(0);
      // A new word hides nothing: its tree cell sums the words it covers before it.
      const std::size_t i = w + 1;
      tree_.push_back(static_cast<std::uint32_t>(HiddenInWords(i - 1) - HiddenInWords(i - Low(i))));
    }
    rows_ = rows;
  }
  void Set(std::size_t row, bool hidden) {
    const std::uint64_t bit = std::uint64_t{1} << (row % 64);
    std::uint64_t& word = bits_[row / 64];
    if (((word & bit) != 0) == hidden) return;
    word ^= bit;
    hidden_ += hidden ? 1 : -1;
    for (std::size_t i = row / 64 + 1; i < tree_.size(); i += Low(i))
      tree_[i] += hidden ? 1u : ~0u;
  }
  std::size_t Hidden() const { return hidden_; }
  // Visible rows before `row`.
  std::size_t Rank(std::size_t row) const {
    const std::uint64_t below = (std::uint64_t{1} << (row % 64)) - 1;
    return row - HiddenInWords(row / 64) -
           static_cast<std::size_t>(std::popcount(bits_[row / 64] & below));
  }
  // The visible row with `rank` visible rows before it; rank < rows - Hidden().
  std::size_t Select(std::size_t rank) const {
    std::size_t word = 0;  // words [0, word) hold fewer than rank + 1 visible rows
    for (std::size_t step = std::bit_floor(bits_.size()); step > 0; step /= 2) {
      const std::size_t next = word + step;
      if (next >= tree_.size()) continue;
      const std::size_t visible = step * 64 - tree_[next];
      if (visible <= rank) {
        word = next;
        rank -= visible;
      }
    }
    std::uint64_t shown = ~bits_[word];  // bits past the last row count as shown
    for (; rank > 0; --rank)
      shown &= shown - 1;
    return word * 64 + static_cast<std::size_t>(std::countr_zero(shown));
  }

 private:
  static std::size_t Words(std::size_t rows) { return (rows + 63) / 64; }
  static std::size_t Low(std::size_t i) { return i & (~i + 1); }
  // Hidden rows in words [0, words).
  std::size_t HiddenInWords(std::size_t words) const {
    std::size_t sum = 0;
    for (std::size_t i = words; i > 0; i -= Low(i))
      sum += tree_[i];
    return sum;
  }

  std::size_t rows_ = 0;
  std::size_t hidden_ = 0;
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> tree_;  // 1-based Fenwick tree over each word's hidden count
};

}  // namespace ostrel
