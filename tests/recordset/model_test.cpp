// Model-based test: seeded random operation sequences run on the recordset and on
// the plain reference model of recordset_model.h must agree after every step on the
// position, every visible value and the pending set.
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/recordset_internal.h"
#include "recordset_model.h"

namespace ostrel {
namespace {

using test::Model;
using test::Op;

// Empty when both agree, else what differs.
std::string Differences(Recordset& rs, const Model& m) {
  // Differences are gathered instead of stopping at the first, since one wrong operation often
  // shows in several places at once.
  std::ostringstream out;
  const std::vector<std::uint64_t> ids = m.VisibleIds();
  if (rs.Bof() != m.Bof() || rs.Eof() != m.Eof()) out << "BOF/EOF differ; ";
  if (rs.RecordCount() != static_cast<std::int64_t>(ids.size())) out << "RecordCount differs; ";
  if (rs.EditMode() != m.EditMode())
    out << "EditMode " << rs.EditMode() << " vs " << m.EditMode() << "; ";
  if (rs.EditHeldBack() != m.HeldBack()) out << "EditHeldBack differs; ";
  // The BOF and EOF tests come first because asking for the bookmark raises an error when there is
  // no current row.
  if (m.OnRow() && (rs.Bof() || rs.Eof() || rs.Bookmark().Id() != m.CurrentId()))
    out << "current row differs (model " << m.CurrentId() << "); ";
  // Bounded by both counts: when they differ, reading past the shorter side would raise an error
  // and hide the report.
  for (std::size_t p = 0; p < ids.size() && p < static_cast<std::size_t>(rs.RecordCount()); ++p) {
    const auto pos = static_cast<std::int64_t>(p);
    if (rs.BookmarkAt(pos).Id() != ids[p]) out << "row at " << p << " differs; ";
    const std::vector<Variant> want = m.Effective(m.RowOf(ids[p]));
    for (std::size_t c = 0; c < want.size(); ++c)
      if (!(rs.ValueAt(pos, c) == want[c]))
        out << "row " << ids[p] << " col " << c << ": " << rs.ValueAt(pos, c).ToText() << " vs "
            << want[c].ToText() << "; ";
  }
  const std::vector<PendingRow> got = ostrel::RecordsetInternal::PendingRows(rs, adAffectAll),
                                want = m.Pending();
  // Pending rows are then compared index by index, so their order has to agree as well as their
  // content.
  if (got.size() != want.size() || rs.PendingCount() != want.size())
    out << "pending count differs; ";
  for (std::size_t i = 0; i < got.size() && i < want.size(); ++i)
    if (got[i].row_id != want[i].row_id || got[i].op != want[i].op ||
        got[i].values != want[i].values)
      out << "pending row " << got[i].row_id << " differs from model row " << want[i].row_id
          << "; ";
  return out.str();
}

TEST(ModelBased, RandomSequencesAgreeWithTheReferenceModel) {
  constexpr int kSeeds = 300;
  constexpr int kSteps = 80;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(seed));
    // Starting sizes cycle through 0 to 5, so 50 of the 300 seeds begin with an empty recordset.
    const int rows = seed % 6;
    RecordsetPtr rs = test::MakeModelRecordset(rows);
    Model model(rows);
    test::Refuser refuser;
    rs->Advise(&refuser);
    std::string history;
    for (int step = 0; step < kSteps; ++step) {
      // The second argument grows by one every four steps: with 5 starting rows it goes from 6 at
      // step 0 to 25 at step 79.
      const Op op = test::RandomOp(rng, static_cast<std::uint64_t>(rows + step / 4 + 1));
      history += "\n  " + test::Describe(op);
      // Has to be set before the operation is applied, because the listener is consulted while it
      // runs.
      refuser.refuse = op.refuse;
      const std::int32_t got = test::ApplyToRecordset(*rs, op);
      const std::int32_t want = model.Apply(op);
      const std::string diff = Differences(*rs, model);
      if (got != want || !diff.empty()) {
        ADD_FAILURE() << "seed " << seed << " step " << step << ": error " << got << " vs model "
                      << want << "; " << diff << "\nops:" << history;
        // Once the two sides disagree, later steps would only repeat the damage. The seed and the
        // listed operations are enough to replay the failure.
        return;
      }
    }
  }
}

}  // namespace
}  // namespace ostrel
