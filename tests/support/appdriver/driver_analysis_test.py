#!/usr/bin/env python3
"""The driver's reading of what an ear heard, on made-up recordings, and the
app-to-app test's judgement of a turn under load on made-up presses."""

import array
import contextlib
import ctypes
import ctypes.util
import importlib.util
import io
import math
import operator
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


# ------------------------------------ what a listener hears of a press
#
# The voice benchmark's press (its own 24 s signal of 36 words) through a
# made-up sound path as the apps' own: at the talker, down to the codec's
# rate; G.711 (A-law at 8 kHz, blocks under the noise gate sent as silence)
# or Opus (16 kHz, 32 kbit/s, voice, DTX, FEC: the app's settings, through
# the system's libopus); at the listener, played at 16 kHz a constant delay
# and a little drift late (sinc interpolation), and recorded at the sinks'
# 48 kHz as the fine ears do.

PATH_LEAD = 0.5  # both recordings start this long before the press
PATH_PRESS = 10.0
PATH_FIRST = PATH_PRESS - PATH_LEAD
G711_DELAY, G711_DRIFT = 0.090, 0.003  # 90 ms, 3 ms more by the end
OPUS_DELAY, OPUS_DRIFT = 0.105, -0.002


def _sinc_taps(cut, half, phases):
    """Windowed-sinc low-pass taps (cut: a share of the input's Nyquist
    frequency), one set per fractional position k / phases."""
    table = []
    for k in range(phases):
        taps = []
        for j in range(-half + 1, half + 1):
            x = j - k / phases
            w = 0.5 + 0.5 * math.cos(math.pi * x / half)
            taps.append(w * (cut if x == 0 else math.sin(math.pi * cut * x) / (math.pi * x)))
        table.append(taps)
    return table


def clip(v):
    return max(-32768, min(32767, int(round(v))))


def downsample(samples, factor, half=8):
    """Every `factor`th sample of a low-passed `samples`."""
    taps = _sinc_taps(0.9 / factor, half, 1)[0]
    x = [0.0] * half + [float(v) for v in samples] + [0.0] * half
    return array.array("h", (clip(sum(map(operator.mul, taps, x[m + 1:m + 1 + 2 * half])))
                             for m in range(0, len(samples), factor)))


def played(samples, rate, delay, drift, seconds, phases=64, half=8):
    """`samples` at `rate` played at 16 kHz for `seconds`, the sample at
    time t carrying the input at t - delay - drift * t / seconds."""
    table = _sinc_taps(0.95 * min(1.0, rate / 16000), half, phases)
    x = [0.0] * half + [float(v) for v in samples] + [0.0] * (half + 1)
    n_out = int(seconds * 16000)
    out = array.array("h", bytes(2 * n_out))
    for n in range(n_out):
        p = (n / 16000 - delay - drift * n / n_out) * rate
        if 0 <= p < len(samples) - 1:
            i = int(p)
            out[n] = clip(sum(map(operator.mul, table[int((p - i) * phases)], x[i + 1:i + 1 + 2 * half])))
    return out


def _alaw_decoded():
    table = []
    for a in range(256):
        v = a ^ 0x55
        t = (v & 0x0F) << 4
        seg = (v & 0x70) >> 4
        t = t + 8 if seg == 0 else (t + 0x108) << (seg - 1)
        table.append(t if v & 0x80 else -t)
    return table


ALAW = _alaw_decoded()


def alaw(sample):
    """A 16-bit sample's A-law byte."""
    v = sample >> 3
    mask = 0xD5
    if v < 0:
        mask, v = 0x55, -v - 1
    for seg, top in enumerate((0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF)):
        if v <= top:
            return ((seg << 4) | ((v >> 1 if seg < 2 else v >> seg) & 0x0F)) ^ mask
    return 0x7F ^ mask


def g711(samples_8k, block=160, gate_rms=30.0):
    """Through the app's G.711: a block under the noise gate sent as
    silence, each sample A-law encoded and decoded."""
    out = array.array("h")
    for b0 in range(0, len(samples_8k), block):
        blk = samples_8k[b0:b0 + block]
        if math.sqrt(sum(v * v for v in blk) / len(blk)) < gate_rms:
            blk = [0] * len(blk)
        out.extend(ALAW[alaw(v)] for v in blk)
    return out


def opus(samples_16k, bitrate=32000):
    """Through the app's Opus settings, 20 ms frames."""
    lib = ctypes.CDLL(ctypes.util.find_library("opus") or "libopus.so.0")
    lib.opus_encoder_create.restype = lib.opus_decoder_create.restype = ctypes.c_void_p
    error = ctypes.c_int()
    enc = ctypes.c_void_p(lib.opus_encoder_create(16000, 1, 2048, ctypes.byref(error)))  # VOIP
    dec = ctypes.c_void_p(lib.opus_decoder_create(16000, 1, ctypes.byref(error)))
    # Bitrate, complexity, voice, DTX, in-band FEC, expected loss.
    for request, value in ((4002, bitrate), (4010, 8), (4024, 3001), (4016, 1), (4012, 1), (4014, 10)):
        lib.opus_encoder_ctl(enc, request, ctypes.c_int(value))
    frame = 320
    pcm, packet, decoded = (ctypes.c_int16 * frame)(), (ctypes.c_ubyte * 1500)(), (ctypes.c_int16 * frame)()
    out = array.array("h")
    try:
        for f0 in range(0, len(samples_16k) - frame + 1, frame):
            pcm[:] = samples_16k[f0:f0 + frame]
            n = lib.opus_encode(enc, pcm, frame, packet, 1500)
            got = lib.opus_decode(dec, packet, n, decoded, frame, 0)
            out.extend(decoded[:max(0, got)])
    finally:
        lib.opus_encoder_destroy(enc)
        lib.opus_decoder_destroy(dec)
    return out


class SpeechPress:
    """The benchmark's press signal and both recordings of it, made once."""

    _made = None

    @classmethod
    def get(cls):
        if cls._made is None:
            cls._made = cls()
        return cls._made

    def __init__(self):
        self.speech = ss.Speech(24.0, vd.RATE)
        self.words = self.speech.words
        self.seconds = PATH_LEAD + 24.0 + 1.0
        lead = array.array("h", bytes(2 * int(PATH_LEAD * vd.RATE)))
        tail = array.array("h", bytes(2 * int(1.0 * vd.RATE)))
        self.talker = fine(lead + self.speech.samples + tail)
        said = self.speech.samples
        self.g711 = fine(played(g711(downsample(said, 2)), 8000, PATH_LEAD + G711_DELAY, G711_DRIFT, self.seconds))
        self.opus = fine(played(opus(said), 16000, PATH_LEAD + OPUS_DELAY, OPUS_DRIFT, self.seconds))

    @staticmethod
    def heard_at(t, delay=G711_DELAY, drift=G711_DRIFT, seconds=PATH_LEAD + 25.0):
        """The listener's sample that plays what the talker said `t` s after
        the press."""
        p = PATH_LEAD + t + delay
        return int(p / (1.0 - drift / seconds) * FINE)

    def read(self, heard):
        return ss.read_press(self.talker, heard, FINE, self.words, PATH_FIRST, PATH_FIRST, PATH_PRESS)


def silenced(recording, i0, i1, fade=0.0, near=False):
    """`recording` with samples i0 to i1 silent (exact zeros, or values of
    -1, 0 and 1 where `near`), faded out before and in after over `fade` s
    (raised cosine)."""
    out = array.array("h", recording)
    n = int(fade * FINE)
    for k in range(n):
        g = 0.5 - 0.5 * math.cos(math.pi * (k + 0.5) / n)
        out[i0 - 1 - k] = int(out[i0 - 1 - k] * g)
        out[i1 + k] = int(out[i1 + k] * g)
    rng = random.Random(3)
    for k in range(i0, i1):
        out[k] = rng.choice((-1, 0, 1)) if near else 0
    return out


def noised(recording, i0, i1):
    """Samples i0 to i1 replaced by white noise at their own level."""
    out = array.array("h", recording)
    amp = ss._rms(recording, i0, i1) * 32768 * math.sqrt(3.0)
    rng = random.Random(5)
    for k in range(i0, i1):
        out[k] = int(rng.uniform(-amp, amp))
    return out


def moved(recording, i0, i1, to):
    """Samples i0 to i1 played at `to` instead (over what was there), the
    noise floor left at their place."""
    out = array.array("h", recording)
    out[to:to + i1 - i0] = recording[i0:i1]
    out[i0:i1] = ss._noise(i1 - i0, random.Random(7))
    return out


def delay_kept(recording, words, heard_at):
    """`recording` as the listener's delay keeping leaves it: 20 ms of a
    long pause cut out (across a 1 ms cross-fade), and a pitch period folded
    out of three words (two alike periods cross-faded into one), each
    bringing what follows earlier."""
    out = list(recording)
    cuts = []
    for w in (30, 24, 17):  # from the end, so that the places before hold
        w0, w1 = words[w]
        i = heard_at((w0 + w1) / 2)
        best, period = -1.0, 0
        for p in range(120, 481, 2):
            a, b = out[i:i + p], out[i + p:i + 2 * p]
            ea, eb = sum(map(operator.mul, a, a)), sum(map(operator.mul, b, b))
            c = sum(map(operator.mul, a, b)) / math.sqrt(ea * eb) if ea and eb else 0.0
            if c > best:
                best, period = c, p
        cuts.append((w, period, round(best, 3)))
        out[i:i + 2 * period] = [int(out[i + k] * (1 - k / period) + out[i + period + k] * k / period)
                                 for k in range(period)]
    w1, v0 = words[4][1], words[5][0]  # a phrase's pause
    i = heard_at((w1 + v0) / 2)
    fade, cut = 48, int(0.020 * FINE)
    out[i:i + cut + fade] = [int(out[i + k] * (1 - k / fade) + out[i + cut + k] * k / fade) for k in range(fade)]
    return array.array("h", out), cuts


def stepped(recording, words, heard_at, at_word, seconds):
    """What follows the pause before word `at_word` played `seconds` later
    (the listener's queue ran dry in the pause), the noise floor between."""
    i = heard_at(words[at_word][0] - 0.03)
    n = int(seconds * FINE)
    return recording[:i] + ss._noise(n, random.Random(9)) + recording[i:len(recording) - n]


class SpeechDamageTest(unittest.TestCase):
    """What a listener hears as damage in the benchmark's press, on its own
    signal after a realistic sound path: each fault is found and named, in
    the word it hit; a clean path, with what the listener's delay keeping
    does to it, stays clean."""

    @classmethod
    def setUpClass(cls):
        cls.press = SpeechPress.get()

    def verdict(self, heard):
        found = self.press.read(heard)
        words = found["words"]
        return found, {
            "lost": [i for i, w in enumerate(words) if w["lost"]],
            "damaged": {i: sorted({d["kind"] for d in w["damage"]}) for i, w in enumerate(words) if w["damage"]},
            "holes": [(h["step"], h["sides"], h["in_word"]) for h in found["holes"]],
        }

    def test_a_clean_press_stays_clean(self):
        p = self.press
        kept, folds = delay_kept(p.g711, p.words, p.heard_at)
        self.assertTrue(all(c >= 0.9 for _, _, c in folds), folds)  # as the delay keeping folds a period
        quiet_pauses = array.array("h", p.g711)
        for (_, w1), (v0, _) in zip(p.words, p.words[1:]):
            i0, i1 = p.heard_at(w1 + 0.005), p.heard_at(v0 - 0.005)
            quiet_pauses[i0:i1] = array.array("h", bytes(2 * (i1 - i0)))
        # As the app's own path plays a word after a pause: the talker's
        # noise suppression opens on it, and G.711's gate sends the block
        # that holds only its first milliseconds as silence.
        soft_onsets = array.array("h", quiet_pauses)
        for v0, _ in p.words[1:]:
            i0, i1 = p.heard_at(v0 - 0.005), p.heard_at(v0 + 0.012)
            soft_onsets[i0:i1] = array.array("h", bytes(2 * (i1 - i0)))
            n = int(0.010 * FINE)
            for k in range(n):
                soft_onsets[i1 + k] = int(soft_onsets[i1 + k] * (0.5 - 0.5 * math.cos(math.pi * (k + 0.5) / n)))
        cases = [
            ("G.711", p.g711),
            ("Opus", p.opus),
            ("G.711, each word after a pause of digital silence heard from 12 ms late, faded in over 10 ms",
             soft_onsets),
            ("G.711, the delay kept: a pause cut short, periods folded out of words", kept),
            ("G.711, 150 ms more delay from a phrase's start on", stepped(p.g711, p.words, p.heard_at, 5, 0.150)),
            ("G.711, 150 ms more delay from the second word on", stepped(p.g711, p.words, p.heard_at, 1, 0.150)),
            ("G.711, every pause played as digital silence from 5 ms after a word's end", quiet_pauses),
        ]
        for name, heard in cases:
            with self.subTest(name):
                found, verdict = self.verdict(heard)
                self.assertEqual(verdict, {"lost": [], "damaged": {}, "holes": []}, found)
                self.assertEqual((found["words_lost"], found["words_damaged"]), (0, 0))

    def test_each_fault_is_found(self):
        p = self.press
        at = p.heard_at
        w = 5  # a word of 341 ms, 204 ms of pause after it
        w0, w1 = p.words[w]
        mid = (w0 + w1) / 2
        g = p.g711
        cases = [
            # name, listener's recording, {"lost", "damaged" (word: kinds), "holes" (step, sides with sound, in a word)}
            ("a 20 ms hole with steps", silenced(g, at(mid), at(mid + 0.020)),
             {"damaged": {w: ["gap"]}, "holes": [(True, 2, True)]}),
            ("a 12 ms hole with steps", silenced(g, at(mid), at(mid + 0.012)),
             {"damaged": {w: ["gap"]}, "holes": [(True, 2, True)]}),
            ("a 30 ms hole faded over 3 ms", silenced(g, at(mid), at(mid + 0.030), fade=0.003),
             {"damaged": {w: ["gap"]}, "holes": [(False, 2, True)]}),
            ("a 30 ms hole faded over 10 ms", silenced(g, at(mid), at(mid + 0.030), fade=0.010),
             {"damaged": {w: ["gap"]}, "holes": [(False, 2, True)]}),
            ("a 30 ms hole faded over 20 ms", silenced(g, at(mid), at(mid + 0.030), fade=0.020),
             {"damaged": {w: ["gap"]}, "holes": [(False, 0, True)]}),
            ("a 20 ms run of -1, 0 and 1", silenced(g, at(mid), at(mid + 0.020), near=True),
             {"damaged": {w: ["gap"]}, "holes": [(True, 2, True)]}),
            ("a 2 ms run of -1, 0 and 1", silenced(g, at(mid), at(mid + 0.002), near=True),
             {"holes": [(True, 2, True)]}),
            ("a hole from a word's last 25 ms into the pause", silenced(g, at(w1 - 0.025), at(w1 + 0.030)),
             {"damaged": {w: ["cut_end"]}, "holes": [(True, 1, True)]}),
            ("40 ms of zeros over a word's start", silenced(g, at(w0), at(w0 + 0.040)),
             {"damaged": {w: ["cut_start"]}, "holes": [(False, 1, True)]}),
            ("40 ms of zeros over a word's end", silenced(g, at(w1 - 0.040), at(w1)),
             {"damaged": {w: ["cut_end"]}, "holes": [(True, 1, True)]}),
            ("the first half of a word replaced by noise", noised(g, at(w0), at(mid)),
             {"damaged": {w: ["unlike"]}}),
            ("a word played in the next one's place", moved(g, at(p.words[8][0] - 0.005), at(p.words[8][1] + 0.005),
                                                           at(p.words[9][0] - 0.005)),
             {"lost": [8, 9]}),
            ("the first word played in the second one's place", moved(g, at(p.words[0][0] - 0.005),
                                                                      at(p.words[0][1] + 0.005),
                                                                      at(p.words[1][0] - 0.005)),
             {"lost": [0, 1]}),
        ]
        for name, heard, want in cases:
            with self.subTest(name):
                want = {"lost": [], "damaged": {}, "holes": [], **want}
                found, verdict = self.verdict(heard)
                self.assertEqual(verdict, want, found)
                self.assertEqual(found["words_lost"], len(want["lost"]))
                self.assertEqual(found["words_damaged"], len(want["damaged"]))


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
