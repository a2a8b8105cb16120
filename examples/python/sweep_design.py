#!/usr/bin/python3
"""The bundled 4-branch 3 dB design swept by both engines over the band it was designed for."""

import pathlib

import numpy as np

import velmor

HERE = pathlib.Path(__file__).resolve().parent
coupler = velmor.read_description(HERE.parent / "design_3db_4_branch" / "design.toml")
band = coupler.replace(band_hz=(8.6e9, 11.4e9, 0.05e9))   # its file sweeps a margin beyond the band
frequencies = band.frequencies()

converged = coupler.sweep(frequencies_hz=frequencies, accuracy=1e-4, threads=2)
legacy = coupler.sweep(frequencies_hz=frequencies)          # the legacy engine, as a bare run
for name, result in (("converged", converged), ("legacy", legacy)):
    loss = -20 * np.log10(np.abs(result.s[:, 0, :]))       # -20 log10 |S1j|, (points, 4)
    print(f"{name:9}: worst return loss {loss[:, 0].min():.2f} dB, worst isolation {loss[:, 1].min():.2f} dB,"
          f" coupling {loss[:, 3].min():.2f} ... {loss[:, 3].max():.2f} dB")
print(f"estimated error of the converged |S|: {converged.estimated_error:.0e} or less: {converged.reached}")
