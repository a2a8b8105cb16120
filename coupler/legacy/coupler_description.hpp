#pragma once
// The coupler as its description gives it: one quarter of the E-plane section, from the port
// inwards, and the frequency band.

#include <array>

#include "coupler/legacy/dimensions.hpp"
#include "coupler/legacy/modal_arrays.hpp"

namespace velmor {

inline constexpr int MAX_BRANCHES = 11;

// Between the GHz of the description and of the records and the Hz of the computation: 1e9 is
// exact as a float; 1e-9 is not, and the records' factor is its nearest float, 9.9999997e-10.
// Each product is formed in double and rounded once.
inline constexpr float HZ_PER_GHZ = 1e9f;
inline constexpr float GHZ_PER_HZ = 1e-9f;
inline float to_hz(float f_ghz) { return static_cast<float>(double(f_ghz) * double(HZ_PER_GHZ)); }
inline float to_ghz(float f_hz) { return static_cast<float>(double(f_hz) * double(GHZ_PER_HZ)); }

struct CouplerDescription {
  int branch_count = 0;   // N, branch guides of the whole coupler
  float a = 0.0f;         // m, common width of the guides
  float t = 0.0f;         // m, outer broad wall of a main guide to the plane S1
  SectionHeights b{};     // m, b[i] at position i - 1; section 1 is the port guide
  std::array<float, MAX_SECTIONS> l{};  // m, section lengths
  std::array<float, MAX_SECTIONS> h{};  // m, branch widths
  LengthsAndWidths lengths_and_widths{};  // l and h interleaved, the form the modal model reads
  float f1 = 0.0f;        // GHz
  float f2 = 0.0f;        // GHz
  float deltaf = 0.0f;    // GHz as read, replaced by Hz once the band is known
  float f1_hz = 0.0f;
  float f2_hz = 0.0f;

  int section_count() const { return branch_count / 2 + 1; }
  int width_count() const { return (branch_count + 1) / 2; }
};

// Modes kept in every guide: as many as its height holds at the port guide's density.
struct ModeCounts {
  SectionCounts section_modes{};  // per main-line section, position i - 1
  int branch_modes = 0;           // every branch region
};

}  // namespace velmor
