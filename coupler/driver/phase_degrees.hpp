#pragma once
// Phase of a transmission in degrees, referred to the outer ends of the port sections.

namespace velmor {

// Phase in degrees, in (-180, 180], of re + j im, corrected by x port-section wavelengths
// (360 degrees per wavelength for the input and the output port section each).
//
// A real part of exactly zero takes the limit of the arc tangent, +-90 degrees by the sign of
// the imaginary part; zero itself has phase 0.
float phase_degrees(float re, float im, float x, float pi);

}  // namespace velmor
