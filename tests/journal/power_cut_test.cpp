// Power cuts simulated on the journal's files. A journal is written by a seeded
// sequence of writes and left open, as a process that dies; copies of its files are
// then cut the way a power cut leaves them, and opened again:
// - its log cut at any byte of the write under way: what comes back is exactly the
//   state before that write;
// - its log dropped: some earlier state, whole;
// - its main file cut at any byte (after the log was folded into it): each row that
//   comes back is a row as it was written, or the file is set aside as unreadable.
#include <fstream>
#include <iterator>
#include <random>

#include "journal_test_support.h"

namespace ostrel::test {
namespace {

constexpr char kFile[] = "items.journal";

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
  std::filesystem::permissions(
      p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::uintmax_t SizeOf(const std::filesystem::path& p) {
  std::error_code ec;
  const std::uintmax_t n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

// A seeded sequence of writes: rows of up to a few pages, updates, removals.
class Writes {
 public:
  explicit Writes(std::uint64_t seed) : rng_(seed) {}

  JournalWrite Next() {
    JournalWrite w;
    if (Pick(4) == 0 && !model_.empty()) {
      const std::uint64_t id = model_.begin()->first;
      model_.erase(id);
      w.removed.push_back(id);
    }
    const int puts = 1 + Pick(2);
    for (int i = 0; i < puts; ++i) {
      const std::uint64_t id = 1 + Pick(10);
      const std::string text(static_cast<std::size_t>(1 + Pick(6000)),
                             static_cast<char>('a' + Pick(26)));
      const std::int64_t key = static_cast<std::int64_t>(id);
      PendingRow row = Pick(3) == 0
                           ? Row(id, RowOp::kInsert, {Variant::MakeNull(), text, Pick(100)})
                           : Row(id, RowOp::kUpdate, {key, text, Pick(100)}, {key, "old", 1});
      std::erase(w.removed, id);
      model_[id] = row;
      w.put.push_back(std::move(row));
    }
    return w;
  }
  RowMap State() const {
    RowMap m;
    for (const auto& [id, row] : model_)
      m[id] = Text(row);
    return m;
  }
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

 private:
  std::mt19937_64 rng_;
  std::map<std::uint64_t, PendingRow> model_;
};

RowMap Reopened(const std::filesystem::path& folder, std::string* problem = nullptr) {
  auto journal = OpenChangeJournal(folder.string(), kFile, ItemColumns());
  if (problem) *problem = journal->Leftover().problem;
  const auto& sessions = journal->Leftover().sessions;
  EXPECT_LE(sessions.size(), 1u);
  return sessions.empty() ? RowMap{} : Rows(sessions[0].rows);
}

TEST(JournalPowerCut, ACutLogLosesAtMostTheWriteUnderWayAndNeverAPartOfOne) {
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    TempDir dir;
    const std::filesystem::path src = dir.Path() / "src";
    Writes writes(seed);
    std::vector<RowMap> states{{}};
    std::vector<std::uintmax_t> log_sizes;
    auto journal = OpenChangeJournal(src.string(), kFile, ItemColumns());
    log_sizes.push_back(SizeOf(src / (std::string(kFile) + "-wal")));
    for (int i = 0; i < 30; ++i) {
      journal->Write(writes.Next());
      states.push_back(writes.State());
      log_sizes.push_back(SizeOf(src / (std::string(kFile) + "-wal")));
      ASSERT_GT(log_sizes.back(), log_sizes[log_sizes.size() - 2]) << "the log was folded back";
    }
    const std::string main_file = ReadAll(src / kFile);
    const std::string log = ReadAll(src / (std::string(kFile) + "-wal"));
    for (int trial = 0; trial < 40; ++trial) {
      const std::size_t k = 1 + static_cast<std::size_t>(writes.Pick(30));
      const std::uintmax_t span = log_sizes[k] - log_sizes[k - 1];
      const bool whole = trial % 8 == 0;
      const std::uintmax_t cut =
          whole
              ? log_sizes[k]
              : log_sizes[k - 1] + static_cast<std::uintmax_t>(writes.Pick(static_cast<int>(span)));
      const std::filesystem::path copy = dir.Path() / ("cut" + std::to_string(trial));
      std::filesystem::create_directory(copy);
      std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
      WriteFile(copy / kFile, main_file);
      WriteFile(copy / (std::string(kFile) + "-wal"), std::string_view(log).substr(0, cut));
      std::string problem;
      EXPECT_EQ(Reopened(copy, &problem), states[whole ? k : k - 1])
          << "seed " << seed << ", write " << k << " cut at byte " << cut - log_sizes[k - 1]
          << " of " << span;
      EXPECT_EQ(problem, "");
    }
    // The log dropped: an earlier state, whole.
    const std::filesystem::path copy = dir.Path() / "no-log";
    std::filesystem::create_directory(copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    WriteFile(copy / kFile, main_file);
    const RowMap back = Reopened(copy);
    EXPECT_NE(std::find(states.begin(), states.end(), back), states.end()) << "seed " << seed;
  }
}

TEST(JournalPowerCut, ACutMainFileGivesBackWholeRowsOrIsSetAside) {
  TempDir dir;
  const std::filesystem::path src = dir.Path() / "src";
  Writes writes(7);
  {
    auto journal = OpenChangeJournal(src.string(), kFile, ItemColumns());
    for (int i = 0; i < 30; ++i)
      journal->Write(writes.Next());
  }  // closed: the log is folded into the main file
  const RowMap written = writes.State();
  ASSERT_EQ(Reopened(src), written);
  const std::string main_file = ReadAll(src / kFile);
  int set_aside = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t cut =
        static_cast<std::size_t>(writes.Pick(static_cast<int>(main_file.size())));
    const std::filesystem::path copy = dir.Path() / ("cut" + std::to_string(trial));
    std::filesystem::create_directory(copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    WriteFile(copy / kFile, std::string_view(main_file).substr(0, cut));
    std::string problem;
    const RowMap back = Reopened(copy, &problem);
    set_aside += !problem.empty();
    for (const auto& [id, text] : back) {
      ASSERT_TRUE(written.count(id)) << "cut at " << cut << ": row " << id << " was never written";
      EXPECT_EQ(text, written.at(id)) << "cut at " << cut << ": a torn row came back";
    }
  }
  EXPECT_GT(set_aside, 0) << "no cut was noticed";
}

}  // namespace
}  // namespace ostrel::test
