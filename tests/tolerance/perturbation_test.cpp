// What the machine shop's errors touch: every inner dimension along the whole line, never the
// flange or the phase reference, and a clear reason for a part that cannot be built.
#include "coupler/tolerance/perturbation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "coupler/tolerance/random_stream.hpp"
#include "tests/tolerance/tolerance_fixtures.hpp"

namespace velmor::tolerance {
namespace {

using testing::four_branch_line;

// Joins the names with single spaces, adding the separator only once something has been written,
// so one string comparison checks the count, order and spelling of the dimensions together.
std::string names(const std::vector<Dimension>& dims) {
  std::string out;
  for (const Dimension& d : dims) out += (out.empty() ? "" : " ") + d.name;
  return out;
}

TEST(PerturbedDimensions, EveryInnerDimensionOfTheWholeLineInOrderFromPort1) {
  const core::LineGeometry line = four_branch_line();
  const std::vector<Dimension> dims = perturbed_dimensions(line);
  EXPECT_EQ(names(dims), "t h1 b2 l2 h2 b3 l3 h3 b4 l4 h4");
  // Four branches give t, four h and the three inner b and l each: 1 + 4 + 3 + 3 = 11. An
  // assertion, because the indices up to 10 below need that many entries.
  ASSERT_EQ(dims.size(), 3u * 4 - 1);
  // The nominal values are the line's: the mirrored halves carry equal nominals but separate names.
  EXPECT_EQ(dims[0].nominal_m, 15e-3);
  EXPECT_EQ(dims[2].nominal_m, 8.0e-3);   // b2
  EXPECT_EQ(dims[8].nominal_m, 8.0e-3);   // b4 mirrors b2
  EXPECT_EQ(dims[10].nominal_m, 3.0e-3);  // h4 mirrors h1

  core::LineGeometry one_branch;
  one_branch.a = 22.86e-3;
  one_branch.t = 15e-3;
  one_branch.b = {10e-3, 10e-3};
  one_branch.l = {5e-3, 5e-3};
  one_branch.h = {4e-3};
  EXPECT_EQ(names(perturbed_dimensions(one_branch)), "t h1");  // both sections are port guides
}

TEST(Perturbation, PortGuidesAndTheirLengthsStayPutAndZeroSpreadIsTheNominal) {
  const core::LineGeometry nominal = four_branch_line();
  const std::vector<Dimension> dims = perturbed_dimensions(nominal);
  // Seed 1 and sample 5 are fixed, so the errors are the same on each run and the inequalities
  // below cannot fail by chance.
  const std::vector<double> errors = dimension_errors({SpreadShape::normal, 20e-6}, 1, 5, dims.size());
  std::vector<double> values;
  // with_dimensions is given whole dimensions in metres, not errors, and values[d] must belong to
  // dims[d]; hence the nominal is added here in the same order.
  for (std::size_t d = 0; d < dims.size(); ++d) values.push_back(dims[d].nominal_m + errors[d]);
  const core::LineGeometry part = with_dimensions(nominal, dims, values);
  EXPECT_EQ(part.a, nominal.a);
  EXPECT_EQ(part.b.front(), nominal.b.front());
  EXPECT_EQ(part.b.back(), nominal.b.back());
  EXPECT_EQ(part.l.front(), nominal.l.front());
  EXPECT_EQ(part.l.back(), nominal.l.back());
  EXPECT_NE(part.t, nominal.t);
  // Runs over the inner sections only: with five sections k is 1, 2 and 3, leaving out the port
  // guides compared above.
  for (std::size_t k = 1; k + 1 < part.b.size(); ++k) {
    EXPECT_NE(part.b[k], nominal.b[k]) << k;
    EXPECT_NE(part.l[k], nominal.l[k]) << k;
  }
  // The mirror images get errors of their own.
  EXPECT_NE(part.h[0] - nominal.h[0], part.h[3] - nominal.h[3]);

  for (const SpreadShape shape : {SpreadShape::normal, SpreadShape::uniform})
    for (double e : dimension_errors({shape, 0.0}, 1, 5, dims.size())) EXPECT_EQ(e, 0.0);
}

TEST(Perturbation, ErrorsScaleWithTheSpreadAndFollowTheStream) {
  // All three calls share seed 9 and sample 3, so they differ in the spread alone.
  const std::vector<double> small = dimension_errors({SpreadShape::normal, 10e-6}, 9, 3, 6);
  const std::vector<double> large = dimension_errors({SpreadShape::normal, 20e-6}, 9, 3, 6);
  const std::vector<double> flat = dimension_errors({SpreadShape::uniform, 10e-6}, 9, 3, 6);
  const SampleStream stream(9, 3);
  for (std::size_t d = 0; d < 6; ++d) {
    EXPECT_EQ(small[d], 10e-6 * stream.normal(static_cast<std::uint32_t>(d)));
    // Exact equality holds because 20e-6 is stored as exactly twice 10e-6, and doubling a factor
    // doubles the rounded product.
    EXPECT_EQ(large[d], 2.0 * small[d]);
    EXPECT_EQ(flat[d], 10e-6 * stream.symmetric_uniform(static_cast<std::uint32_t>(d)));
    // The uniform draws lie in [-1, 1), so for this shape the spread is a hard limit on the error,
    // whereas for the normal shape it is the standard deviation.
    EXPECT_LE(std::fabs(flat[d]), 10e-6);
  }
}

TEST(NonPhysical, NamesTheFirstDimensionThatCannotBeMachined) {
  struct Row {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*spoil)(core::LineGeometry&);
    const char* reason;  // empty: the line can be built
  };
  const Row table[] = {
      {"the nominal line", [](core::LineGeometry&) {}, ""},
      {"an inner section as high as t", [](core::LineGeometry& g) { g.b[2] = g.t; },
       "b3 = 15.0000 mm is not below t = 15.0000 mm"},
      {"t below the port guide", [](core::LineGeometry& g) { g.t = 10e-3; },
       "b1 = 10.1600 mm is not below t = 10.0000 mm"},
      {"a negative length", [](core::LineGeometry& g) { g.l[1] = -1e-6; }, "l2 = -0.0010 mm is negative"},
      {"a zero length is a butt joint, fine", [](core::LineGeometry& g) { g.l[1] = 0.0; }, ""},
      {"a branch of no width", [](core::LineGeometry& g) { g.h[3] = 0.0; }, "h4 = 0.0000 mm is not positive"},
      {"a negative height", [](core::LineGeometry& g) { g.b[1] = -1e-3; }, "b2 = -1.0000 mm is not positive"},
      {"a NaN t", [](core::LineGeometry& g) { g.t = std::nan(""); }, "t = nan mm is not positive"},
  };
  for (const Row& row : table) {
    // Each row starts from a fresh line, so one row's damage does not carry over into the next.
    core::LineGeometry line = four_branch_line();
    row.spoil(line);
    const core::Status built = buildable(line);
    EXPECT_EQ(built ? std::string() : built.error().message, row.reason) << row.name;
    // The item is the dimension the message starts with.
    const std::string reason = row.reason;
    // Only a refused line has an error to read. For "b3 = 15.0000 mm is not below ..." the text
    // before the first space gives the item "b3".
    if (!built) {
      EXPECT_EQ(built.error().item, reason.substr(0, reason.find(" "))) << row.name;
    }
  }
}

}  // namespace
}  // namespace velmor::tolerance
