#pragma once
// The files built into the program for `velmor serve`: the page (web/), the chart library it
// draws with, and the coupler a folder without a description starts from. The bytes are made
// at build time (cmake/embed_files.cmake) and live as long as the program.

#include <string_view>
#include <vector>

namespace velmor::serve {

struct EmbeddedFile {
  std::string_view name;   // as served: "index.html", "uPlot.iife.min.js"; "example.toml" is never served
  std::string_view bytes;
};

const std::vector<EmbeddedFile>& embedded_files();

// The file of that name, or nullptr.
const EmbeddedFile* find_embedded_file(std::string_view name);

// The name of the bundled example among the embedded files (not served).
inline constexpr std::string_view example_description_name = "example.toml";

}  // namespace velmor::serve
