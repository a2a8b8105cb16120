#pragma once
// Declared sizes of the program's fixed storage.

namespace velmor {

inline constexpr int MAX_SECTIONS = 10;  // section index of every section-indexed store
inline constexpr int MAX_MODES = 15;     // mode index; every matrix block is MAX_MODES x MAX_MODES
inline constexpr int LENGTHS_AND_WIDTHS_SIZE = 22;  // room for 11 (length, width) pairs

}  // namespace velmor
