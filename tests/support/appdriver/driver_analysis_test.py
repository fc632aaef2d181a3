#!/usr/bin/env python3
"""The driver's reading of what an ear heard, on made-up recordings, and the
app-to-app test's judgement of a turn under load on made-up presses."""

import array
import contextlib
import importlib.util
import io
import math
import os
import random
import sys
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "EndToEnd"))
import veltrano_driver as vd  # noqa: E402
import app_to_app_test as app_to_app  # noqa: E402
import speech_signal as ss  # noqa: E402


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


class BenchHolesTest(unittest.TestCase):
    """The voice benchmark's holes: exact zeros inside the sound, not the
    silence before its first sound or after its last."""

    @classmethod
    def setUpClass(cls):
        bench = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "bench")
        sys.path.insert(0, bench)
        spec = importlib.util.spec_from_file_location("app_voice_under_load",
                                                      os.path.join(bench, "app_voice_under_load.py"))
        cls.bench = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(cls.bench)

    def test_holes_inside_the_sound_and_not_around_it(self):
        def tone(ms, fade_in=0.0, fade_out=0.0):
            n = int(ms * vd.RATE / 1000)
            out = []
            for i in range(n):
                w = 1.0
                if fade_in and i < fade_in * vd.RATE / 1000:
                    w = (i + 1) / (fade_in * vd.RATE / 1000)
                if fade_out and n - i <= fade_out * vd.RATE / 1000:
                    w = (n - i) / (fade_out * vd.RATE / 1000)
                out.append(int(w * 32767 * vd.AMPLITUDE * math.sin(2 * math.pi * 440 * i / vd.RATE + 0.3)))
            return out

        def zeros(ms):
            return [0] * int(ms * vd.RATE / 1000)

        cases = [
            # name, pieces, holes as (ms, step)
            ("a hard cut inside the sound", [tone(200), zeros(5), tone(200)], [(5.0, True)]),
            ("a concealed one: faded out and back in", [tone(200, fade_out=10), zeros(3), tone(200, fade_in=10)],
             [(3.0, False)]),
            ("just after the first sound began", [zeros(30), tone(2), zeros(5), tone(200)], [(5.0, True)]),
            ("silence before the first sound, a stray bit in front", [zeros(20), [1], zeros(3), tone(200)], []),
            ("silence after the last sound, a stray bit behind", [tone(200), zeros(3), [-1], zeros(20)], []),
            ("shorter than a millisecond", [tone(200), zeros(0.5), tone(200)], []),
        ]
        for name, pieces, want in cases:
            with self.subTest(name):
                samples = array.array("h", [v for piece in pieces for v in piece])
                end = len(samples) / vd.RATE
                half = vd.WINDOW / vd.RATE / 2
                # One stretch over the whole recording, as press_labels' windows give it.
                stretch = [(half, 0.0), (end - half, 0.0)]
                found = self.bench.holes_in(FakeEar(samples), [stretch], 0.0)
                self.assertEqual([(h["ms"], h["step"]) for h in found], want, found)


FINE = 48000


def fine(samples):
    """A recording at the mouth's rate brought to the sinks' 48 kHz (linear
    steps between the samples), as the fine ears record it."""
    out = array.array("h", bytes(2 * 3 * len(samples)))
    for i in range(len(samples) - 1):
        a, b = samples[i], samples[i + 1]
        out[3 * i], out[3 * i + 1], out[3 * i + 2] = a, (2 * a + b) // 3, (a + 2 * b) // 3
    return out


class SpeechHolesTest(unittest.TestCase):
    """The speech reading's holes: exact zeros with sound on both sides,
    in what the sink played at its own rate."""

    def test_holes_inside_words_and_not_in_the_pauses(self):
        speech = ss.Speech(6.0, vd.RATE)
        talker = fine(speech.samples)
        (w0, w1), (v0, _) = speech.words[1], speech.words[2]
        inside = int((w0 + 0.1) * FINE)
        pause = int((w1 + 0.02) * FINE)

        def cut(recording, at, n, fade=0):
            out = array.array("h", recording)
            for k in range(fade):
                g = 1.0 - (k + 1) / (fade + 1)
                out[at - fade + k] = int(out[at - fade + k] * g)
                out[at + n + fade - 1 - k] = int(out[at + n + fade - 1 - k] * g)
            for k in range(at, at + n):
                out[k] = 0
            return out

        cases = [
            # name, recording, holes as (ms, step)
            ("the talker's own signal", talker, []),
            ("a hard cut inside a word", cut(talker, inside, 480), [(10.0, True)]),
            ("a concealed one: faded out and back in", cut(talker, inside, 240, fade=240), [(5.0, False)]),
            ("two samples short of a hole", cut(talker, inside, ss.HOLE_SAMPLES - 2), []),
            ("a pause played as digital silence", cut(talker, pause, int((v0 - w1 - 0.04) * FINE)), []),
            ("silence before the first word", cut(talker, 0, int((speech.words[0][0] - 0.02) * FINE)), []),
        ]
        for name, recording, want in cases:
            with self.subTest(name):
                found = ss.holes(recording, FINE)
                self.assertEqual([(h["ms"], h["step"]) for h in found], want, found)


class SpeechDelaysTest(unittest.TestCase):
    """Each word found in the listener's recording by its own sound, at
    its own delay, and a word not heard counted as lost."""

    def test_delays_climb_and_lost_words(self):
        speech = ss.Speech(6.0, vd.RATE)
        talker = array.array("h", bytes(2 * FINE // 2)) + fine(speech.samples) + array.array("h", bytes(2 * FINE))
        press = 10.0  # the talker's recording starts half a second before it
        first = press - 0.5
        climb_from = speech.words[5][0]  # from this word on, 30 ms more delay
        # Not heard: one word far too quiet, one replaced by the noise floor.
        quiet, gone = 3, 7
        listener = array.array("h", bytes(2 * len(talker)))
        for i, v in enumerate(talker):
            t = first + i / FINE - press
            delay = 0.090 + (0.030 if t >= climb_from - 0.05 else 0.0)
            j = i + int(delay * FINE)
            if j < len(listener):
                listener[j] = v
        w0, w1 = speech.words[quiet]
        for k in range(int((0.5 + w0 + 0.090) * FINE), int((0.5 + w1 + 0.090) * FINE)):
            listener[k] = listener[k] // 64
        w0, w1 = speech.words[gone]
        a, b = int((0.5 + w0 + 0.120) * FINE), int((0.5 + w1 + 0.120) * FINE)
        listener[a:b] = ss._noise(b - a, random.Random(1))
        words = ss.word_delays(talker, listener, FINE, speech.words, first, first, press)
        self.assertEqual(len(words), len(speech.words))
        self.assertEqual([i for i, w in enumerate(words) if w["lost"]], [quiet, gone], words)
        for i, w in enumerate(words):
            if i not in (quiet, gone):
                want = 90.0 if speech.words[i][0] < climb_from else 120.0
                self.assertAlmostEqual(w["delay_ms"], want, delta=0.1, msg=f"word {i}: {w}")
        first_ms, last_ms, climb = ss.climb_ms(words)
        self.assertEqual((first_ms, last_ms, climb), (90.0, 120.0, 30.0))


# ------------------------------------------------- the turn under load

PRESS = 4.0  # where every made-up press begins
HOLD = 1.0  # as the loaded turn holds the talk button
# A press the loaded turn made before: released 2.6 s before this one began
# (the settling, the second between presses and the press's lead).
EARLIER = (PRESS - 2.6 - HOLD, PRESS - 2.6)


def mouth_signal(turns, until, holes=()):
    """What the driver's mouth plays into a microphone for the presses
    `turns` ((press, release) pairs), up to `until` s; silent inside each
    (start, end) of `holes`."""
    out = array.array("h")
    phase = 0.0
    spans = [(p, r, None) for p, r in turns]
    for i in range(int(until * vd.RATE)):
        t = i / vd.RATE
        f = vd.Mouth._freq(None, t, spans)
        if f > 0.0 and not any(a <= t < b for a, b in holes):
            phase = (phase + 2.0 * math.pi * f / vd.RATE) % (2.0 * math.pi)
            out.append(int(32767 * vd.AMPLITUDE * math.sin(phase)))
        else:
            out.append(0)
    return out


def heard_as(mic, delay, sent=((PRESS, PRESS + HOLD),), holes=()):
    """What a listener's speaker plays of microphone recording `mic`: what
    the talker sent (the microphone's audio inside each (start, end) of
    `sent`: a press and a last block after its release), `delay` s late,
    silent inside each (start, end) of `holes` (times at the listener)."""
    out = array.array("h", bytes(2 * len(mic)))
    shift = int(delay * vd.RATE)
    for a, b in sent:
        for i in range(int(a * vd.RATE), min(len(mic), int((b + 0.020) * vd.RATE))):
            if i + shift < len(out):
                out[i + shift] = mic[i]
    for a, b in holes:
        for i in range(int(a * vd.RATE), min(len(out), int(b * vd.RATE))):
            out[i] = 0
    return out


class Press:
    """One made-up press: the talker's microphone and the listener's
    speaker as the driver would have recorded them."""

    _cache = {}

    def __init__(self, name, mic, heard):
        self.name, self.mic, self.heard = name, mic, heard

    def result(self):
        # The reading is the slow part; presses alike are read once.
        if self.name not in Press._cache:
            Press._cache[self.name] = vd.read_turn(FakeEar(self.heard), FakeEar(self.mic), PRESS + 0.001,
                                                   PRESS + HOLD, PRESS)
        return dict(Press._cache[self.name])


def presses():
    until = PRESS + HOLD + 2.5
    mic = mouth_signal([EARLIER, (PRESS, PRESS + HOLD)], until)
    # The driver starved: its signal breaks off for 60 ms inside the press.
    faltered = mouth_signal([EARLIER, (PRESS, PRESS + HOLD)], until, holes=[(PRESS + 0.4, PRESS + 0.46)])
    # Sound: 80 ms late. The faults: the listener plays nothing, a 300 ms
    # hole, audio from before the press at its start, a playout 2.3 s late
    # (the earlier press still plays as this one begins).
    return {
        "sound": Press("sound", mic, heard_as(mic, 0.080)),
        "nothing": Press("nothing", mic, array.array("h", bytes(2 * len(mic)))),
        "hole": Press("hole", mic, heard_as(mic, 0.080, holes=[(PRESS + 0.4, PRESS + 0.7)])),
        "pre-press audio": Press("pre-press audio", mic, heard_as(mic, 0.080, sent=[(PRESS - 0.2, PRESS + HOLD)])),
        "lagging": Press("lagging", mic, heard_as(mic, 2.3, sent=[EARLIER, (PRESS, PRESS + HOLD)])),
        "faltered": Press("faltered", faltered, heard_as(faltered, 0.080)),
    }


class MadeUpDesk:
    """Stands in for the driver's desktop: each press of A's talk button is
    answered by the next made-up press of `under_load` while the load runs,
    of `after_load` after it (the last one again once a list is used up; the
    same presses as under load without one); `apps_cpu` is the CPU share of
    the two apps."""

    def __init__(self, under_load, after_load=(), apps_cpu=0.2):
        self.scripts = {True: list(under_load), False: list(after_load or under_load)}
        self.loaded = False
        self.apps_cpu = apps_cpu
        self.clock = 0.0
        self.mic_ears, self.ears = {}, {}
        self.made = {True: 0, False: 0}

    @contextlib.contextmanager
    def load(self):
        self.loaded = True
        try:
            yield mock.Mock(count=8)
        finally:
            self.loaded = False

    def turn(self, talker, listener, hold):
        script = self.scripts[self.loaded]
        self.made[self.loaded] += 1
        press = script[min(self.made[self.loaded], len(script)) - 1]
        self.mic_ears[talker.name] = FakeEar(press.mic)
        self.ears[listener.name] = FakeEar(press.heard)
        self.clock += 10.0
        return press.result()

    def cpu_seconds(self, apps):
        return self.apps_cpu * self.clock


class LoadedTurnTest(unittest.TestCase):
    """A turn under load fails on what the app did wrong, whatever presses
    the load kept the driver from judging."""

    def judge(self, desk):
        a, b = mock.Mock(), mock.Mock()
        a.name, b.name = "a", "b"
        with mock.patch.object(app_to_app.time, "sleep"), mock.patch.object(vd, "monotonic", lambda: desk.clock), \
                contextlib.redirect_stdout(io.StringIO()):
            return app_to_app.loaded_turn(desk, a, b, load=desk.load, quiet_before=0)

    def test_the_app_s_faults_fail_the_turn(self):
        p = presses()
        cases = [
            # name, presses under load, after it, apps' CPU share, fails
            ("a sound turn", [p["sound"]], [], 0.2, False),
            ("one bad press, then a sound one", [p["hole"], p["sound"]], [], 0.2, False),
            ("nothing played", [p["nothing"]], [], 0.2, True),
            ("a 300 ms hole", [p["hole"]], [], 0.2, True),
            ("pre-press audio", [p["pre-press audio"]], [], 0.2, True),
            ("a playout seconds late", [p["lagging"]], [], 0.2, True),
            ("a bad press whose retries the driver could not judge", [p["hole"], p["faltered"]], [], 0.2, True),
            # Every press the load starved the driver's signal of: the turn
            # is judged once the load is gone.
            ("starved under load, sound after", [p["faltered"]], [p["sound"]], 0.2, False),
            ("starved under load, nothing played after", [p["faltered"]], [p["nothing"]], 0.2, True),
            ("starved under load, a hole after", [p["faltered"]], [p["hole"]], 0.2, True),
            ("starved under load, pre-press audio after", [p["faltered"]], [p["pre-press audio"]], 0.2, True),
            # Starved throughout: the machine's, unless the apps kept a core busy.
            ("starved throughout, the apps idle", [p["faltered"]], [p["faltered"]], 0.2, False),
            ("starved throughout, the apps spinning", [p["faltered"]], [p["faltered"]], 1.0, True),
        ]
        for name, under_load, after_load, cpu, fails in cases:
            with self.subTest(name):
                problems = self.judge(MadeUpDesk(under_load, after_load, cpu))
                self.assertEqual(bool(problems), fails, problems)

    def test_the_made_up_presses_read_as_meant(self):
        # The presses above are what they are named: otherwise a case could
        # pass for the wrong reason.
        p = presses()
        sound = p["sound"].result()
        self.assertTrue(sound["signal_ok"])
        self.assertAlmostEqual(sound["heard_after"], 0.080, delta=0.015)
        self.assertEqual(sound["pre_press"], 0.0)
        self.assertFalse(p["faltered"].result()["signal_ok"] and
                         vd.longest_gap(FakeEar(p["faltered"].mic), PRESS + vd.GUARD, PRESS + 1.0)[0] <= 0.030)
        self.assertIsNone(p["nothing"].result()["heard_after"])
        self.assertGreater(p["pre-press audio"].result()["pre_press"], 0.1)
        self.assertLess(p["lagging"].result()["heard_after"], -0.020)
        gap, _ = vd.longest_gap(FakeEar(p["hole"].heard), PRESS, PRESS + HOLD + 1.2)
        self.assertAlmostEqual(gap, 0.300, delta=0.01)


if __name__ == "__main__":
    unittest.main()
