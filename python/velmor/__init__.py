"""velmor: E-plane waveguide branch-guide couplers analysed by multimode mode matching.

Everything is in SI units, as scikit-rf keeps it internally: lengths in metres, frequencies in
hertz. A coupler is described by one quarter of its E-plane section, from the port inwards, as
its description files hold it::

    import velmor
    coupler = velmor.read_description("coupler.toml")     # or a legacy vlmdat.dat
    result = coupler.sweep(coupler.frequencies())         # the legacy engine
    fine = coupler.sweep(coupler.frequencies(), accuracy=1e-4)  # the converged engine
    network = result.to_network()                         # an skrf.Network
    parts = velmor.tolerance(coupler, sigma=10e-6, samples=400)  # yield of machined parts

Ports are numbered as the report numbers them: 1 input, 2 isolated (near end of the other
guide), 3 through (far end of the same guide), 4 coupled (far end of the other guide).
"""

import math
import operator
import os

import numpy as np

from . import _velmor

__all__ = ["AnalysisError", "Band", "Coupler", "Requirements", "DesignResult", "SweepResult", "ToleranceResult", "design",
           "engine_names", "read_description", "tolerance", "has_legacy_engine", "attenuation", "default_thread_count",
           "__version__"]

#: The version of velmor, as ``velmor --version`` prints it.
__version__ = _velmor.version

#: A frequency sweep, ``Band(start_hz, stop_hz, step_hz)``: the constructor refuses (ValueError) a
#: band that is not finite, starts above its stop or holds more than 100000 points; ``grid()``
#: gives its points in Hz.
Band = _velmor.Band

#: What a part must meet over its band, ``Requirements(*, coupling_db=3, balance_db=0.5,
#: return_loss_db=20, isolation_db=20)``, each checked against its physical range on construction.
Requirements = _velmor.Requirements

# The margin of the legacy sweep's point count, 1.0001 as a 32-bit float.
_LEGACY_COUNT_MARGIN = 1.00010001659393310546875

#: Whether this build holds the legacy engine (sweeps with accuracy=None, legacy files).
has_legacy_engine = bool(_velmor.has_legacy_engine)


class AnalysisError(RuntimeError):
    """An analysis that ended before its last point: a singular network or a floating-point
    fault. The message is the text the command line reports."""


def attenuation(a, b, frequencies_hz, *, mode=0, conductivity=None, metal=None, roughness=0.0,
                roughness_model="groiss", plating=None):
    """Conductor attenuation in Np/m of a plain guide section of width a and height b (metres).

    The mode sin(pi x / a) cos(mode pi y / b) (mode 0: TE10), from the real part of the walls'
    surface impedance and the mode's own wall currents; NaN below the mode's cut-off. The
    keywords are those of `Coupler.sweep`.
    """
    f = np.atleast_1d(np.asarray(frequencies_hz, dtype=np.float64))
    return np.asarray(_velmor.mode_attenuation(float(a), float(b), f.tolist(), operator.index(mode),
                                               None if conductivity is None else float(conductivity),
                                               None if metal is None else str(metal), float(roughness),
                                               str(roughness_model),
                                               None if plating is None else (str(plating[0]), float(plating[1]))))


def _wall_keywords(conductivity, metal, roughness, roughness_model, plating, perfect_faces=False):
    """The wall keywords as the module takes them in a tolerance run, None for perfect walls."""
    if conductivity is None and metal is None and plating is None and roughness == 0.0 and not perfect_faces:
        return None
    return (None if conductivity is None else float(conductivity), None if metal is None else str(metal),
            float(roughness), str(roughness_model), None if plating is None else (str(plating[0]), float(plating[1])),
            bool(perfect_faces))


def _is_named(path):
    return os.fspath(path).lower().endswith(".toml")


def _band_triple(band_hz):
    """(start, stop, step) in Hz of a Band or a triple, checked by Band."""
    if isinstance(band_hz, Band):
        return (band_hz.start_hz, band_hz.stop_hz, band_hz.step_hz)
    band = tuple(float(f) for f in band_hz)
    if len(band) != 3:
        raise ValueError("band_hz must be a (start, stop, step) triple in Hz")
    Band(*band)
    return band


def _array(values):
    """A read-only float64 array of a coupler's dimensions (the coupler itself stays unchanged)."""
    out = np.array(values, dtype=np.float64)
    out.setflags(write=False)
    return out


def _lengths(name, values):
    try:
        return tuple(float(v) for v in values)
    except TypeError:
        raise TypeError(f"{name} must be a sequence of lengths in metres") from None


class Coupler:
    """A branch-guide coupler: one quarter of its E-plane section, in metres.

    Parameters
    ----------
    branches : int
        N, branch guides of the whole coupler (1 to 11).
    a : float
        Common width of every guide (the broad wall), m.
    t : float
        Outer broad wall of a main guide to the plane S1 between the guides, m.
    b, l : sequence of float
        Heights and lengths of the main-line sections from the port inwards, N//2 + 1 each, m;
        the last length is the whole centre section for even N, each piece beside the centre
        branch for odd N.
    h : sequence of float
        Branch widths from the port inwards, (N + 1)//2, m; for odd N the last is the whole
        width of the centre branch.
    band_hz : Band or (float, float, float), optional
        (start, stop, step) in Hz: the sweep of `frequencies`.

    Raises
    ------
    ValueError
        A geometry or band that the analysis refuses, with the command line's message (a
        dimension that is not finite, a band whose start is above its stop, ...). Dimensions
        that look like millimetres get a hint on units when the analysis refuses them.
    """

    __slots__ = ("_branches", "_a", "_t", "_b", "_l", "_h", "_band")

    def __init__(self, branches, a, t, b, l, h, band_hz=None):
        self._branches = operator.index(branches)
        self._a = float(a)
        self._t = float(t)
        self._b = _lengths("b", b)
        self._l = _lengths("l", l)
        self._h = _lengths("h", h)
        # Every check of the geometry is the library's: counts, finite values, the engine's rules.
        refusal = _velmor.geometry_refusal(*self._geometry())
        if refusal is not None:
            raise ValueError(refusal)
        self._band = None if band_hz is None else _band_triple(band_hz)

    def _geometry(self):
        return (self._branches, self._a, self._t, list(self._b), list(self._l), list(self._h))

    branches = property(lambda self: self._branches, doc="N, branch guides of the whole coupler")
    a = property(lambda self: self._a, doc="common width of every guide, m")
    t = property(lambda self: self._t, doc="outer broad wall of a main guide to S1, m")
    b = property(lambda self: _array(self._b), doc="main-line section heights, m, port guide first (numpy array)")
    l = property(lambda self: _array(self._l), doc="main-line section lengths, m (numpy array)")
    h = property(lambda self: _array(self._h), doc="branch widths, m, from the port inwards (numpy array)")
    band_hz = property(lambda self: self._band, doc="(start, stop, step) in Hz, or None")

    @property
    def section_count(self):
        return self._branches // 2 + 1

    @property
    def width_count(self):
        return (self._branches + 1) // 2

    def replace(self, **changes):
        """A copy with some of the constructor's arguments changed."""
        values = dict(branches=self._branches, a=self._a, t=self._t, b=self._b, l=self._l,
                      h=self._h, band_hz=self._band)
        unknown = set(changes) - set(values)
        if unknown:
            raise TypeError(f"unknown argument(s): {', '.join(sorted(unknown))}")
        values.update(changes)
        return Coupler(**values)

    def frequencies(self):
        """The frequencies of `band_hz`.

        Returns
        -------
        numpy.ndarray
            start + i*step, Hz, for as many points as the legacy sweep reports,
            trunc((stop - start)/step + 1.0001), so that a stop on the grid is included even when
            the band's values are the 32-bit floats a description gives.

        Raises
        ------
        ValueError
            The coupler has no band.
        """
        if self._band is None:
            raise ValueError("this coupler has no band: give band_hz=(start, stop, step)")
        start, stop, step = self._band
        count = math.trunc((stop - start) / step + _LEGACY_COUNT_MARGIN)
        return start + np.arange(max(count, 1), dtype=np.float64) * step

    def sweep(self, frequencies_hz=None, *, accuracy=None, threads=None, max_density=32.0, engine=None,
              conductivity=None, metal=None, roughness=0.0, roughness_model="groiss", plating=None,
              perfect_faces=False):
        """S-parameters at each frequency.

        Parameters
        ----------
        frequencies_hz : array_like of float, optional
            Frequencies in Hz, each finite and above 0 (default: `frequencies`), at most 100000.
        accuracy : float, optional
            None: the legacy engine, 32-bit, as the command line computes. Points inside its
            avoided band around the singular frequency of the branch regions are interpolated
            between the band's two edge points, as the legacy sweep does; `computed` is False
            there and `estimated_error` is None.
            A float from 1e-9 to 0.1: the converged engine, double precision, every point
            computed, the mode density raised until the largest estimated error of |S| over the
            sweep is below it (or `max_density` is reached: then ``result.reached`` is False).
            It answers only inside the single-mode range of the port guide.
        threads : int, optional
            Workers sharing the points (default: every core, `default_thread_count`); the
            results are the same for any number.
        max_density : float, optional
            Cap of the converged engine's mode density, 1 to 64.
        engine : str, optional
            The name of a registered engine (`engine_names()`: "legacy", "converged", "fem",
            "ideal-line") instead of the choice by `accuracy`; `accuracy` None is then its fast
            setting.
        conductivity, metal : float or str, optional
            Lossy walls: their conductivity in S/m, or a metal by name ("aluminium", "brass",
            "copper", "gold", "silver"). The converged engine (`accuracy`) and the finite elements
            (``engine="fem"``) take them; the legacy and ideal-line engines refuse them
            (ValueError). The result's ``details["dissipated_power"]`` is then 1 - sum |S1j|^2
            per point.
        roughness : float, optional
            Rms roughness of the walls in metres (0: smooth).
        roughness_model : str, optional
            "groiss" (default) or "hammerstad".
        plating : (str, float), optional
            A plating (metal, thickness in metres) on the block, e.g. ("gold", 3e-6).
        perfect_faces : bool, optional
            True takes the faces across the line (the branch guides' side walls from the
            sections' tops to the plane of symmetry, the septa's ends) as perfect conductors and
            leaves out their loss, 30 to 40 % of the whole on WR-10 (default False: every wall
            lossy).

        Returns
        -------
        SweepResult

        Raises
        ------
        ValueError
            A refused geometry, frequency or option.
        AnalysisError
            A failed analysis (a singular network, a floating-point fault).
        KeyboardInterrupt
            Ctrl-C while the sweep runs: it stops at its next point and returns nothing.

        Notes
        -----
        The computation releases the GIL and leaves the floating-point environment as it was.
        """
        if frequencies_hz is None:
            frequencies_hz = self.frequencies()
        threads = _threads(threads)
        f = np.atleast_1d(np.asarray(frequencies_hz, dtype=np.float64))
        if f.ndim != 1:
            raise ValueError("frequencies_hz must be a one-dimensional sequence of frequencies in Hz")
        # No numpy ufunc on the way in: numpy clears the floating-point flags around its loops,
        # and the caller's flags are to be left as they were.
        values = f.tolist()
        geometry = self._geometry()
        lossy = (conductivity is not None or metal is not None or plating is not None or roughness != 0.0
                 or bool(perfect_faces))
        if lossy and accuracy is None and engine is None:
            raise ValueError("lossy walls (conductivity, metal, roughness, plating): the legacy engine has no "
                             "conductor-loss model; give accuracy (the converged engine) or engine=\"fem\"")
        if engine is not None:
            out = _velmor.sweep_engine(str(engine), *geometry, values,
                                       0.0 if accuracy is None else float(accuracy),
                                       operator.index(threads), float(max_density),
                                       None if conductivity is None else float(conductivity),
                                       None if metal is None else str(metal), float(roughness),
                                       str(roughness_model),
                                       None if plating is None else (str(plating[0]), float(plating[1])),
                                       bool(perfect_faces))
            keys = ("reached", "point_errors", "method", "port_wavelengths") + (("dissipated_power",) if lossy else ())
            details = {k: out[k] for k in keys}
            return SweepResult(f, out["s"], out["computed"], out["estimated_error"], out["engine"], self,
                               details)
        if accuracy is None:
            if not has_legacy_engine:
                raise NotImplementedError("this build of velmor has no legacy engine")
            out = _velmor.sweep_legacy(*geometry, values, operator.index(threads))
            return SweepResult(f, out["s"], out["computed"], None, "legacy", self,
                               {"port_wavelengths": out["port_wavelengths"]})
        accuracy = float(accuracy)
        out = _velmor.sweep_converged(*geometry, values, accuracy, operator.index(threads),
                                      float(max_density),
                                      None if conductivity is None else float(conductivity),
                                      None if metal is None else str(metal), float(roughness),
                                      str(roughness_model),
                                      None if plating is None else (str(plating[0]), float(plating[1])),
                                      bool(perfect_faces))
        details = {k: out[k] for k in ("reached", "density", "point_errors", "section_modes",
                                        "branch_modes", "port_wavelengths", "dissipated_power",
                                        "method")}
        return SweepResult(f, out["s"], out["computed"], out["estimated_error"], "converged", self,
                           details)

    def description_text(self, *, named=True):
        """The text of a named (TOML) or a legacy description of this coupler and its band.

        Parameters
        ----------
        named : bool, optional
            True: the named (TOML) description; False: the legacy one.

        Returns
        -------
        str
        """
        if self._band is None:
            raise ValueError("a description holds the band: give the coupler band_hz first")
        writer = _velmor.named_description_text if named else _velmor.legacy_description_text
        return writer(*self._geometry(), *self._band)

    def write_description(self, path):
        """Writes the description to path: named (TOML) for a .toml name, legacy otherwise.

        Needs the band. The legacy file holds every value as the 32-bit float the legacy engine
        keeps; the named file reads back to the same lengths and to the band as the legacy
        engine holds it.
        """
        text = self.description_text(named=_is_named(path))
        with open(path, "w", encoding="utf-8", newline="\n") as out:
            out.write(text)

    def dimensions(self):
        """Every dimension of the whole line from port 1 to port 3, named once (the names
        tolerance uses), as a list of (name, value in m, quarter entry it comes from, role)."""
        return [tuple(row) for row in _velmor.line_dimensions(*self._geometry())]

    def write_step(self, path, *, block=False, block_width=None, block_thickness=None):
        """Writes a STEP file (mm) of the air of the whole coupler, the E-plane outline extruded
        by a; with block=True one half of an E-plane split block instead: a box from the port-1
        to the port-3 face with the channel cut a/2 deep into its top face. block_width (across
        the line, default 2t + 2a) and block_thickness (default a) are in m. ValueError for a
        coupler or block that cannot be drawn, OSError for a file that cannot be written. It
        starts and ends a Gmsh session of its own: do not call it while the gmsh module has one
        open."""
        if not block and (block_width is not None or block_thickness is not None):
            raise ValueError("block_width and block_thickness size the block: give block=True too")
        _velmor.write_step(*self._geometry(), os.fspath(path), bool(block),
                           0.0 if block_width is None else float(block_width),
                           0.0 if block_thickness is None else float(block_thickness))

    def write_dxf(self, path):
        """Writes a DXF file (mm) of the E-plane outline: the channel as closed polylines on layer
        CHANNEL, a dimension of every named dimension on layer DIMENSIONS."""
        _velmor.write_dxf(*self._geometry(), os.fspath(path))

    def write_svg(self, path):
        """Writes an SVG drawing of the E-plane outline with its dimension lines."""
        _velmor.write_svg(*self._geometry(), os.fspath(path))

    def __eq__(self, other):
        if not isinstance(other, Coupler):
            return NotImplemented
        return self._geometry() == other._geometry() and self._band == other._band

    def __hash__(self):
        return hash((self._branches, self._a, self._t, self._b, self._l, self._h, self._band))

    def __repr__(self):
        return (f"velmor.Coupler(branches={self._branches}, a={self._a!r}, t={self._t!r}, "
                f"b={list(self._b)!r}, l={list(self._l)!r}, h={list(self._h)!r}, "
                f"band_hz={self._band!r})")


class SweepResult:
    """The S-parameters of a sweep.

    Attributes
    ----------
    frequencies_hz : numpy.ndarray
        (n,) float64, Hz, as asked.
    s : numpy.ndarray
        (n, 4, 4) complex128, ports numbered as the report numbers them; the fields of the port
        guides' fundamental mode referred to its modal admittance, phases referred to the outer
        ends of the port sections (the reference of the report and of the exports).
    computed : numpy.ndarray
        (n,) bool; False where the legacy sweep interpolated or an engine did not compute.
    estimated_error : float or None
        Converged engine: the largest estimated error of |S| over the sweep; legacy engine: None.
    engine : str
        The engine's registered name ("legacy", "converged", ...).
    coupler : Coupler
        The coupler swept.
    details : dict
        Every engine: port_wavelengths (n,), the length of the port sections in guide
        wavelengths (on perfect walls s without the port sections is
        s * exp(4j pi port_wavelengths); on lossy walls s includes the port sections' loss too).
        Converged engine also: reached, density, point_errors (n,), method, section_modes,
        branch_modes (empty and 0 where the edge-conditioned aperture expansion ran: it keeps
        no mode counts, and density then counts its functions per family), dissipated_power (n,).
    """

    def __init__(self, frequencies_hz, s, computed, estimated_error, engine, coupler, details=None):
        self.frequencies_hz = np.asarray(frequencies_hz, dtype=np.float64)
        self.s = np.asarray(s, dtype=np.complex128)
        self.computed = np.asarray(computed, dtype=bool)
        self.estimated_error = estimated_error
        self.engine = engine
        self.coupler = coupler
        self.details = dict(details or {})

    def __len__(self):
        return len(self.frequencies_hz)

    @property
    def reached(self):
        """Converged engine: whether the accuracy was reached; legacy engine: None."""
        return self.details.get("reached")

    @property
    def s_db(self):
        """20 log10 |S|, (n, 4, 4), as scikit-rf's ``Network.s_db``; -inf for a zero magnitude."""
        with np.errstate(divide="ignore"):
            return 20.0 * np.log10(np.abs(self.s))

    def to_network(self, name=None):
        """The sweep as an skrf.Network (z0 = 50 ohm nominal: the S-parameters are those of
        the port guides' modes, alike at all four ports, so the reference is a placeholder as in
        the Touchstone export)."""
        import skrf

        frequency = skrf.Frequency.from_f(self.frequencies_hz, unit="hz")
        network = skrf.Network(frequency=frequency, s=self.s, z0=50.0)
        network.name = name if name is not None else f"velmor {self.engine}"
        return network

    def __repr__(self):
        return (f"<velmor.SweepResult {self.engine}, {len(self)} points, "
                f"{int(np.count_nonzero(~self.computed))} interpolated>")


def engine_names():
    """The names of the registered engines, for Coupler.sweep(engine=...)."""
    return list(_velmor.engine_names())


def read_description(path):
    """The coupler of a description file, with its band: named (TOML) for a .toml name, legacy
    (vlmdat.dat) otherwise. ValueError with the reader's message (key and line for a named
    file); OSError when the file cannot be read."""
    path = os.fspath(path)
    if _is_named(path):
        with open(path, "r", encoding="utf-8") as source:
            text = source.read()
        d = _velmor.parse_named_description(text, path)
    else:
        if not os.path.exists(path):
            raise FileNotFoundError(path)
        d = _velmor.read_legacy_description(path)
    return Coupler(d["branches"], d["a"], d["t"], d["b"], d["l"], d["h"], band_hz=d["band_hz"])


class DesignResult:
    """A coupler designed to meet its targets.

    Attributes
    ----------
    coupler : Coupler
        The design (every dimension on the 0.1 um machining grid), with the sweep written with
        it as band_hz.
    meets : bool
        Whether the checked design meets every target over the band.
    shortfalls : list of str
        The targets missed, one sentence each ("worst return loss 18.42 dB, ...").
    performance : dict
        Worst values over the band (dB, degrees): worst_return_loss_db, worst_isolation_db,
        coupling_min_db, coupling_max_db, through_min_db, through_max_db, max_imbalance_db,
        phase_difference_min_deg, phase_difference_max_deg, worst_margin_db.
    start : Coupler
        The synthesis start (no band).
    evaluations : int
        Fast sweeps the optimiser spent.
    estimated_error : float
        Of the check's |S|.
    reached : bool
        Whether the check met its accuracy.
    method : str
        How the check computed its points.
    margin_db : float
        The margin the design was made with (for a yield: the one kept).
    binding : list of str
        The machining bounds the design sits on, one sentence each.
    yield_estimate : float or None
        For a design made for a yield: the estimated yield (a fraction), else None.
    yield_line : str
        The Monte Carlo's line ("yield: 96.5 % (95 % Wilson ..."), for a design made for a yield.
    """

    def __init__(self, out):
        band = out["band_hz"]
        self.coupler = Coupler(out["branches"], out["a"], out["t"], out["b"], out["l"], out["h"], band_hz=band)
        s = out["start"]
        self.start = Coupler(s["branches"], s["a"], s["t"], s["b"], s["l"], s["h"])
        self.meets = bool(out["meets"])
        self.shortfalls = list(out["shortfalls"])
        self.performance = dict(out["performance"])
        self.evaluations = out["evaluations"]
        self.estimated_error = out["estimated_error"]
        self.reached = bool(out["reached"])
        self.method = out["method"]
        self.margin_db = out["margin_db"]
        self.binding = list(out["binding"])
        self.yield_estimate = out["yield_estimate"]
        self.yield_line = out["yield_line"]

    def __repr__(self):
        state = "meets its targets" if self.meets else f"misses {len(self.shortfalls)} target(s)"
        return f"<velmor.DesignResult {self.coupler.branches} branches, {state}>"


def default_thread_count():
    """Threads a sweep, a design or a tolerance run takes when not told: every core of the machine.

    Returns
    -------
    int
    """
    return _velmor.default_thread_count()


def _threads(threads):
    """The threads asked for, or every core for None; 1 to 1024."""
    if threads is None:
        return _velmor.default_thread_count()
    threads = operator.index(threads)
    if not 1 <= threads <= 1024:
        raise ValueError(f"threads = {threads}: give 1 to 1024")
    return threads


def _requirements(requirements, **levels):
    """A Requirements object, given or made from the levels given as keywords (None: not given)."""
    given = {name: value for name, value in levels.items() if value is not None}
    if requirements is not None:
        if not isinstance(requirements, Requirements):
            raise TypeError("requirements must be a velmor.Requirements")
        if given:
            raise TypeError("give the requirements either as requirements= or as " + ", ".join(sorted(given)) +
                            ", not both")
        return requirements
    if "coupling_db" not in given:
        raise TypeError("design() needs the coupling: give coupling_db or requirements=velmor.Requirements(...)")
    return Requirements(**{name: float(value) for name, value in given.items()})


def design(branches, band_hz, coupling_db=None, *, requirements=None, a=0.02286, b1=0.01016,
           return_loss_db=None, isolation_db=None, balance_db=None, min_feature=None, max_evaluations=0,
           threads=None,
           engine="converged", margin_db=0.0, yield_sigma=None, target_yield=None, yield_samples=200,
           insertion_loss_db=None, conductivity=None, metal=None, roughness=0.0, roughness_model="groiss",
           plating=None, perfect_faces=False):
    """A coupler designed to meet requirements, as `velmor design` designs it.

    Parameters
    ----------
    branches : int
        1 to 11.
    band_hz : (float, float)
        (f1, f2) in Hz, inside the port guide's single-mode range.
    coupling_db : float, optional
        Level of the coupled arm, -20 log10 |S14| (3 for a 3 dB coupler); or give
    requirements : Requirements, optional
        The coupling, balance, return loss and isolation in one object, checked where it was
        made, instead of the four keywords.
    a, b1 : float, optional
        Port guide width and height, m (default WR-90).
    return_loss_db, isolation_db : float, optional
        Smallest values over the band, dB (default 20).
    balance_db : float, optional
        Allowed deviation of the coupling from its target, dB (default 0.5).
    min_feature : float, optional
        Smallest branch width, section length, height and wall, m (default: 5 % of b1 rounded
        down to 10 um, 0.5 mm in WR-90).
    max_evaluations : int, optional
        Fast sweeps the optimiser may spend (0: 200 per free dimension).
    threads : int, optional
        Of the analysis (default: every core, `default_thread_count`).
    engine : {"converged", "line"}, optional
        The converged engine, or the ideal transmission-line model (fast, for a first look).
    margin_db : float, optional
        Meet every requirement by this much at every point of the band, dB.
    yield_sigma, target_yield : float, optional
        Design for a yield: raise the margin until a Monte Carlo of `yield_samples` parts under
        normal errors of `yield_sigma` (m) on every machined dimension estimates at least
        `target_yield` (a fraction, 0.95 for 95 %). Give both or neither.
    yield_samples : int, optional
        Parts drawn for each estimate of the yield.
    insertion_loss_db : float, optional
        Largest insertion loss -10 log10(|S13|^2 + |S14|^2) over the band (default: not asked).
    conductivity, metal, roughness, roughness_model, plating : optional
        Lossy walls, as in `Coupler.sweep` (converged engine, not with a yield).
    perfect_faces : bool, optional
        The faces across the line perfect conductors, as in `Coupler.sweep`.

    Returns
    -------
    DesignResult

    Raises
    ------
    ValueError
        A request that cannot be designed, with the command line's words.
    TypeError
        Neither `coupling_db` nor `requirements`, or `requirements` with any of the four keywords.
    KeyboardInterrupt
        Ctrl-C while the design runs: it stops at its next sweep and returns nothing.

    Examples
    --------
    >>> required = velmor.Requirements(coupling_db=10.0, return_loss_db=25.0)  # doctest: +SKIP
    >>> velmor.design(4, (8.5e9, 11.5e9), requirements=required)  # doctest: +SKIP
    """
    required = _requirements(requirements, coupling_db=coupling_db, balance_db=balance_db,
                             return_loss_db=return_loss_db, isolation_db=isolation_db)
    f1, f2 = (float(f) for f in band_hz)
    threads = _threads(threads)
    if (yield_sigma is None) != (target_yield is None):
        raise ValueError("yield_sigma and target_yield go together: give both or neither")
    out = _velmor.design(operator.index(branches), float(a), float(b1), f1, f2, required.coupling_db,
                         required.balance_db, required.return_loss_db, required.isolation_db,
                         0.0 if min_feature is None else float(min_feature),
                         operator.index(max_evaluations), operator.index(threads), str(engine),
                         float(margin_db), 0.0 if yield_sigma is None else float(yield_sigma),
                         0.0 if target_yield is None else float(target_yield),
                         operator.index(yield_samples),
                         float("inf") if insertion_loss_db is None else float(insertion_loss_db),
                         None if conductivity is None else float(conductivity),
                         None if metal is None else str(metal), float(roughness), str(roughness_model),
                         None if plating is None else (str(plating[0]), float(plating[1])),
                         bool(perfect_faces))
    return DesignResult(out)


# The largest seed of the random streams: they are drawn from a 64-bit counter.
_MAX_SEED = 2**64 - 1

# The quantities of each sample, dB, as the table's columns name them.
_SAMPLE_QUANTITIES = ("worst_return_loss_db", "worst_isolation_db", "coupling_min_db",
                      "coupling_max_db", "max_imbalance_db", "worst_margin_db")


class ToleranceResult:
    """The yield of machined parts of a coupler: a Monte Carlo over its dimensions.

    Attributes
    ----------
    yield_fraction : float
        Passing samples / samples.
    yield_interval : tuple of float
        (low, high), the 95 % Wilson score interval of the yield, as fractions.
    passes, samples : int
        Passing samples and all samples.
    nominal : dict
        The nominal design's verdict: {"pass", "status", "failure", "performance":
        {worst_return_loss_db, ..., worst_margin_db}}.
    dimension_names : list of str
        The perturbed dimensions ("t", "h1", "b2", "l2", ..., 1-based from port 1 along the
        whole line).
    dimension_nominal_m : numpy.ndarray
        Their nominal values, m.
    table : dict
        The per-sample table, columns in sample order: "sample" (uint64), one column per
        dimension name (m), "dimensions_m" (samples, dimensions), the band's worst values in dB
        (worst_return_loss_db, worst_isolation_db, coupling_min_db, coupling_max_db,
        max_imbalance_db, worst_margin_db; NaN for a sample that was not swept), "pass" (bool),
        "status" ("swept", "non_physical", "sweep_failed"), "failure", "warning".
    ranking : list of dict
        The dimensions by their effect on the worst margin, largest first: dimension,
        r_squared, linear_correlation, yield_small_errors, yield_large_errors.
    report, csv, svg : str
        The texts of tolerance.txt, tolerance.csv and tolerance.svg, the same bytes as the
        command line's for the same description, options and seed.
    frequencies_hz : numpy.ndarray
        The band's points swept for each sample.
    engine : str
        How the samples were swept.
    chunks : int
        How many chunks the samples were evaluated in (1 for one local run).
    """

    def __init__(self, out, chunks):
        self.samples = int(out["samples"])
        self.passes = int(out["passes"])
        self.non_physical = int(out["non_physical"])
        self.sweep_failures = int(out["sweep_failures"])
        self.warnings = int(out["warnings"])
        self.yield_fraction = float(out["yield_fraction"])
        self.yield_interval = tuple(float(v) for v in out["yield_interval"])
        self.yield_line = out["yield_line"]
        self.dimension_names = list(out["dimension_names"])
        self.dimension_nominal_m = np.asarray(out["dimension_nominal_m"], dtype=np.float64)
        self.nominal = dict(out["nominal"])
        self.ranking = [dict(entry) for entry in out["ranking"]]
        self.frequencies_hz = np.asarray(out["frequencies_hz"], dtype=np.float64)
        self.engine = out["engine"]
        self.report = out["report"]
        self.csv = out["csv"]
        self.svg = out["svg"]
        self.chunks = chunks
        columns = out["table"]
        dimensions = np.asarray(columns["dimensions_m"], dtype=np.float64).reshape(
            len(columns["sample"]), len(self.dimension_names))
        table = {"sample": np.asarray(columns["sample"], dtype=np.uint64)}
        for j, name in enumerate(self.dimension_names):
            table[name] = dimensions[:, j]
        table["dimensions_m"] = dimensions
        for name in _SAMPLE_QUANTITIES:
            table[name] = np.asarray(columns[name], dtype=np.float64)
        table["pass"] = np.asarray(columns["pass"], dtype=bool)
        for name in ("status", "failure", "warning"):
            table[name] = list(columns[name])
        self.table = table

    def write(self, folder):
        """Writes tolerance.txt, tolerance.csv and tolerance.svg into a folder.

        Parameters
        ----------
        folder : str or os.PathLike
            Made with its parents when it does not exist. The files are those the command line
            writes beside the description.
        """
        folder = os.fspath(folder)
        os.makedirs(folder, exist_ok=True)
        for name, text in (("tolerance.txt", self.report), ("tolerance.csv", self.csv),
                           ("tolerance.svg", self.svg)):
            with open(os.path.join(folder, name), "w", encoding="utf-8", newline="\n") as out:
                out.write(text)

    def __repr__(self):
        return f"<velmor.ToleranceResult {self.yield_line}>"


def _tolerance_chunk(arguments, first, last, loss=(None, float("inf"))):
    """Samples [first, last) of the run that arguments describe, as the lossless text of one
    chunk. Module level, so that a cluster's workers find it by name in their own velmor."""
    from velmor import _velmor as compiled

    return compiled.tolerance_chunk(*arguments, first, last, *loss)


def _chunk_ranges(samples, chunk_size):
    return [(first, min(first + chunk_size, samples)) for first in range(0, samples, chunk_size)]


def _cluster_threads(client):
    try:
        return max(1, sum(client.nthreads().values()))
    except Exception:  # a client without that view of its cluster: one chunk per sample range
        return 1


def tolerance(coupler, *, sigma=None, uniform=None, samples=1000, seed=1, coupling_db=3.0, balance_db=0.5,
              return_loss_db=20.0, isolation_db=20.0, band_hz=None, accuracy=None, threads=None,
              client=None, chunk_size=None, description=None, insertion_loss_db=None, conductivity=None,
              metal=None, roughness=0.0, roughness_model="groiss", plating=None, perfect_faces=False):
    """The yield of machined parts of a coupler over its band, as `velmor tolerance` computes it.

    t, every branch width and every inner section's height and length along the whole line
    (not only the quarter) stray on their own; the width a, the port guides and the port-section
    lengths are the flange's and are left alone. Each sample is swept over the band and measured
    against the requirements.

    Parameters
    ----------
    coupler : Coupler
        The nominal design.
    sigma : float, optional
        Standard deviation of every dimension, m (normal errors); or
    uniform : float, optional
        Half-width of uniform errors on every dimension, m: exactly one of the two, 0 to 0.01.
    samples : int, optional
        Parts drawn, 1 to 1000000 (samples x points of the band at most 2e7).
    seed : int, optional
        Seed of the random streams (0 to 2**64 - 1): sample k is drawn from (seed, k) alone, so
        a run is the same however it is shared out.
    coupling_db : float, optional
        Target coupling, dB (0.01 to 60), as in `design`.
    balance_db : float, optional
        Allowed deviation of the coupling from its target, dB.
    return_loss_db, isolation_db : float, optional
        Least values over the band, dB.
    band_hz : Band or (float, float, float), optional
        (start, stop, step) in Hz of the requirements (default: the coupler's `band_hz`).
    accuracy : float, optional
        None: the converged engine at the nominal design's mode counts, frozen; a float: each
        sample's sweep refined until the estimated error of |S| is below it.
    threads : int, optional
        Per evaluation of samples (default: every core, `default_thread_count`, for a local
        run; 1 per chunk on a cluster, whose workers share the chunks).
    client : dask.distributed.Client, optional
        The samples go to its workers in chunks of `chunk_size` consecutive samples (default:
        about four chunks per worker thread); each worker imports velmor and evaluates its chunk.
    chunk_size : int, optional
        Without a client, the samples are evaluated here in chunks of this size.
    description : str or os.PathLike, optional
        Where the coupler came from, for the report's description line.
    insertion_loss_db : float, optional
        Largest insertion loss -10 log10(|S13|^2 + |S14|^2) over the band (default: not asked).
    conductivity, metal, roughness, roughness_model, plating : optional
        Every part on lossy walls, as in `Coupler.sweep`.
    perfect_faces : bool, optional
        The faces across the line perfect conductors, as in `Coupler.sweep`.

    Returns
    -------
    ToleranceResult
        The same report, table and histograms for a local run, a chunked run and a cluster run
        with the same seed.

    Raises
    ------
    ValueError
        A geometry, band or option that cannot be analysed.
    AnalysisError
        Chunks that do not add up to the run.
    KeyboardInterrupt
        Ctrl-C during a run: a local or chunked run stops at its next sample, a cluster run
        cancels its chunks; nothing is returned.
    """
    if not isinstance(coupler, Coupler):
        raise TypeError("coupler must be a velmor.Coupler")
    if (sigma is None) == (uniform is None):
        raise ValueError("give exactly one of sigma (normal errors) and uniform (uniform errors), in metres")
    shape, size = ("normal", sigma) if sigma is not None else ("uniform", uniform)
    size = float(size)
    samples = operator.index(samples)
    if samples < 1:
        raise ValueError("samples must be at least 1")
    seed = operator.index(seed)
    if not 0 <= seed <= _MAX_SEED:
        raise ValueError("seed must be a whole number from 0 to 2**64 - 1")
    if accuracy is not None:
        accuracy = float(accuracy)
    band = coupler.band_hz if band_hz is None else _band_triple(band_hz)
    if band is None:
        raise ValueError("this coupler has no band: give band_hz=(start, stop, step)")
    required = Requirements(coupling_db=coupling_db, balance_db=balance_db, return_loss_db=return_loss_db,
                            isolation_db=isolation_db)
    if chunk_size is not None:
        chunk_size = operator.index(chunk_size)
        if chunk_size < 1:
            raise ValueError("chunk_size must be at least 1")
    if threads is not None:
        threads = operator.index(threads)
        if threads < 1:
            raise ValueError("threads must be at least 1")
    description = "" if description is None else os.fspath(description)

    run = (*coupler._geometry(), *band, required.coupling_db, required.balance_db,
           required.return_loss_db, required.isolation_db, shape, size, samples, seed, accuracy)
    loss = (_wall_keywords(conductivity, metal, roughness, roughness_model, plating, perfect_faces),
            float("inf") if insertion_loss_db is None else float(insertion_loss_db))

    def analysis(chunk_texts, local_threads):
        return _velmor.tolerance_analysis(*run, local_threads, description, chunk_texts, *loss)

    local_threads = _threads(threads)
    if client is None and chunk_size is None:
        return ToleranceResult(analysis(None, local_threads), 1)

    # Refuse what the analysis would refuse before any chunk is sent.
    _velmor.tolerance_chunk(*run, local_threads, 0, 0, *loss)
    if client is None:
        ranges = _chunk_ranges(samples, chunk_size)
        texts = [_velmor.tolerance_chunk(*run, local_threads, first, last, *loss) for first, last in ranges]
    else:
        if chunk_size is None:
            chunk_size = max(1, -(-samples // (4 * _cluster_threads(client))))
        ranges = _chunk_ranges(samples, chunk_size)
        arguments = (*run, threads if threads is not None else 1)
        futures = client.map(_tolerance_chunk, [arguments] * len(ranges),
                             [first for first, _ in ranges], [last for _, last in ranges], [loss] * len(ranges))
        try:
            texts = client.gather(futures)
        except KeyboardInterrupt:
            # Ctrl-C while the workers compute: their chunks are cancelled, so that nothing of
            # the run stays queued or held on the cluster.
            client.cancel(futures)
            raise
    return ToleranceResult(analysis(list(texts), local_threads), len(ranges))
