// Chunks of a run as they travel from the workers of a cluster: bit for bit, so that the merged
// report is the local one.
#include "coupler/tolerance/table_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "coupler/tolerance/tolerance_analysis.hpp"
#include "coupler/tolerance/tolerance_report.hpp"
#include "tests/tolerance/tolerance_fixtures.hpp"

namespace velmor::tolerance {
namespace {

using testing::four_branch_line;
using testing::ideal_evaluator;

// The spread of 30 micrometres makes the rows differ from one another, so a row that is lost or
// put in the wrong place shows up in the comparisons below.
ToleranceProblem problem() {
  ToleranceProblem p;
  p.nominal = four_branch_line();
  p.frequencies_hz = {9e9, 10e9, 11e9};
  p.spread = {SpreadShape::normal, 30e-6};
  p.requirements = {.coupling_db = 3.0, .balance_db = 3.0, .return_loss_db = 6.0, .isolation_db = 5.0};
  return p;
}

// Compares the bytes because == is both too loose and too strict here: it takes 0.0 and -0.0 as
// equal, and a NaN as different from itself.
bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

TEST(TableCodec, RoundTripIsExactIncludingOddRows) {
  // Row 0 stays as evaluated; rows 1 to 4 are then altered by hand to hold the awkward cases: a
  // failure text with line breaks and quotes, a warning, both infinities and a subnormal.
  SampleTable table = evaluate_samples(problem(), ideal_evaluator, 0, 5);
  table.rows[1].status = SampleStatus::sweep_failed;
  table.rows[1].failure = "sweep failed: a text with\nnew lines, colons: and \"quotes\"";
  table.rows[1].pass = false;
  table.rows[2].warning = "accuracy not reached";
  table.rows[3].performance.worst_isolation_db = std::numeric_limits<double>::infinity();
  table.rows[3].performance.coupling_max_db = -std::numeric_limits<double>::infinity();
  // Below the smallest normal double, about 2.2e-308, so a conversion that flushes such values to
  // zero would lose it.
  table.rows[4].performance.worst_margin_db = 1e-310;  // a subnormal
  const core::Expected<SampleTable> decoded = decode_table(encode_table(table));
  ASSERT_TRUE(decoded) << decoded.error().message;
  const SampleTable& back_table = *decoded;
  // Equal encodings cover what the encoder writes, but a field it left out would be missing from
  // both texts. The comparisons of single fields below guard against that.
  EXPECT_EQ(encode_table(back_table), encode_table(table));
  ASSERT_EQ(back_table.rows.size(), table.rows.size());
  ASSERT_EQ(back_table.dimensions.size(), table.dimensions.size());
  for (std::size_t d = 0; d < table.dimensions.size(); ++d) {
    EXPECT_EQ(back_table.dimensions[d].name, table.dimensions[d].name);
    EXPECT_EQ(back_table.dimensions[d].kind, table.dimensions[d].kind);
    EXPECT_EQ(back_table.dimensions[d].index, table.dimensions[d].index);
    EXPECT_TRUE(same_bits(back_table.dimensions[d].nominal_m, table.dimensions[d].nominal_m));
  }
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const SampleRecord &x = table.rows[i], &y = back_table.rows[i];
    EXPECT_EQ(y.sample, x.sample);
    EXPECT_EQ(y.status, x.status);
    EXPECT_EQ(y.pass, x.pass);
    EXPECT_EQ(y.failure, x.failure);
    EXPECT_EQ(y.warning, x.warning);
    for (std::size_t d = 0; d < x.dimensions_m.size(); ++d)
      EXPECT_TRUE(same_bits(y.dimensions_m[d], x.dimensions_m[d]));
    EXPECT_TRUE(same_bits(y.performance.worst_margin_db, x.performance.worst_margin_db)) << i;
    EXPECT_TRUE(same_bits(y.performance.worst_isolation_db, x.performance.worst_isolation_db)) << i;
    EXPECT_TRUE(same_bits(y.performance.phase_difference_max_deg, x.performance.phase_difference_max_deg)) << i;
  }
}

// The cluster's way: chunks encoded by the workers, decoded and merged by the client.
TEST(TableCodec, MergedChunksReportExactlyAsOneLocalRun) {
  const ToleranceProblem p = problem();
  const SampleTable local = evaluate_samples(p, ideal_evaluator, 0, 40, {.threads = 4});
  std::vector<SampleTable> chunks;
  // The ranges exclude their last sample and cover 0 to 39 without gap or overlap. They are listed
  // out of order on purpose: the merge has to restore the order of the samples for the CSV to
  // match.
  for (const auto& [first, last] : {std::pair<int, int>{30, 40}, {0, 13}, {13, 30}}) {
    const core::Expected<SampleTable> d = decode_table(encode_table(evaluate_samples(p, ideal_evaluator, first, last)));
    ASSERT_TRUE(d) << d.error().message;
    chunks.push_back(*d);
  }
  const core::Expected<SampleTable> merged = merge_tables(chunks);
  ASSERT_TRUE(merged) << merged.error().message;
  // The summary is computed afresh from each table, so this compares the statistics as well as the
  // rows. The local run used four threads, which must not show either.
  EXPECT_EQ(tolerance_report({}, *merged, summarize(*merged)), tolerance_report({}, local, summarize(local)));
  EXPECT_EQ(sample_csv(*merged), sample_csv(local));
}

TEST(TableCodec, RefusesTextOfAnotherForm) {
  // The valid text from which the bad ones are made, each by one change apart from the empty one,
  // so that a refusal can be traced to that change.
  const std::string good = encode_table(evaluate_samples(problem(), ideal_evaluator, 0, 2));
  struct Row {
    const char* name;
    std::string text;
  };
  const Row table[] = {
      {"empty", ""},
      {"another version", "velmor-tolerance-table 2\n" + good.substr(good.find('\n') + 1)},
      {"cut short", good.substr(0, good.size() - 10)},
      {"text after the last row", good + "x"},
      {"a row count too large",
       [&] {
         // Only the count is altered, so the text promises a third row that it does not contain.
         std::string t = good;
         t.replace(t.find("rows 2"), 6, "rows 3");
         return t;
       }()},
  };
  for (const Row& row : table) {
    const core::Expected<SampleTable> d = decode_table(row.text);
    ASSERT_FALSE(d) << row.name;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message free to differ between the rows.
    EXPECT_EQ(d.error().message.rfind("not a tolerance table: ", 0), 0u) << row.name << ": " << d.error().message;
  }
}

}  // namespace
}  // namespace velmor::tolerance

namespace velmor::tolerance {
namespace {

ToleranceRequest small_request() {
  ToleranceRequest r;
  r.quarter.branch_count = 4;
  r.quarter.a = 22.86e-3;
  r.quarter.t = 15e-3;
  // Only the half up to the middle is listed: four branches take three heights and three lengths,
  // the last being the middle section, and two branch widths. The mirrored half follows from
  // these.
  r.quarter.b = {10.16e-3, 8.0e-3, 7.5e-3};
  r.quarter.l = {10e-3, 11e-3, 11.5e-3};
  r.quarter.h = {3.0e-3, 4.5e-3};
  r.band = {9e9, 11e9, 0.5e9};
  r.spread = {SpreadShape::normal, 30e-6};
  r.requirements = {.coupling_db = 3.0, .balance_db = 3.0, .return_loss_db = 6.0, .isolation_db = 5.0};
  // The chunk ranges in the test below must add up to exactly this number, so change them
  // together.
  r.samples = 30;
  r.seed = 11;
  r.threads = 2;
  r.description = "part/vlmdat.dat";
  return r;
}

TEST(ChunkedAnalysis, ChunksFromAnywhereGiveTheBytesOfOneLocalRun) {
  const ToleranceRequest request = small_request();
  const ToleranceAnalysis local = analyse_tolerance(request, testing::ideal_evaluator);
  // Handed over out of order, with the last samples first. The first two chunks hold 10 + 7 = 17
  // samples, a number that the refusal message further down quotes, so reordering or resizing them
  // changes that text.
  const std::vector<std::string> chunks{evaluate_chunk(request, testing::ideal_evaluator, 20, 30),
                                        evaluate_chunk(request, testing::ideal_evaluator, 0, 7),
                                        evaluate_chunk(request, testing::ideal_evaluator, 7, 20)};
  const core::Expected<ToleranceAnalysis> farmed = analyse_chunks(request, testing::ideal_evaluator, chunks);
  ASSERT_TRUE(farmed) << farmed.error().message;
  // The report, the CSV and the SVG are compared as whole strings, so even a difference in the
  // last printed digit fails.
  EXPECT_EQ(farmed->report, local.report);
  EXPECT_EQ(farmed->csv, local.csv);
  EXPECT_EQ(farmed->svg, local.svg);

  // A chunk missing, or one of another run's coupler, is refused.
  EXPECT_EQ(analyse_chunks(request, testing::ideal_evaluator, std::span(chunks).first(2)).error().message,
            "the chunks hold 17 samples, not the run's samples 0 to 30 - 1");
  ToleranceRequest other = request;
  // A change of 0.1 mm in one nominal width. The foreign chunk still covers all samples from 0 to
  // 29, so the coupler is the only thing left to object to.
  other.quarter.h[1] += 1e-4;
  const std::vector<std::string> foreign{evaluate_chunk(other, testing::ideal_evaluator, 0, 30)};
  EXPECT_EQ(analyse_chunks(request, testing::ideal_evaluator, foreign).error().message,
            "the chunks perturb another coupler than the request's");
  // Text that cannot be decoded must come back as the decoder's own error; only its beginning is
  // compared.
  EXPECT_EQ(analyse_chunks(request, testing::ideal_evaluator, std::vector<std::string>{"x"})
                .error()
                .message.rfind("not a tolerance table", 0),
            0u);
}

}  // namespace
}  // namespace velmor::tolerance
