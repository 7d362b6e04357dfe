// RowSet: a set of row numbers kept as one bit per row. Adding, removing and
// looking up a row cost O(1) and allocate nothing once the bitmap reaches the row;
// walking the rows in ascending order costs O(highest row / 64 + rows held). It
// holds one bit per row up to the highest row it ever held.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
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
      SkipEmptyWords();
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
    Iterator(const std::vector<std::uint64_t>& words, std::size_t word)
        : words_(&words), word_(word), bits_(word < words.size() ? words[word] : 0) {
      SkipEmptyWords();
    }
    void SkipEmptyWords() {
      while (bits_ == 0 && word_ < words_->size())
        if (++word_ < words_->size()) bits_ = (*words_)[word_];
    }

    const std::vector<std::uint64_t>* words_ = nullptr;
    std::size_t word_ = 0;
    std::uint64_t bits_ = 0;  // the rows of word_ not yet visited
  };

  // Whether `row` was not held before.
  bool insert(std::size_t row) {
    if (row / 64 >= words_.size()) words_.resize(row / 64 + 1, 0);
    std::uint64_t& word = words_[row / 64];
    const std::uint64_t bit = Bit(row);
    if (word & bit) return false;
    word |= bit;
    ++size_;
    return true;
  }
  // The number of rows removed: 0 or 1.
  std::size_t erase(std::size_t row) {
    if (!count(row)) return 0;
    words_[row / 64] &= ~Bit(row);
    --size_;
    return 1;
  }
  std::size_t count(std::size_t row) const {
    return row / 64 < words_.size() && (words_[row / 64] & Bit(row)) ? 1 : 0;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Iterator begin() const { return Iterator(words_, 0); }
  Iterator end() const { return Iterator(words_, words_.size()); }

 private:
  static std::uint64_t Bit(std::size_t row) { return std::uint64_t{1} << (row % 64); }

  std::vector<std::uint64_t> words_;
  std::size_t size_ = 0;
};

}  // namespace ostrel
