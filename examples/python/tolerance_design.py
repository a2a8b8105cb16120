#!/usr/bin/python3
"""The yield of the bundled 4-branch 3 dB design under machining errors of 20 um."""

import pathlib

import velmor

HERE = pathlib.Path(__file__).resolve().parent
coupler = velmor.read_description(HERE.parent / "design_3db_4_branch" / "design.toml")
coupler = coupler.replace(band_hz=(8.6e9, 11.4e9, 0.05e9))  # the band it was designed for
parts = velmor.tolerance(coupler, sigma=20e-6, samples=100, seed=1, threads=2,
                         coupling_db=3.0, balance_db=0.5, return_loss_db=20.0, isolation_db=20.0)
print(parts.yield_line)
print("the dimension that decides the yield most:", parts.ranking[0]["dimension"])
