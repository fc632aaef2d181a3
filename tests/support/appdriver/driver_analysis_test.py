#!/usr/bin/env python3
"""The driver's reading of what an ear heard, on made-up recordings."""

import array
import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import veltrano_driver as vd  # noqa: E402


class FakeEar:
    """Answers `between` with a fixed recording that starts at time 0."""

    def __init__(self, samples):
        self.samples = samples

    def between(self, t0, t1):
        i0, i1 = max(0, int(t0 * vd.RATE)), min(len(self.samples), int(t1 * vd.RATE))
        return self.samples[i0:i1], i0 / vd.RATE


def recording(parts):
    """`parts`: (seconds, loud) pieces in order; loud ones carry a 1 kHz tone
    at the signal's level, the others silence."""
    out = array.array("h")
    n = 0
    for seconds, loud in parts:
        for _ in range(int(round(seconds * vd.RATE))):
            out.append(int(32767 * vd.AMPLITUDE * math.sin(2 * math.pi * 1000 * n / vd.RATE)) if loud else 0)
            n += 1
    return out


class LongestGapTest(unittest.TestCase):
    def test_holes_between_the_first_and_last_sound(self):
        block = vd.GAP_BLOCK / vd.RATE
        cases = [
            # name, pieces, longest gap, where it begins
            ("whole turn", [(1.0, True)], 0.0, None),
            ("quiet before and after is no hole", [(0.3, False), (1.0, True), (0.4, False)], 0.0, None),
            ("one hole", [(0.5, True), (0.05, False), (0.5, True)], 0.05, 0.5),
            ("the longer of two", [(0.2, True), (0.02, False), (0.3, True), (0.08, False), (0.2, True)], 0.08, 0.52),
        ]
        for name, parts, gap, at in cases:
            with self.subTest(name):
                found, found_at = vd.longest_gap(FakeEar(recording(parts)), 0.0, 10.0)
                # A block that holds the edge of a hole counts as sound.
                self.assertLessEqual(abs(found - gap), block, f"{found} s")
                if at is None:
                    self.assertLessEqual(found, block)
                else:
                    self.assertLessEqual(abs(found_at - at), block, f"at {found_at} s")

    def test_nothing_heard(self):
        self.assertEqual(vd.longest_gap(FakeEar(recording([(1.0, False)])), 0.0, 10.0), (None, None))


if __name__ == "__main__":
    unittest.main()
