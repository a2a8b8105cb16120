// Named (TOML) descriptions from arbitrary bytes: a read either fails with a message that names
// its file, or gives a description that the writer writes and that reads back to exactly the same
// doubles (geometry and band).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "coupler/description/named_description.hpp"
#include "fuzz/fuzz_folder.hpp"

namespace {

using velmor::fuzzing::fail;
namespace description = velmor::description;

bool same(const description::Description& x, const description::Description& y) {
  const auto& g = x.geometry;
  const auto& h = y.geometry;
  return g.branch_count == h.branch_count && g.a == h.a && g.t == h.t && g.b == h.b && g.l == h.l && g.h == h.h &&
         x.band.start_hz == y.band.start_hz && x.band.stop_hz == y.band.stop_hz && x.band.step_hz == y.band.step_hz;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = description::parse_named_description(text, "fuzz.toml");
  if (!read) {
    const std::string& message = read.error().message;
    if (message.rfind("fuzz.toml", 0) != 0) fail("a failure names the file first", message);
    if (message.size() > 1000) fail("a failure is one short message", message.substr(0, 200));
    return 0;
  }
  const auto written = description::named_description_text(read->geometry, read->band);
  if (!written) fail("what was read can be written", written.error().message);
  const auto again = description::parse_named_description(*written, "written.toml");
  if (!again) fail("what was written reads back", again.error().message + "\n" + *written);
  if (!same(*read, *again)) fail("what was written reads back to the same doubles", *written);
  return 0;
}
