#!/usr/bin/env python3
"""The legacy and the converged engine on one coupler, in one plot.

    compare_engines.py [DESCRIPTION] [--accuracy 1e-3] [--points 211] [--output FILE.png]

DESCRIPTION is a named (.toml) or legacy description; by default the bundled 4-branch design
(examples/design_3db_4_branch/design.toml). The legacy engine sweeps the description's band, as
the command line does (points inside its avoided band around the singular frequency of the
branch regions are interpolated and drawn hollow); the converged engine sweeps a denser grid over
the same band to the accuracy given. The upper panel shows |S11| ... |S14| in dB, the lower one the phase
difference of the two outputs, arg S13 - arg S14.
"""

import argparse
import pathlib

import matplotlib

matplotlib.use("Agg")  # a file, no window
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import velmor  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
NAMES = {1: "S11 return loss", 2: "S12 isolation", 3: "S13 through", 4: "S14 coupling"}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("description", nargs="?", default=HERE.parent / "design_3db_4_branch" / "design.toml",
                        type=pathlib.Path)
    parser.add_argument("--accuracy", type=float, default=1e-3, help="converged engine: tolerance on |S|")
    parser.add_argument("--points", type=int, default=211, help="converged engine: points over the band")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--output", type=pathlib.Path, default=pathlib.Path("compare_engines.png"))
    args = parser.parse_args()

    coupler = velmor.read_description(args.description)
    legacy = coupler.sweep()  # the band of the description, legacy engine
    start, stop, _ = coupler.band_hz
    fine = coupler.sweep(np.linspace(start, stop, args.points), accuracy=args.accuracy, threads=args.threads)

    figure, (magnitude, phase) = plt.subplots(2, 1, sharex=True, figsize=(9, 7.5),
                                              gridspec_kw={"height_ratios": [3, 1.4]})
    colours = {1: "tab:red", 2: "tab:purple", 3: "tab:blue", 4: "tab:green"}
    legacy_db, fine_db = legacy.s_db, fine.s_db
    f_legacy, f_fine = legacy.frequencies_hz / 1e9, fine.frequencies_hz / 1e9
    interpolated = ~legacy.computed
    for j in (1, 2, 3, 4):
        magnitude.plot(f_fine, fine_db[:, 0, j - 1], color=colours[j], lw=1.6, label=f"{NAMES[j]}, converged")
        magnitude.plot(f_legacy[legacy.computed], legacy_db[legacy.computed, 0, j - 1], "o", ms=3.2,
                       color=colours[j], label=f"{NAMES[j]}, legacy")
        if interpolated.any():
            magnitude.plot(f_legacy[interpolated], legacy_db[interpolated, 0, j - 1], "o", ms=4.5,
                           mfc="none", color=colours[j])
    if interpolated.any():
        magnitude.plot([], [], "o", mfc="none", color="grey", label="legacy, interpolated")
    magnitude.set_ylabel("|S1j| (dB)")
    magnitude.set_ylim(bottom=max(-60.0, float(np.nanmin(fine_db[:, 0, :])) - 3.0), top=1.0)
    magnitude.grid(True, alpha=0.3)
    magnitude.legend(fontsize=7.5, ncol=2, loc="center right")  # the band between the two groups of curves is clear
    error = fine.estimated_error
    reached = "reached" if fine.reached else "NOT reached"
    # The edge-conditioned expansion reports its aperture functions per family as its density; the
    # modal expansion its mode density relative to the legacy rule.
    if "edge-conditioned" in fine.details["method"]:
        resolution = f"{fine.details['density']:g} aperture functions per family"
    else:
        resolution = f"mode density {fine.details['density']:g}"
    magnitude.set_title(f"{args.description.name}: {coupler.branches} branches\n"
                        f"converged engine: accuracy {args.accuracy:g} {reached}, estimated error {error:.2g}, "
                        f"{resolution}", fontsize=10)

    def difference(result):
        d = np.degrees(np.angle(result.s[:, 0, 2]) - np.angle(result.s[:, 0, 3]))
        return (d + 180.0) % 360.0 - 180.0

    phase.plot(f_fine, difference(fine), color="black", lw=1.4, label="converged")
    phase.plot(f_legacy, difference(legacy), "o", ms=3, color="tab:orange", label="legacy")
    phase.set_ylabel("arg S13 - arg S14 (deg)")
    phase.set_xlabel("frequency (GHz)")
    phase.grid(True, alpha=0.3)
    phase.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(args.output, dpi=120)
    print(f"{args.output}: legacy {len(legacy)} points ({int(interpolated.sum())} interpolated), "
          f"converged {len(fine)} points, estimated error {error:.3g}")


if __name__ == "__main__":
    main()
