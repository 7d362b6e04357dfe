// RowSet: a set of row numbers kept as one bit per row, with a second bitmap that
// marks the 64-row words holding any. Adding, removing and looking up a row cost
// O(1) and allocate nothing once the bitmaps reach the row; walking the rows in
// ascending order costs O(highest row / 4096 + rows held), so a few pending rows
// of a million are listed without reading the whole bitmap. It holds about one
// bit per row up to the highest row it ever held.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

namespace ostrel {

class RowSet {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::size_t*;
    using reference = std::size_t;

    Iterator() = default;
    std::size_t operator*() const {
      return word_ * 64 + static_cast<std::size_t>(std::countr_zero(bits_));
    }
    Iterator& operator++() {
      bits_ &= bits_ - 1;
      NextWord();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const {
      return word_ == other.word_ && bits_ == other.bits_;
    }

   private:
    friend class RowSet;
    static constexpr std::size_t kEnd = std::numeric_limits<std::size_t>::max();

    explicit Iterator(const RowSet& set) : set_(&set) {
      words_left_ = set.used_.empty() ? 0 : set.used_[0];
      NextWord();
    }
    // Moves to the next word that holds rows once this one has none left.
    void NextWord() {
      while (bits_ == 0) {
        while (words_left_ == 0) {
          if (++group_ >= set_->used_.size()) {
            word_ = kEnd;
            return;
          }
          words_left_ = set_->used_[group_];
        }
        word_ = group_ * 64 + static_cast<std::size_t>(std::countr_zero(words_left_));
        words_left_ &= words_left_ - 1;
        bits_ = set_->words_[word_];
      }
    }

    const RowSet* set_ = nullptr;
    std::size_t group_ = 0;         // the word of used_ being walked
    std::uint64_t words_left_ = 0;  // its words not yet visited
    std::size_t word_ = kEnd;       // the word of words_ being walked
    std::uint64_t bits_ = 0;        // its rows not yet visited
  };

  // Whether `row` was not held before.
  bool insert(std::size_t row) {
    const std::size_t w = row / 64;
    if (w >= words_.size()) {
      words_.resize(w + 1, 0);
      used_.resize(w / 64 + 1, 0);
    }
    const std::uint64_t bit = Bit(row);
    if (words_[w] & bit) return false;
    if (words_[w] == 0) used_[w / 64] |= Bit(w);
    words_[w] |= bit;
    ++size_;
    return true;
  }
  // The number of rows removed: 0 or 1.
  std::size_t erase(std::size_t row) {
    if (!count(row)) return 0;
    const std::size_t w = row / 64;
    words_[w] &= ~Bit(row);
    if (words_[w] == 0) used_[w / 64] &= ~Bit(w);
    --size_;
    return 1;
  }
  std::size_t count(std::size_t row) const {
    return row / 64 < words_.size() && (words_[row / 64] & Bit(row)) ? 1 : 0;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Iterator begin() const { return Iterator(*this); }
  Iterator end() const { return Iterator(); }

 private:
  static std::uint64_t Bit(std::size_t n) { return std::uint64_t{1} << (n % 64); }

  std::vector<std::uint64_t> words_;  // bit r % 64 of word r / 64: row r is held
  std::vector<std::uint64_t> used_;   // bit w % 64 of word w / 64: words_[w] holds rows
  std::size_t size_ = 0;
};

}  // namespace ostrel
