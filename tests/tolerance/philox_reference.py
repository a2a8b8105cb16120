#!/usr/bin/python3
"""Independent reference for the sample streams: Philox-4x32-10 and the Box-Muller normal, written
from the published algorithm in plain Python integers. Prints the values that
random_stream_test.cpp pins: run it after a change of the stream and compare."""
import math

M0, M1, W0, W1 = 0xD2511F53, 0xCD9E8D57, 0x9E3779B9, 0xBB67AE85
MASK = 0xFFFFFFFF


def philox(ctr, key):
    c0, c1, c2, c3 = ctr
    k0, k1 = key
    for r in range(10):
        if r:
            k0, k1 = (k0 + W0) & MASK, (k1 + W1) & MASK
        p0, p1 = M0 * c0, M1 * c2
        c0, c1, c2, c3 = (p1 >> 32) ^ c1 ^ k0, p1 & MASK, (p0 >> 32) ^ c3 ^ k1, p0 & MASK
    return c0, c1, c2, c3


def block(seed, sample, draw):
    return philox((draw, 0, sample & MASK, sample >> 32), (seed & MASK, seed >> 32))


def bits53(lo, hi):
    return ((hi << 32) | lo) >> 11


def uniform(seed, sample, draw):
    w = block(seed, sample, draw)
    return bits53(w[0], w[1]) / 2.0**53


def normal(seed, sample, draw):
    w = block(seed, sample, draw)
    u1 = (bits53(w[0], w[1]) + 1) / 2.0**53
    u2 = bits53(w[2], w[3]) / 2.0**53
    return math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * u2)


if __name__ == "__main__":
    print("block(0, 0, 0) =", " ".join("%08x" % v for v in philox((0, 0, 0, 0), (0, 0))))
    for seed, sample, draw in [(1, 0, 0), (1, 0, 1), (1, 1, 0), (1, 999, 13), (42, 7, 3), (2**40 + 5, 2**33 + 9, 2)]:
        print("seed %d sample %d draw %d: uniform %.17g normal %.17g"
              % (seed, sample, draw, uniform(seed, sample, draw), normal(seed, sample, draw)))
