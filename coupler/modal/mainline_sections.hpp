#pragma once
// Per-frequency description of the uniform main-line sections between the branches.

#include "coupler/legacy/modal_arrays.hpp"
#include "coupler/modal/field_model.hpp"

namespace velmor {

// For every section i = 1 .. section_count (height b_i, length l_i = lengths_and_widths
// entry 2i - 1) and every mode m = 1 .. max(1, section_modes(i)) (height order m - 1) at the
// frequency f (Hz), into `sections`:
//   propagator(i, m)     exp(j beta l_i): (cos, sin) above cut-off, (exp(-alpha l_i), 0) at and
//                        below it;
//   admittance(i, m)     the negated modal admittance -Y in siemens: real and negative above
//                        cut-off, imaginary below it;
//   accessible_modes(i)  the number of leading modes before the first higher-order mode
//                        attenuated by more than 4 nepers over l_i (section_modes(i) if none
//                        is); accessible_modes(1) is always 1 on return.
// Other entries keep their values.
//
// A higher-order mode exactly at its cut-off (beta = 0) has an infinite admittance: the
// division by the zero propagation constant raises a division-by-zero event. Mode 1 exactly at
// cut-off gives the admittance 0 and the propagator 1.
void mainline_sections(const FieldModel& fm, const SectionHeights& b, const LengthsAndWidths& lengths_and_widths,
                       const SectionCounts& section_modes, int section_count, float f, SectionTables& sections);

}  // namespace velmor
