#!/usr/bin/python3
"""The worst figures over a design's band, from the CSV files of velmor runs.

    band_figures.py DESIGN_TOML NAME=CSV ...

DESIGN_TOML is the design.toml of a design folder: its [requirements] give the band and the
limits. Each NAME=CSV is a run's --csv file (a legacy or a converged run; '#' lines are skipped)
with the name to print for it. Prints one line per run: the worst return loss and isolation and
the coupling range over the band (edges included), then the requirements.
"""

import csv
import sys
import tomllib


def frequency_ghz(text):
    number, unit = text.split()
    return float(number) * {"GHz": 1.0, "MHz": 1e-3, "kHz": 1e-6, "Hz": 1e-9}[unit]


def decibels(text):
    return float(text.replace("dB", ""))


def band_figures(path, f1, f2):
    """Worst return loss, worst isolation, least and largest coupling over [f1, f2] GHz."""
    with open(path, newline="") as f:
        rows = list(csv.DictReader(line for line in f if not line.startswith("#")))
    slack = 1e-4 * (f2 - f1)  # legacy grid points are 32-bit GHz values
    inside = [r for r in rows if f1 - slack <= float(r["frequency_GHz"]) <= f2 + slack]
    if not inside:
        raise SystemExit(f"{path}: no point in the band {f1} ... {f2} GHz")
    return (min(-float(r["S11_dB"]) for r in inside), min(-float(r["S12_dB"]) for r in inside),
            min(-float(r["S14_dB"]) for r in inside), max(-float(r["S14_dB"]) for r in inside), len(inside))


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    with open(argv[1], "rb") as f:
        required = tomllib.load(f)["requirements"]
    f1, f2 = (frequency_ghz(x) for x in required["band"])
    print(f"over the band {f1:g} ... {f2:g} GHz of {argv[1]}:")
    print(f"  {'':52} {'return loss':>12} {'isolation':>10}   coupling")
    for item in argv[2:]:
        name, path = item.split("=", 1)
        rl, iso, c_min, c_max, n = band_figures(path, f1, f2)
        print(f"  {name:52} {rl:9.2f} dB {iso:7.2f} dB   {c_min:.2f} ... {c_max:.2f} dB")
    coupling, balance = decibels(required["coupling"]), decibels(required["balance"])
    print(f"  {'required':52} {'>= ' + format(decibels(required['return_loss']), 'g') + ' dB':>12}"
          f" {'>= ' + format(decibels(required['isolation']), 'g') + ' dB':>10}   "
          f"{coupling - balance:.2f} ... {coupling + balance:.2f} dB")


if __name__ == "__main__":
    main(sys.argv)
