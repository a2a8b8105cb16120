#pragma once
// The drawings of a coupler in the compiled part of the module: STEP, DXF and SVG files and the
// named dimensions of the whole line.

#include <pybind11/pybind11.h>

namespace velmor::python {

void bind_drawing(pybind11::module_& m);

}  // namespace velmor::python
