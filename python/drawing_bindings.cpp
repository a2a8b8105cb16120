/*
 * Adds the drawing functions to the Python module. Each one takes the quarter section as plain
 * numbers and lists, and quarter_of() builds and checks it before anything is drawn. The functions
 * that write a file unfold the quarter into the whole line, run the writer without the GIL and
 * turn its status into a Python exception once the GIL is held again.
 */
#include "python/drawing_bindings.hpp"

#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "coupler/drawing/drawings.hpp"
#include "coupler/drawing/line_dimensions.hpp"

namespace py = pybind11;

namespace velmor::python {
namespace {

// The lists are moved into the geometry, and drawable() then judges the whole of it, so what this
// returns has passed that check. Every function bound below starts here.
core::Geometry quarter_of(int branches, double a, double t, std::vector<double> b, std::vector<double> l,
                          std::vector<double> h) {
  core::Geometry g{branches, a, t, std::move(b), std::move(l), std::move(h)};
  if (const core::Status ok = drawing::drawable(g); !ok) throw py::value_error(ok.error().message);
  return g;
}

// A refused value is the caller's ValueError; a file that cannot be written an OSError.
void raise_unless(const core::Status& s) {
  if (s) return;
  // The Python error is set by hand here and error_already_set carries it through the C++ frames;
  // both need the GIL.
  if (s.error().code == core::ErrorCode::io_failure || s.error().code == core::ErrorCode::not_found) {
    PyErr_SetString(PyExc_OSError, s.error().message.c_str());
    throw py::error_already_set();
  }
  throw py::value_error(s.error().message);
}

}  // namespace

void bind_drawing(py::module_& m) {
  m.def(
      "write_step",
      [](int branches, double a, double t, std::vector<double> b, std::vector<double> l, std::vector<double> h,
         const std::string& path, bool block, double block_width, double block_thickness) {
        const core::LineGeometry line = core::unfold(quarter_of(branches, a, t, std::move(b), std::move(l), std::move(h)));
        // Declared outside the block so that the status outlives the GIL release: raise_unless()
        // touches Python's error state and may run only after the GIL is back.
        core::Status written;
        {
          // Gmsh's lock may be held by another thread of the interpreter: wait without the GIL.
          const py::gil_scoped_release unlocked;
          // The block's width and thickness are used only for the split block; for the channel
          // they are ignored.
          written = block ? drawing::write_block_step(line, {block_width, block_thickness}, path)
                          : drawing::write_air_step(line, path);
        }
        raise_unless(written);
      },
      py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"), py::arg("l"), py::arg("h"), py::arg("path"),
      py::arg("block"), py::arg("block_width"), py::arg("block_thickness"),
      "STEP of the channel (block=False) or of one half of the split block; widths in m, 0 for the default.");
  // Binds one writer of the form (line, path) under a name. The writer is captured by value
  // because Python calls the inner lambda long after this helper has gone; m is needed only while
  // binding.
  const auto def_outline_file = [&m](const char* name, auto writer) {
    m.def(
        name,
        [writer](int branches, double a, double t, std::vector<double> b, std::vector<double> l,
                 std::vector<double> h, const std::string& path) {
          const core::LineGeometry line =
              core::unfold(quarter_of(branches, a, t, std::move(b), std::move(l), std::move(h)));
          core::Status written;
          {
            const py::gil_scoped_release unlocked;
            written = writer(line, path);
          }
          raise_unless(written);
        },
        py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"), py::arg("l"), py::arg("h"), py::arg("path"));
  };
  def_outline_file("write_dxf", &drawing::write_dxf);
  def_outline_file("write_svg", &drawing::write_svg);
  m.def(
      "line_dimensions",
      [](int branches, double a, double t, std::vector<double> b, std::vector<double> l, std::vector<double> h) {
        // Builds Python objects throughout, so the GIL stays held here, unlike in the file
        // writers.
        py::list rows;
        for (const drawing::LineDimension& d :
             drawing::line_dimensions(quarter_of(branches, a, t, std::move(b), std::move(l), std::move(h))))
          rows.append(py::make_tuple(d.name, d.value_m, d.source, d.role));
        return rows;
      },
      py::arg("branches"), py::arg("a"), py::arg("t"), py::arg("b"), py::arg("l"), py::arg("h"),
      "(name, value in m, quarter entry, role) of every dimension of the whole line, port 1 to port 3.");
}

}  // namespace velmor::python
