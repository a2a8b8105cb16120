#pragma once
// Stores of the modal model, indexed 1-based as the formulas index them; section-indexed
// tables keep the section index fastest.

#include <array>

#include "coupler/legacy/complex.hpp"
#include "coupler/legacy/dimensions.hpp"

namespace velmor {

// Per section i (1-based, at position i - 1): heights b, mode counts.
using SectionHeights = std::array<float, MAX_SECTIONS>;
using SectionCounts = std::array<int, MAX_SECTIONS>;

// Section lengths and branch widths interleaved: entry 2i - 1 = l[i], entry 2i = h[i] (1-based).
using LengthsAndWidths = std::array<float, LENGTHS_AND_WIDTHS_SIZE>;

// Per branch-region mode m (1-based): region_cot, region_csc.
using ModeValues = std::array<float, MAX_MODES>;

// Coupling matrices C(i, m, n): section i, main-line mode m, branch-region mode n, at
// position (i - 1) + MAX_SECTIONS * (m - 1) + MAX_SECTIONS * MAX_MODES * (n - 1).
using CouplingTable = std::array<float, MAX_SECTIONS * MAX_MODES * MAX_MODES>;

// Per section i and mode m: section_propagator, section_admittance, at (i - 1) + MAX_SECTIONS * (m - 1).
using SectionModeTable = std::array<Complex, MAX_SECTIONS * MAX_MODES>;

// What mainline_sections describes of every main-line section at one frequency.
struct SectionTables {
  SectionModeTable propagator{};     // section_propagator
  SectionModeTable admittance{};     // section_admittance, the negated modal admittances
  SectionCounts accessible_modes{};  // modes of each section that a cascade connects
};

// What a branch-region procedure describes of one branch region, per mode.
struct BranchRegionData {
  ModeValues cot{};  // region_cot
  ModeValues csc{};  // region_csc
};

constexpr int coupling_index(int i, int m, int n) {
  return (i - 1) + MAX_SECTIONS * (m - 1) + MAX_SECTIONS * MAX_MODES * (n - 1);
}
constexpr int section_mode_index(int i, int m) { return (i - 1) + MAX_SECTIONS * (m - 1); }

inline float& at(CouplingTable& c, int i, int m, int n) { return c[coupling_index(i, m, n)]; }
inline const float& at(const CouplingTable& c, int i, int m, int n) { return c[coupling_index(i, m, n)]; }
inline Complex& at(SectionModeTable& t, int i, int m) { return t[section_mode_index(i, m)]; }
inline const Complex& at(const SectionModeTable& t, int i, int m) { return t[section_mode_index(i, m)]; }

}  // namespace velmor
