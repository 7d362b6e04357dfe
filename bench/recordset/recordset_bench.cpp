// The recordset engine against the plainest alternative, a std::vector of structs:
// bulk loading 1,000,000 rows of five columns, traversing them with MoveNext while
// reading every field, the resident memory the loaded rows add, and marshalling 10
// changed rows out of 1,000,000 against 10 out of 1,000.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/recordset.h"
#include "ostrel/recordset_internal.h"
#include "ratio_report.h"

namespace ostrel {
namespace {

// LoadRecordset and LoadVector index the source directly, so neither may be asked for more rows
// than this.
constexpr std::size_t kRows = 1'000'000;

// The values both sides load, made once: text of 10-14 and 18-22 bytes.
struct Source {
  std::vector<std::int64_t> ids, stamps;
  std::vector<double> amounts;
  std::string pool;
  // Offsets are kept instead of pointers because the pool moves in memory as it grows; Name and
  // Note form the views when asked.
  std::vector<std::pair<std::size_t, std::size_t>> names, notes;  // offset, length in pool
  std::string_view Name(std::size_t i) const {
    return {pool.data() + names[i].first, names[i].second};
  }
  std::string_view Note(std::size_t i) const {
    return {pool.data() + notes[i].first, notes[i].second};
  }
};

// Built on the first call and kept until exit. The benchmarks and the memory measurement call it
// before they start measuring, so making the data counts toward neither.
const Source& TheSource() {
  static const Source source = [] {
    Source s;
    std::uint64_t x = 88172645463325252ull;
    // A xorshift generator with a fixed start value, so each run loads the same data and results
    // can be compared between runs.
    const auto next = [&] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
    const auto text = [&](std::size_t len) {
      const std::size_t at = s.pool.size();
      for (std::size_t k = 0; k < len; ++k)
        s.pool += static_cast<char>('a' + next() % 26);
      return std::make_pair(at, len);
    };
    for (std::size_t i = 0; i < kRows; ++i) {
      s.ids.push_back(static_cast<std::int64_t>(i + 1));
      // Whole hundredths from 0.00 to 999.99.
      s.amounts.push_back(static_cast<double>(next() % 100000) / 100);
      s.stamps.push_back(1'700'000'000'000'000 + static_cast<std::int64_t>(i) * 1'000'000);
      // The remainder of 5 adds 0 to 4 to the shortest length. In libstdc++ a std::string holds up
      // to 15 characters inside itself, so there the names need no allocation of their own while
      // the notes do.
      s.names.push_back(text(10 + next() % 5));
      s.notes.push_back(text(18 + next() % 5));
    }
    return s;
  }();
  return source;
}

// The plain side of the comparison. LoadVector fills it by position, so the member order must
// match its braces.
struct Row {
  std::int64_t id;
  std::string name, note;
  double amount;
  std::int64_t stamp;
};

// The positions here are the column numbers used by the Append calls in LoadRecordset, the View
// calls in the traversal and setValue in WithTenChanges. Change them together.
std::vector<ColumnInfo> Columns() {
  std::vector<ColumnInfo> cols(5);
  const char* names[] = {"id", "name", "note", "amount", "stamp"};
  const DataType types[] = {DataType::kInteger, DataType::kText, DataType::kText, DataType::kDouble,
                            DataType::kDateTime};
  for (std::size_t c = 0; c < 5; ++c) {
    cols[c].name = names[c];
    cols[c].type = types[c];
  }
  return cols;
}

std::unique_ptr<Recordset> LoadRecordset(std::size_t rows) {
  const Source& s = TheSource();
  auto rs = std::make_unique<Recordset>(Columns());
  // Room is reserved up front on both sides, here and in LoadVector, so neither pays for growing
  // row by row.
  ostrel::RecordsetInternal::Reserve(*rs, rows);
  for (std::size_t i = 0; i < rows; ++i) {
    ostrel::RecordsetInternal::AppendInt64(*rs, 0, s.ids[i]);
    ostrel::RecordsetInternal::AppendText(*rs, 1, s.Name(i));
    ostrel::RecordsetInternal::AppendText(*rs, 2, s.Note(i));
    ostrel::RecordsetInternal::AppendDouble(*rs, 3, s.amounts[i]);
    ostrel::RecordsetInternal::AppendDateTime(*rs, 4, DateTime{s.stamps[i]});
    // Closes the row once its five cells are appended; FinishLoad follows after the last row.
    ostrel::RecordsetInternal::EndRow(*rs);
  }
  ostrel::RecordsetInternal::FinishLoad(*rs);
  return rs;
}

std::unique_ptr<std::vector<Row>> LoadVector(std::size_t rows) {
  const Source& s = TheSource();
  auto v = std::make_unique<std::vector<Row>>();
  v->reserve(rows);
  for (std::size_t i = 0; i < rows; ++i)
    v->push_back(
        Row{s.ids[i], std::string(s.Name(i)), std::string(s.Note(i)), s.amounts[i], s.stamps[i]});
  return v;
}

void BM_LoadRecordset(benchmark::State& state) {
  TheSource();
  for (auto _ : state) {
    auto rs = LoadRecordset(kRows);
    benchmark::DoNotOptimize(rs.get());
    // Freeing a million rows is kept out of the time, so the figure is for loading alone.
    // BM_LoadVector does the same.
    state.PauseTiming();
    rs.reset();
    state.ResumeTiming();
  }
}

void BM_LoadVector(benchmark::State& state) {
  TheSource();
  for (auto _ : state) {
    auto v = LoadVector(kRows);
    benchmark::DoNotOptimize(v->data());
    state.PauseTiming();
    v.reset();
    state.ResumeTiming();
  }
}

Recordset& TraverseRecordset() {
  // Loaded on the first call, which BM_TraverseRecordset makes before its timed loop, and kept for
  // later calls.
  static auto rs = LoadRecordset(kRows);
  return *rs;
}

void BM_TraverseRecordset(benchmark::State& state) {
  Recordset& rs = TraverseRecordset();
  for (auto _ : state) {
    std::int64_t sum = 0;
    double amounts = 0;
    // The previous pass ended at Eof, so each pass starts by moving back to the first row.
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
      const CellView id = rs.View(0), name = rs.View(1), note = rs.View(2);
      const CellView amount = rs.View(3), stamp = rs.View(4);
      // Adding the first character makes the loop touch the text itself, not just its length.
      // BM_TraverseVector computes the same sums so that both loops do equal work.
      sum += id.i + static_cast<std::int64_t>(name.s.size() + note.s.size()) + name.s[0] +
             note.s[0] + stamp.i;
      amounts += amount.d;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(amounts);
  }
}

void BM_TraverseVector(benchmark::State& state) {
  static auto rows = LoadVector(kRows);
  for (auto _ : state) {
    std::int64_t sum = 0;
    double amounts = 0;
    for (const Row& r : *rows) {
      sum += r.id + static_cast<std::int64_t>(r.name.size() + r.note.size()) + r.name[0] +
             r.note[0] + r.stamp;
      amounts += r.amount;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(amounts);
  }
}

// A recordset of `rows` rows with 10 rows changed, spread over it.
std::unique_ptr<Recordset> WithTenChanges(std::size_t rows) {
  auto rs = LoadRecordset(rows);
  rs->setMarshalOptions(adMarshalModifiedOnly);
  for (std::size_t k = 0; k < 10; ++k) {
    // Spreads the changes evenly: 1000 rows give bookmarks 1, 101, up to 901, and a million give
    // 1, 100001, up to 900001. Below 10 rows the step would be 0 and the same row would be changed
    // each time.
    rs->setBookmark(Bookmark(k * (rows / 10) + 1));
    rs->setValue(1, Variant("changed"));
    rs->setValue(3, Variant(1.25));
    // The changes are never sent, so they stay pending for Marshal to collect.
    rs->Update();
  }
  return rs;
}

// Times the collecting of pending rows, including the freeing of the result. Both callers have ten
// changed rows, so a difference between them comes from the size of the table.
void Marshal(benchmark::State& state, Recordset& rs) {
  for (auto _ : state) {
    std::vector<PendingRow> rows = ostrel::RecordsetInternal::PendingRows(rs, adAffectAll);
    benchmark::DoNotOptimize(rows.data());
  }
}

void BM_Marshal10At1M(benchmark::State& state) {
  // Without a fixed iteration count the library may call this function several times while it
  // looks for a long enough run; the static keeps the table from being rebuilt each time.
  static auto rs = WithTenChanges(kRows);
  Marshal(state, *rs);
}

void BM_Marshal10At1K(benchmark::State& state) {
  static auto rs = WithTenChanges(1000);
  Marshal(state, *rs);
}

// The names registered here are repeated as strings in main's comparisons, so a rename has to be
// made in both places.
BENCHMARK(BM_LoadRecordset)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadVector)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TraverseRecordset)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TraverseVector)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Marshal10At1M)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Marshal10At1K)->Unit(benchmark::kMicrosecond);

// The second number in statm is the count of resident pages, turned into bytes by the page size.
// If the file cannot be read the result is 0.
std::size_t ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Resident bytes the loaded rows add, over their payload (8 per number, text length).
double MemoryOverPayload() {
  const Source& s = TheSource();
  // Three numbers of 8 bytes per row make 24,000,000 bytes. Texts average about 12 and 20 bytes,
  // so the whole payload is near 56 MB.
  std::size_t payload = kRows * 3 * 8;
  for (std::size_t i = 0; i < kRows; ++i)
    payload += s.names[i].second + s.notes[i].second;
  // Hands free heap memory back to the system first. Otherwise the load could reuse pages that are
  // already resident and seem to need less than it does.
  malloc_trim(0);
  const std::size_t before = ResidentBytes();
  auto rs = LoadRecordset(kRows);
  // Read while rs is still alive, so its rows are counted.
  const std::size_t after = ResidentBytes();
  std::printf("memory: %zu resident bytes for %zu payload bytes\n", after - before, payload);
  return static_cast<double>(after - before) / static_cast<double>(payload);
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  using ostrel::bench::Comparison;
  // Measured before the benchmarks run, because memory they had freed could be reused by this load
  // and hide part of its growth.
  const double memory = ostrel::MemoryOverPayload();
  return ostrel::bench::RunAndReport(
      argc, argv,
      {Comparison{"load_vs_vector", "BM_LoadRecordset", "BM_LoadVector", 1.5},
       Comparison{"traverse_vs_vector", "BM_TraverseRecordset", "BM_TraverseVector", 3},
       Comparison{"marshal_10_at_1m_vs_1k", "BM_Marshal10At1M", "BM_Marshal10At1K", 2}},
      {{"memory_vs_payload", memory, 1.5}});
}
