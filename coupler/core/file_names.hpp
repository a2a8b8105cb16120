#pragma once
// The names of the files the program reads and writes, in one place: the legacy run's, and
// those each command writes into its folder.

namespace velmor::core::file_names {

// The legacy run: the description it reads and its two result files.
inline constexpr const char* legacy_description = "vlmdat.dat";
inline constexpr const char* linear_results = "vlms.dat";
inline constexpr const char* db_results = "vlms_db.dat";

// velmor design.
inline constexpr const char* design_description = "design.toml";
inline constexpr const char* design_report = "design.txt";
inline constexpr const char* design_touchstone = "design.s4p";
inline constexpr const char* design_plot = "design.svg";

// velmor verify.
inline constexpr const char* verify_report = "verify.txt";
inline constexpr const char* verify_plot = "verify.svg";

// velmor tolerance.
inline constexpr const char* tolerance_report = "tolerance.txt";
inline constexpr const char* tolerance_table = "tolerance.csv";
inline constexpr const char* tolerance_plot = "tolerance.svg";

}  // namespace velmor::core::file_names
