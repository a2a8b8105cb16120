#pragma once
// The requirements a design folder carries with it: the [requirements] table of its design.toml.
// The commands that analyse a design (tolerance, verify) start from them, so that a design is
// judged by what it was made for and not by a command's defaults.

#include <filesystem>
#include <optional>
#include <string>

#include "coupler/core/error.hpp"
#include "coupler/description/named_description.hpp"
#include "coupler/design/coupler_design.hpp"

namespace velmor::design {

inline constexpr const char* design_description_name = "design.toml";

// The requirements and the band (Hz) they hold over.
struct CarriedRequirements {
  Requirements targets;
  double band_start_hz = 0.0;
  double band_stop_hz = 0.0;
  std::filesystem::path source;  // the file they were read from
};

// What a design request is meant to meet, as design.toml carries it.
description::DescriptionRequirements carried_requirements(const DesignRequest& request);

// The requirements of a description read from a named file.
CarriedRequirements requirements_of(const description::DescriptionRequirements& table,
                                    const std::filesystem::path& source);

// The requirements carried by the description at `path`: its own [requirements] when it is a
// named description (.toml), else those of the design.toml beside it. Nothing when there are
// none (no design.toml beside a legacy description, or no table in it). Failure: a design.toml
// that cannot be read or whose table is wrong (the reader's message, with file and line).
core::Expected<std::optional<CarriedRequirements>> find_carried_requirements(const std::filesystem::path& path);

}  // namespace velmor::design
