/*
 * Reads a description again as plain text and explains records that the reading rules take in an
 * unexpected way. notes_up_to splits the file with records_of, puts each record through the text
 * tests and words the findings; notes joins them for a report. Nothing is kept between calls, so
 * the notes show the file as it is when asked for. A file that cannot be opened gives no notes
 * rather than an error.
 */
#include "coupler/driver/description_notes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace velmor {
namespace {

// Enough for every description the program reads (24 records) with long remarks.
constexpr std::size_t MAX_BYTES_READ = 1 << 16;
constexpr std::size_t MAX_QUOTED = 40;
constexpr std::size_t MAX_NOTES = 3;  // a file full of such records needs no more to be understood

std::vector<std::string> records_of(int directory_fd, const std::string& name) {
  std::vector<std::string> records;
  const int fd = ::openat(directory_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return records;
  std::string bytes;
  char buffer[4096];
  // The limit is tested before each read, so the text can pass it by less than one buffer. A read
  // error ends the loop like the end of the file, and what arrived is still used.
  while (bytes.size() < MAX_BYTES_READ) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::size_t start = 0;
  // Empty records are kept so that positions match record numbers. A final newline adds no record:
  // "a\nb" and "a\nb\n" both give two.
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string record = bytes.substr(start, end - start);
    if (!record.empty() && record.back() == '\r') record.pop_back();
    records.push_back(record);
    start = end + 1;
  }
  return records;
}

// The record as it can be quoted on one line.
std::string quoted(const std::string& record) {
  std::string q;
  // The cast is needed because isprint is undefined for negative char values.
  for (const char c : record.substr(0, MAX_QUOTED)) q += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  if (record.size() > MAX_QUOTED) q += "...";
  return "\"" + q + "\"";
}

bool is_number(const std::string& token) {
  if (token.empty()) return false;
  char* end = nullptr;
  std::strtod(token.c_str(), &end);
  // The whole token has to be consumed: "12.5" passes, "12.5mm" does not.
  return end == token.c_str() + token.size();
}

bool has_comma_in_a_number(const std::string& r) {
  // The bounds guarantee a neighbour on both sides. "0,02286" matches at i = 1, while "1, 2" does
  // not, as a space follows the comma.
  for (std::size_t i = 1; i + 1 < r.size(); ++i) {
    if (r[i] == ',' && std::isdigit(static_cast<unsigned char>(r[i - 1])) &&
        std::isdigit(static_cast<unsigned char>(r[i + 1]))) {
      return true;
    }
  }
  return false;
}

bool holds_two_values(const std::string& r) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  // Stops at two tokens, so "12.5 3 mm" counts as two values but "12.5 mm 3" does not.
  while (i < r.size() && tokens.size() < 2) {
    while (i < r.size() && (r[i] == ' ' || r[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < r.size() && r[j] != ' ' && r[j] != '\t') ++j;
    if (j > i) tokens.push_back(r.substr(i, j - i));
    i = j;
  }
  return tokens.size() == 2 && is_number(tokens[0]) && is_number(tokens[1]);
}

}  // namespace

std::vector<std::string> DescriptionNotes::notes_up_to(int last_record) const {
  std::vector<std::string> notes;
  const std::vector<std::string> records = records_of(directory_fd_, name_);
  for (int k = 1; k <= last_record && k <= static_cast<int>(records.size()); ++k) {
    const std::string& r = records[static_cast<std::size_t>(k - 1)];
    const std::string where = "record " + std::to_string(k) + " (" + quoted(r) + ")";
    // rfind from position 0 is a prefix test.
    if (k == 1 && r.rfind("\xEF\xBB\xBF", 0) == 0) {
      notes.push_back("the file begins with a UTF-8 byte-order mark, which no field reads: save it without one");
    }
    if (has_comma_in_a_number(r)) {
      notes.push_back(where + " has a comma inside a number, which ends the number there: write the decimal point as \".\"");
    }
    if (holds_two_values(r)) {
      notes.push_back(where + " holds two values: only the first is read, and every later value is taken one record early");
    }
  }
  // Five notes become the first three plus "and 2 more such notes", so the result has at most
  // MAX_NOTES + 1 entries.
  if (notes.size() > MAX_NOTES) {
    const std::size_t more = notes.size() - MAX_NOTES;
    notes.resize(MAX_NOTES);
    notes.push_back("and " + std::to_string(more) + " more such " + (more == 1 ? "note" : "notes"));
  }
  return notes;
}

std::string DescriptionNotes::notes(const records::RecordUnit&, int failing_record) const {
  std::string joined;
  for (const std::string& n : notes_up_to(failing_record)) joined += (joined.empty() ? "" : "; ") + n;
  return joined;
}

}  // namespace velmor
