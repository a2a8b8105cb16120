/*
 * Turns a table of evaluated samples into line-based text and back without losing a bit. The
 * encoder appends the version line, the counted dimensions and the counted rows. The decoder walks
 * the same sequence with one forward cursor and gives up at the first item that does not fit. Both
 * sides go through the same list of performance fields, so writing and reading order agree; any
 * change of layout has to be made on both sides.
 */
#include "coupler/tolerance/table_codec.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace velmor::tolerance {
namespace {

constexpr std::string_view header = "velmor-tolerance-table 1\n";

// The %a form is exact for a double: 0.5 becomes " 0x1p-1" with glibc. Infinities and NaN are
// written as words, which strtod reads back.
void put_double(std::string& out, double v) {
  char text[64];
  std::snprintf(text, sizeof text, " %a", v);
  out += text;
}

// The byte count in front lets the text hold blanks, colons and line ends without escaping: "a b"
// becomes " 3:a b" and an empty text " 0:".
void put_text(std::string& out, const std::string& text) {
  out += ' ';
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

// Every field of the performance, in a fixed order.
std::array<double*, 13> fields(design::BandPerformance& p) {
  // This order is the file layout for encoder and decoder alike. After a reordering, text already
  // encoded would still parse but land in the wrong fields, so such a change needs a new version
  // in the header.
  return {&p.worst_return_loss_db,     &p.worst_isolation_db,    &p.coupling_min_db,     &p.coupling_max_db,
          &p.through_min_db,           &p.through_max_db,        &p.max_imbalance_db,    &p.phase_difference_min_deg,
          &p.phase_difference_max_deg, &p.return_loss_margin_db, &p.isolation_margin_db, &p.coupling_margin_db,
          &p.worst_margin_db};
}

// A cursor over the text; every read reports failure by returning false.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool literal(std::string_view word) {
    skip_blanks();
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  bool whole(std::uint64_t& v) {
    skip_blanks();
    const std::string token = next_token();
    // The digit check comes first because strtoull would take a sign and wrap "-1" to a huge
    // value.
    if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos) return false;
    char* end = nullptr;
    v = std::strtoull(token.c_str(), &end, 10);
    return *end == '\0';
  }
  bool real(double& v) {
    skip_blanks();
    const std::string token = next_token();
    if (token.empty()) return false;
    char* end = nullptr;
    v = std::strtod(token.c_str(), &end);
    // The number must use up the whole token, so "1.5x" is refused.
    return *end == '\0';
  }
  bool text(std::string& v) {
    std::uint64_t size = 0;
    skip_blanks();
    const std::size_t colon = text_.find(':', at_);
    if (colon == std::string_view::npos) return false;
    const std::string digits(text_.substr(at_, colon - at_));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    size = std::strtoull(digits.c_str(), nullptr, 10);
    // Comparing with the bytes left, instead of adding size to the position, cannot wrap around.
    // It also refuses a length too large for 64 bits, which strtoull turns into the largest value.
    if (size > text_.size() - colon - 1) return false;
    v = std::string(text_.substr(colon + 1, size));
    at_ = colon + 1 + size;
    return true;
  }
  // Blanks are not skipped here, so a blank before the line end makes the line unreadable.
  bool end_of_line() {
    if (at_ >= text_.size() || text_[at_] != '\n') return false;
    ++at_;
    return true;
  }
  bool at_end() const { return at_ == text_.size(); }

 private:
  void skip_blanks() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  // Stops in front of a blank or line end without consuming it, so that end_of_line still finds
  // the line end. The copy gives strtoull and strtod the terminating zero that a string_view does
  // not promise.
  std::string next_token() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] != ' ' && text_[at_] != '\n') ++at_;
    return std::string(text_.substr(start, at_ - start));
  }

  std::string_view text_;
  // Never exceeds text_.size(); substr would throw beyond it.
  std::size_t at_ = 0;
};

}  // namespace

std::string encode_table(const SampleTable& table) {
  std::string out(header);
  out += "dimensions " + std::to_string(table.dimensions.size()) + "\n";
  for (const Dimension& d : table.dimensions) {
    out += std::to_string(static_cast<int>(d.kind));
    out += ' ';
    out += std::to_string(d.index);
    put_double(out, d.nominal_m);
    put_text(out, d.name);
    out += '\n';
  }
  out += "rows " + std::to_string(table.rows.size()) + "\n";
  for (const SampleRecord& row : table.rows) {
    out += std::to_string(row.sample);
    out += ' ';
    out += std::to_string(static_cast<int>(row.status));
    out += row.pass ? " 1" : " 0";
    out += ' ';
    out += std::to_string(row.dimensions_m.size());
    for (double v : row.dimensions_m) put_double(out, v);
    // fields hands out writable pointers, so it needs a copy of the const row.
    design::BandPerformance p = row.performance;
    for (const double* field : fields(p)) put_double(out, *field);
    put_text(out, row.failure);
    put_text(out, row.warning);
    out += '\n';
  }
  return out;
}

core::Expected<SampleTable> decode_table(std::string_view text) {
  SampleTable table;
  auto refuse = [](const std::string& why) {
    return core::Expected<SampleTable>(core::Error{core::ErrorCode::invalid_argument, "not a tolerance table: " + why, "", 0});
  };
  Reader in(text);
  if (!in.literal(header)) return refuse("the first line is not \"velmor-tolerance-table 1\"");
  std::uint64_t count = 0;
  if (!in.literal("dimensions") || !in.whole(count) || !in.end_of_line()) return refuse("no dimension count");
  for (std::uint64_t i = 0; i < count; ++i) {
    Dimension d;
    std::uint64_t kind = 0, index = 0;
    // The range checks run before the casts to the enum and to int below. The order of reads is
    // the encoder's: kind, index, nominal, name.
    if (!in.whole(kind) || kind > static_cast<int>(DimensionKind::section_length) || !in.whole(index) ||
        index > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) || !in.real(d.nominal_m) ||
        !in.text(d.name) || !in.end_of_line())
      return refuse("dimension " + std::to_string(i + 1) + " cannot be read");
    d.kind = static_cast<DimensionKind>(kind);
    d.index = static_cast<int>(index);
    table.dimensions.push_back(d);
  }
  if (!in.literal("rows") || !in.whole(count) || !in.end_of_line()) return refuse("no row count");
  for (std::uint64_t i = 0; i < count; ++i) {
    SampleRecord row;
    std::uint64_t status = 0, pass = 0, values = 0;
    // The number of values must equal the number of dimensions, since later code indexes
    // dimensions_m by dimension.
    bool ok = in.whole(row.sample) && in.whole(status) && status <= static_cast<int>(SampleStatus::sweep_failed) &&
              in.whole(pass) && pass <= 1 && in.whole(values) && values == table.dimensions.size();
    for (std::uint64_t d = 0; ok && d < values; ++d) {
      double v = 0.0;
      ok = in.real(v);
      row.dimensions_m.push_back(v);
    }
    // Once ok is false the short circuit stops all further reads of the row.
    for (double* field : fields(row.performance)) ok = ok && in.real(*field);
    ok = ok && in.text(row.failure) && in.text(row.warning) && in.end_of_line();
    if (!ok) return refuse("row " + std::to_string(i + 1) + " cannot be read");
    row.status = static_cast<SampleStatus>(status);
    row.pass = pass == 1;
    table.rows.push_back(std::move(row));
  }
  if (!in.at_end()) return refuse("text follows the last row");
  return table;
}

}  // namespace velmor::tolerance
