"""Drawings from Python, read back by independent readers: Gmsh for the STEP files, ezdxf for the
DXF file; the areas and volumes against the closed form of the channel."""

import math

import pytest

import velmor

ezdxf = pytest.importorskip("ezdxf")
gmsh = pytest.importorskip("gmsh")

MM = 1e-3
FOUR = velmor.Coupler(4, 22.86 * MM, 9.925 * MM, [7 * MM, 6 * MM, 6 * MM], [10 * MM, 11 * MM, 11.5 * MM],
                      [3 * MM, 4.5 * MM])


def channel_area_mm2(c):
    """Both main guides as rows of rectangles, every branch across both and the plane between."""
    n = c.branches
    b = [c.b[min(k, n - k)] for k in range(n + 1)]
    l = [c.l[min(k, n - k)] for k in range(n + 1)]
    h = [c.h[min(j, n - 1 - j)] for j in range(n)]
    return (2 * sum(bk * lk for bk, lk in zip(b, l)) + 2 * c.t * sum(h)) / MM**2


def step_volume_mm3(path):
    gmsh.initialize([], False)
    try:
        gmsh.option.setNumber("General.Terminal", 0)
        shapes = gmsh.model.occ.importShapes(str(path))
        return sum(gmsh.model.occ.getMass(d, t) for d, t in shapes if d == 3)
    finally:
        gmsh.finalize()


def test_step_of_the_channel_and_of_the_half_block(tmp_path):
    FOUR.write_step(tmp_path / "air.step")
    area = channel_area_mm2(FOUR)
    a = FOUR.a / MM
    assert step_volume_mm3(tmp_path / "air.step") == pytest.approx(area * a, rel=1e-9)
    FOUR.write_step(tmp_path / "block.step", block=True, block_width=40 * MM, block_thickness=15 * MM)
    length = dict((d[0], d[1]) for d in FOUR.dimensions())["L"] / MM
    assert step_volume_mm3(tmp_path / "block.step") == pytest.approx(length * 40 * 15 - area * a / 2, rel=1e-9)


def test_dxf_measures_every_named_dimension(tmp_path):
    FOUR.write_dxf(tmp_path / "c.dxf")
    # The recovering reader audits the file as strict CAD programs do: a dimension without its
    # geometry block, for one, is dropped.
    from ezdxf import recover
    doc, auditor = recover.readfile(str(tmp_path / "c.dxf"))
    assert not auditor.has_errors
    msp = doc.modelspace()
    polylines = msp.query('LWPOLYLINE[layer=="CHANNEL"]')
    assert all(p.closed for p in polylines)

    def signed(points):
        return 0.5 * sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]))

    assert sum(signed([tuple(v[:2]) for v in p.get_points()]) for p in polylines) == pytest.approx(
        channel_area_mm2(FOUR), rel=1e-9)
    measured = {d.dxf.text.split(" = ")[0]: d.get_measurement() for d in msp.query("DIMENSION")}
    assert len(measured) == len(FOUR.dimensions()) - 1  # all but a
    for name, value, _source, _role in FOUR.dimensions():
        if name != "a":
            assert measured[name] == pytest.approx(value / MM, abs=1e-9), name


def test_dimensions_name_the_quarter_entries():
    dims = {d[0]: d for d in FOUR.dimensions()}
    assert dims["b4"][1] == FOUR.b[1] and dims["b4"][2] == "b2"
    assert dims["h3"][1] == FOUR.h[1] and dims["h3"][2] == "h2"
    assert dims["w2"][1] == pytest.approx(2 * (FOUR.t - FOUR.b[1]))


def test_refusals(tmp_path):
    with pytest.raises(ValueError, match="block width"):
        FOUR.write_step(tmp_path / "b.step", block=True, block_width=10 * MM)
    with pytest.raises(ValueError, match="block=True"):
        FOUR.write_step(tmp_path / "b.step", block_width=50 * MM)
    with pytest.raises(OSError, match="cannot write"):
        FOUR.write_dxf(tmp_path / "missing" / "c.dxf")
