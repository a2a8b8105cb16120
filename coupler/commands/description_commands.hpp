#pragma once
// The command line's work on description files of either kind, by extension: a name ending in
// ".toml" (any case) is a named description, any other a legacy one (vlmdat.dat format).
//
//   velmor --description FILE [outputs]   run_description
//   velmor convert IN OUT                 convert_description
//
// Both fail through core::Error with a message complete on its own (the command line puts
// "velmor: " before it and chooses the exit status); neither writes to standard output itself
// (the run's console transcript does).

#include <filesystem>
#include <ostream>

#include "coupler/core/error.hpp"
#include "coupler/export/export_run.hpp"

namespace velmor::description {

// True for a named description's file name.
bool is_named_description(const std::filesystem::path& path);

// Runs the description in `description` as a bare run runs vlmdat.dat, with the extra outputs
// of `request` (its directory must be empty: the folder is that of the description), and writes
// vlms.dat and vlms_db.dat beside the description. A legacy file named vlmdat.dat is run in its
// folder as it is; any other legacy file, byte for byte, and a named description, as its legacy
// text (legacy_description_text), are run as the vlmdat.dat of a scratch folder made beside the
// description and removed afterwards, whose result files are then moved beside it. The legacy
// engine thus reads exactly the floats the named description holds, so a named description and
// its conversion give the same records.
// The value: the status the run itself ended with (as a bare run's, and as run_with_exports gives
// it; what the run had to say is already on `errors` and on its streams). Errors, nothing said
// yet: the request names a directory (ErrorCode::invalid_argument, item "--dir"); the description
// does not exist or is not a file (not_found); the named description cannot be read or converted
// (its reader's error, limit_exceeded for a band beyond the grid limit; nothing run); the scratch
// folder or the result files cannot be written or put beside the description (io_failure; the
// run's own reports are on `errors` already).
core::Expected<int> run_description(const std::filesystem::path& description, exports::ExportRequest request,
                                    std::ostream& errors);

// Converts `in` into `out`, each in the format of its name: named to legacy, legacy to named (or
// to the same kind). A legacy description is read as a legacy run reads it; a description that
// it cannot read, or that the legacy engine refuses, is not converted: the error carries the
// reader's or writer's message (not_found for a missing `in`); `out` is left untouched on failure.
core::Status convert_description(const std::filesystem::path& in, const std::filesystem::path& out);

}  // namespace velmor::description
