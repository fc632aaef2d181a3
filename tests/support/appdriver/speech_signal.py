"""A speech-like press signal for the voice benchmark, and the reading of
what a listener's speaker played of it.

The signal: voiced words, each with its own pitch (a glottal pulse train
whose pitch glides across the word) through two formant resonators whose
frequencies move across the word, faded in and out over 12 ms, with pauses
of 60-250 ms between the words of a phrase and 0.6-1.2 s between phrases.
A steady tone hides what speech shows: a sound server's queue that runs
dry in the short pauses' wake, a delay keeping that sheds inside words,
a concealment that shows only where the sound changes. Between the words
the signal carries a low noise floor, as a microphone does, so that no run
of exact zeros ever comes from the signal itself.

The reading works on plain sample sequences (16-bit values at a given rate)
so that it can be tried on made-up recordings:
- `holes`: runs of at least HOLE_SAMPLES samples of digital silence (no
  value beyond +-NEAR_ZERO) with sound (RMS of SOUND_RMS of full scale or
  more) in the SIDE_S on each side, or reaching into where a word sounds
  (a hole that runs on into a pause, or out of one into a word); each with
  whether it starts or ends in a step (a click) or was faded;
- `word_delays`: each word's delay from the talker's recording to the
  listener's by cross-correlation, how well it matched and at what level,
  and whether the listener heard it at all: a word found far from the
  delay of the words around it (its neighbour's sound matched in its
  place) was not;
- `read_press`: both, and what a listener hears as a damaged word: where
  a word sounds far quieter than the talker said it (a gap inside it, or
  its start or end cut), and where it sounds unlike what was said (noise
  or another pitch in its place).
"""

import array
import bisect
import itertools
import math
import operator
import random
import re

HOLE_SAMPLES = 16
# Digital silence: a decoder or a mixer that dithers leaves +-1, not 0.
NEAR_ZERO = 1
SIDE_S = 0.005
SOUND_RMS = 0.01
# A hole's edge is a step where a sample within STEP_REACH_S of it is at
# least STEP_SHARE of the loudest sample in the 20 ms around the hole.
STEP_SHARE = 0.1
STEP_REACH_S = 0.0005
FADE_S = 0.012
WORD_RMS = 0.1
WORD_PEAK = 0.5
NOISE_RMS = 0.001  # -60 dBFS, a quiet room through a microphone
# A word counts as heard when its best match correlates this well and
# carries at least LOST_LEVEL of the level the press's words typically
# arrive at, at a delay within ASTRAY_S of the words around it.
LOST_CORRELATION = 0.4
LOST_LEVEL = 0.25
ASTRAY_S = 0.1
# A heard word's damage, judged where the talker's word is loud (LOUD_SHARE
# of its usual level or more, the fades' quiet ends left out):
# - quieter: FRAME_S frames (FRAME_S / 2 apart) that the listener played
#   QUIET_SHARE (-20 dB) or less of the level the talker said them at (after
#   the press's usual gain), a gap inside the word or its start or end cut;
# - unlike: SEGMENT_S segments (SEGMENT_S / 2 apart) that match the talker's
#   sound at no delay near the word's (within TRACK_REACH_S of the segment
#   before's) as well as UNLIKE_CORRELATION, for UNLIKE_S or more.
LOUD_SHARE = 0.25
FRAME_S = 0.005
QUIET_SHARE = 0.1
SEGMENT_S = 0.020
TRACK_REACH_S = 0.012
TRACK_SPREAD = 0.2
EDGE_S = 0.045
EDGE_FLOOR = 0.002
UNLIKE_CORRELATION = 0.5
UNLIKE_S = 0.040
# A word's onset after a pause may come in softer or up to ONSET_S later
# than said, from the talker's processing, not a fault of the path: the
# noise suppression opens on a word after quiet, and G.711's gate sends a
# 20 ms block that holds only the first milliseconds of a word as silence.
# Measured on the app's own path: 10-25 ms at a few words of each press,
# the same words on both codecs. A quiet run at a word's start (or silence
# running into it from the pause before) is damage only where it reaches
# further into the word; "soft_onsets" lists the others.
ONSET_S = 0.030
class Speech:
    """`seconds` of press signal at `rate`: words spread over the press
    from `lead` s after its start to `tail` s before its end. `samples`
    (array of 16-bit values, noise floor between the words) and `words`,
    each (start s, end s) from the press's start."""

    _made = {}

    def __init__(self, seconds, rate, seed=84, lead=0.3, tail=0.3):
        self.seconds, self.rate = seconds, rate
        key = (seconds, rate, seed, lead, tail)
        if key not in Speech._made:
            Speech._made[key] = _compose(seconds, rate, seed, lead, tail)
        self.samples, self.words = Speech._made[key]


class Burst:
    """A press signal with one 1 kHz burst of `length` s, `at` s after the
    press's start (2 ms fades), the noise floor around it: the first
    sound after a pause, dated at both ends by its onset."""

    def __init__(self, seconds, rate, at=0.6, length=0.2, seed=84):
        self.seconds, self.rate, self.at, self.length = seconds, rate, at, length
        rng = random.Random(seed)
        out = _noise(int(seconds * rate), rng)
        n0, n = int(at * rate), int(length * rate)
        fade = int(0.002 * rate)
        for i in range(n):
            if n0 + i >= len(out):
                break
            w = 1.0
            if i < fade:
                w = 0.5 - 0.5 * math.cos(math.pi * i / fade)
            elif n - i <= fade:
                w = 0.5 - 0.5 * math.cos(math.pi * (n - i) / fade)
            out[n0 + i] = int(32767 * 0.25 * w * math.sin(2 * math.pi * 1000.0 * i / rate))
        self.samples = out
        self.words = [(at, at + length)]


def _noise(n, rng):
    amp = NOISE_RMS * math.sqrt(3.0) * 32767
    return array.array("h", (int(rng.uniform(-amp, amp)) or 1 for _ in range(n)))


def _compose(seconds, rate, seed, lead, tail):
    rng = random.Random(seed)
    count = max(2, round(1.5 * seconds))  # 36 words in 24 s
    durations, gaps = [], []
    while len(durations) < count:
        phrase = min(rng.randint(3, 5), count - len(durations))
        for k in range(phrase):
            durations.append(rng.uniform(0.22, 0.5))
            gaps.append(rng.uniform(0.06, 0.25) if k < phrase - 1 else rng.uniform(0.6, 1.2))
    gaps[-1] = 0.0
    room = seconds - lead - tail
    scale = (room - sum(gaps)) / sum(durations)
    if scale < 0.4:  # a short press: fewer pauses' worth of room
        gaps = [g * 0.5 for g in gaps]
        scale = max(0.2, (room - sum(gaps)) / sum(durations))
    out = _noise(int(seconds * rate), rng)
    words, t = [], lead
    for d, g in zip(durations, gaps):
        d *= scale
        word = _word(int(d * rate), rate, rng)
        n0 = int(t * rate)
        for i, v in enumerate(word):
            if n0 + i < len(out):
                out[n0 + i] = max(-32767, min(32767, int(v * 32767) + out[n0 + i]))
        words.append((n0 / rate, (n0 + len(word)) / rate))
        t += d + g
    return out, words


def _resonator(freq, bandwidth, rate):
    r = math.exp(-math.pi * bandwidth / rate)
    a1, a2 = 2 * r * math.cos(2 * math.pi * freq / rate), -r * r
    return 1.0 - a1 - a2, a1, a2


def _word(n, rate, rng):
    """One voiced word of n samples: pitch and two formants gliding across
    it, normalised and faded in and out."""
    f0a = rng.uniform(95.0, 230.0)
    f0b = f0a * rng.uniform(0.8, 1.2)
    f1a, f1b = rng.uniform(300.0, 850.0), rng.uniform(300.0, 850.0)
    f2a, f2b = rng.uniform(950.0, 2400.0), rng.uniform(950.0, 2400.0)
    out = [0.0] * n
    phase, tilt = 0.0, 0.0
    y1 = y2 = z1 = z2 = 0.0
    step = 32  # the formants move every 2 ms at 16 kHz
    b1 = a11 = a12 = b2 = a21 = a22 = 0.0
    for i in range(n):
        if i % step == 0:
            u = i / n
            f1 = f1a + (f1b - f1a) * u
            f2 = max(f2a + (f2b - f2a) * u, f1 + 350.0)
            b1, a11, a12 = _resonator(f1, 90.0, rate)
            b2, a21, a22 = _resonator(f2, 130.0, rate)
        f0 = f0a + (f0b - f0a) * i / n
        phase += f0 / rate
        x = 0.0
        if phase >= 1.0:
            phase -= 1.0
            x = 1.0
        tilt = 0.7 * tilt + x  # the glottal pulse's fall of the spectrum
        y = b1 * tilt + a11 * y1 + a12 * y2
        y2, y1 = y1, y
        z = b2 * y + a21 * z1 + a22 * z2
        z2, z1 = z1, z
        out[i] = z
    rms = math.sqrt(sum(v * v for v in out) / max(1, n))
    peak = max((abs(v) for v in out), default=0.0)
    gain = min(WORD_RMS / rms if rms > 0 else 0.0, WORD_PEAK / peak if peak > 0 else 0.0)
    fade = int(FADE_S * rate)
    for i in range(n):
        w = gain
        if i < fade:
            w *= 0.5 - 0.5 * math.cos(math.pi * i / fade)
        elif n - 1 - i < fade:
            w *= 0.5 - 0.5 * math.cos(math.pi * (n - 1 - i) / fade)
        out[i] *= w
    return out


# ---------------------------------------------------------------- reading

class _Recording:
    """A recording made ready for matching: its samples, the same averaged
    down to about 4 kHz and to about 16 kHz (which still carries all of
    the signal), and running sums of the squares of each (a stretch's
    energy in two look-ups, not a pass over it)."""

    def __init__(self, samples, rate):
        self.samples = samples if isinstance(samples, array.array) else array.array("h", samples)
        self.rate = rate
        self.fine = max(1, rate // 16000)
        self.mid = _decimate(self.samples, self.fine)
        self.down = max(1, rate // 4000)
        self.low = (_decimate(self.mid, self.down // self.fine) if self.down % self.fine == 0
                    else _decimate(self.samples, self.down))
        self.mid_energy = list(itertools.accumulate(map(operator.mul, self.mid, self.mid), initial=0.0))
        self.low_energy = list(itertools.accumulate(map(operator.mul, self.low, self.low), initial=0.0))

    def __len__(self):
        return len(self.samples)

    def rms(self, i0, i1):
        """The RMS from sample i0 to i1 (full scale 1), to a sample of the
        16 kHz copy (all of the signal is below 8 kHz)."""
        i0, i1 = max(0, i0 // self.fine), min(len(self.mid), i1 // self.fine)
        if i1 <= i0:
            return 0.0
        return math.sqrt(max(0.0, self.mid_energy[i1] - self.mid_energy[i0]) / (i1 - i0)) / 32768.0


def _rms(samples, i0, i1):
    i0, i1 = max(0, i0), min(len(samples), i1)
    if i1 <= i0:
        return 0.0
    seg = samples[i0:i1]
    return math.sqrt(sum(map(operator.mul, seg, seg)) / (i1 - i0)) / 32768.0


# A run of samples of at most NEAR_ZERO in 16-bit little-endian bytes: found
# by the regular expression engine, as a scan in Python of minutes at 48 kHz
# would be slow. A match that starts inside a sample is looked at again from
# the next sample.
_SILENCE = re.compile(b"(?:[\\x00-%s]\\x00%s){%d,}" % (
    re.escape(bytes([NEAR_ZERO])),
    b"|[%s-\\xff]\\xff" % re.escape(bytes([256 - NEAR_ZERO])) if NEAR_ZERO else b"", HOLE_SAMPLES))


def holes(samples, rate, t_first=0.0, within=None, spans=(), onset=0.0):
    """Runs of HOLE_SAMPLES samples or more of digital silence (none beyond
    +-NEAR_ZERO) in `samples` (16-bit values at `rate`, the first at
    `t_first` s) with sound in the SIDE_S on each side, or (either way)
    reaching into one of `spans` ((t0, t1): where a word sounds loud, as
    the listener played it) further than `onset` s past its start.
    `within`: (t0, t1) limits the search. Each:
    {"at_s": its start, "ms": its length, "step": whether an edge steps to
    zero, "exact": all zeros, "sides": how many of its sides have sound}."""
    n = len(samples)
    side = max(1, int(round(SIDE_S * rate)))
    reach = max(1, int(round(STEP_REACH_S * rate)))
    around = int(0.010 * rate)
    lo, hi = 0, n
    if within:
        lo = max(0, int((within[0] - t_first) * rate))
        hi = min(n, int((within[1] - t_first) * rate))
    index_spans = [(int((a - t_first) * rate), int((b - t_first) * rate)) for a, b in spans]
    onset_n = int(round(onset * rate))
    index_spans.sort()
    starts = [a for a, _ in index_spans]
    out = []
    raw = samples.tobytes() if isinstance(samples, array.array) else array.array("h", samples).tobytes()
    pos = 2 * lo
    while pos < 2 * hi:
        m = _SILENCE.search(raw, pos, 2 * hi)
        if not m:
            break
        if m.start() % 2:
            pos = m.start() + 1
            continue
        i, j = m.start() // 2, m.end() // 2
        pos = m.end()
        while i > lo and abs(samples[i - 1]) <= NEAR_ZERO:  # a run cut by `within`
            i -= 1
        while j < n and abs(samples[j]) <= NEAR_ZERO:
            j += 1
        sides = (_rms(samples, i - side, i) >= SOUND_RMS) + (_rms(samples, j, j + side) >= SOUND_RMS)
        k = bisect.bisect_right(starts, j)
        in_span = any(a + onset_n < j and i < b for a, b in index_spans[max(0, k - 2):k])
        if sides == 2 or in_span:
            peak = max(abs(v) for v in samples[max(0, i - around):min(n, j + around)])
            edge = [abs(v) for v in samples[max(0, i - reach):i]] + [abs(v) for v in samples[j:j + reach]]
            out.append({"at_s": round(t_first + i / rate, 4), "ms": round(1000.0 * (j - i) / rate, 2),
                        "step": bool(edge) and max(edge) >= STEP_SHARE * peak,
                        "exact": not any(samples[i:j]), "sides": sides})
        pos = max(pos, 2 * j)
    return out


def _decimate(samples, factor):
    """Every `factor` samples averaged: a crude low-pass, enough to find a
    delay to a few samples of the lower rate."""
    n = len(samples) // factor
    if factor == 1:
        return [float(v) for v in samples[:n]]
    total = samples[0:n * factor:factor]
    for j in range(1, factor):
        total = map(operator.add, total, samples[j:n * factor:factor])
    return [v / factor for v in total]


def _correlations(x, y, energy, start, lags):
    """The normalised cross-correlation of x with y[start + lag:] for each
    lag in `lags` that fits: [(lag, correlation)]. `energy`: y's running
    sums of squares."""
    n = len(x)
    ex = sum(map(operator.mul, x, x))
    out = []
    if ex <= 0:
        return out
    for lag in lags:
        a = start + lag
        if a < 0 or a + n > len(y):
            continue
        ey = energy[a + n] - energy[a]
        if ey <= 0:
            continue
        out.append((lag, sum(map(operator.mul, x, y[a:a + n])) / math.sqrt(ex * ey)))
    return out


def _best_lag(x, y, energy, start, lags):
    """The lag in `lags` at which x matches y[start + lag:] best; (lag,
    correlation), (None, -2) where none fits."""
    return max(_correlations(x, y, energy, start, lags), key=lambda c: c[1], default=(None, -2.0))


def word_delays(talker, listener, rate, words, talker_first, listener_first, press, most_delay=0.8):
    """Each of `words` ((start, end) s after `press`, as planned) found in
    the talker's recording and then in the listener's: `talker` and
    `listener` are 16-bit samples at `rate`, their first samples at
    `talker_first` and `listener_first` (monotonic s). Answers a list, one
    per word: {"at_s": where the talker said it (s after the press),
    "delay_ms", "correlation", "level": the listener's level against the
    talker's, "lost": not heard, "astray": its best match lay far from the
    delay of the words around it and none near that}. The delay is searched
    up to `most_delay` s, near the word before's."""
    records, _ = _match_words(_Recording(talker, rate), _Recording(listener, rate), words, talker_first,
                              listener_first, press, most_delay)
    return records


def _match_words(talker, listener, words, talker_first, listener_first, press, most_delay):
    """word_delays on _Recordings; also, per record, where its word lies:
    (talker's first sample, past its last, the listener's sample at zero
    delay less the talker's)."""
    rate = talker.rate
    hop = int(0.005 * rate)
    down = listener.down
    # Where the plan landed in the talker's recording (the mouth dates its
    # blocks by its stream's latency, to a few ms): by the envelopes.
    t_env = [talker.rms(k, k + hop) for k in range(0, len(talker) - hop + 1, hop)]
    plan = [0.0] * len(t_env)
    for w0, w1 in words:
        for k in range(int((press + w0 - talker_first) * rate / hop), int((press + w1 - talker_first) * rate / hop)):
            if 0 <= k < len(plan):
                plan[k] = 1.0
    env_energy = list(itertools.accumulate(map(operator.mul, t_env, t_env), initial=0.0))
    shift, _ = _best_lag(plan[10:-10], t_env, env_energy, 10, range(-10, 11))
    shift = (shift or 0) * hop / rate
    near = int(0.040 * rate)
    wide = range(-int(0.005 * rate) // down, int(most_delay * rate) // down)

    fine = listener.fine
    ratio = max(1, down // fine)

    def best(xm, xd, base, spans):
        """x's best match in the listener's recording within the first of
        `spans` (lags at the lower rate) that holds one of
        LOST_CORRELATION: (lag at the full rate, correlation), or (None, 0)."""
        found = []
        for span in spans:
            found = _correlations(xd, listener.low, listener.low_energy, base // down, span)
            if max((c for _, c in found), default=-2.0) >= LOST_CORRELATION:
                break
        # Voice is periodic: a lag a pitch period off matches nearly as
        # well, and at the lower rate (whose grid does not fall on the
        # word's) sometimes better. The best few peaks are each looked at
        # again at about 16 kHz, to a sample there (a few hundredths of a
        # millisecond).
        peaks = [found[k] for k in range(len(found))
                 if (k == 0 or found[k][1] >= found[k - 1][1]) and (k == len(found) - 1 or found[k][1] >= found[k + 1][1])]
        lag_f, corr = None, 0.0
        for lag_d, _ in sorted(peaks, key=lambda c: -c[1])[:3]:
            lag = ((base // down + lag_d) * down - base) // fine
            candidate = _best_lag(xm, listener.mid, listener.mid_energy, base // fine,
                                  range(lag - ratio // 2 - 1, lag + ratio // 2 + 2))
            if candidate[0] is not None and (lag_f is None or candidate[1] > corr):
                lag_f, corr = (base // fine + candidate[0]) * fine - base, candidate[1]
        return lag_f, corr

    def around(lag):
        return range((lag - near) // down, (lag + near) // down + 1)

    def level_at(a, n, base, lag):
        return listener.rms(base + lag, base + lag + n) / max(talker.rms(a, a + n), 1e-9)

    records, places, previous = [], [], None
    for w0, w1 in words:
        a = int((press + w0 + shift - talker_first) * rate)
        b = int((press + w1 + shift - talker_first) * rate)
        if a < 0 or b > len(talker) or b - a < hop * 4:
            continue
        x = talker.samples[a:b]
        xd, xm = _decimate(x, down), _decimate(x, fine)
        base = int((press + w0 + shift - listener_first) * rate)  # the listener's sample at zero delay
        # At the lower rate first: near the word before's delay (a delay
        # moves by a few ms between words), else, and where that finds no
        # match, anywhere up to the most.
        lag_f, corr = best(xm, xd, base, [wide] if previous is None else [around(previous), wide])
        record = {"at_s": round(w0 + shift, 3), "length_s": round(w1 - w0, 3), "delay_ms": None,
                  "correlation": 0.0, "level": 0.0, "lost": True, "astray": False}
        if lag_f is not None:
            record.update(delay_ms=round(1000.0 * lag_f / rate, 2), correlation=round(corr, 3),
                          level=round(level_at(a, b - a, base, lag_f), 3))
            if corr >= LOST_CORRELATION:
                previous = lag_f
        records.append(record)
        places.append((a, b, base - a, xm, xd, base))
    levels = sorted(r["level"] for r in records if r["delay_ms"] is not None)
    typical = levels[len(levels) // 2] if levels else 0.0

    def lost(r):
        return r["delay_ms"] is None or r["correlation"] < LOST_CORRELATION or r["level"] < LOST_LEVEL * typical

    for r in records:
        r["lost"] = lost(r)
    # A word found far from the delay of the words on either side of it (a
    # removed word whose neighbour's sound matched it, late by the pause and
    # more) was not heard there; it is looked for again near its
    # neighbours' delay. A delay that steps (the listener's queue ran dry
    # in a pause) keeps the words on one side of the step in line. The
    # first and last words have neighbours on one side only: one of them
    # is astray only where it took the place where a neighbour would sound
    # at that side's delay.
    heard = [k for k, r in enumerate(records) if not r["lost"]]

    def heard_span(r, delay_ms):
        return r["at_s"] + delay_ms / 1000.0, r["at_s"] + r["length_s"] + delay_ms / 1000.0

    astray = []
    for pos, k in enumerate(heard):
        sides = []
        for group in (heard[max(0, pos - 3):pos], heard[pos + 1:pos + 4]):
            if group:
                delays = sorted(records[j]["delay_ms"] for j in group)
                sides.append(delays[len(delays) // 2])
        if not sides or any(abs(records[k]["delay_ms"] - d) <= 1000.0 * ASTRAY_S for d in sides):
            continue
        t0, t1 = heard_span(records[k], records[k]["delay_ms"])
        if len(sides) == 2 or any(heard_span(records[j], sides[0])[0] < t1 and t0 < heard_span(records[j], sides[0])[1]
                                  for j in range(max(0, k - 3), min(len(records), k + 4)) if j != k):
            astray.append((k, sides))
    for k, sides in astray:
        r = records[k]
        a, b, _, xm, xd, base = places[k]
        found = None
        for d in sides:
            lag_f, corr = best(xm, xd, base, [around(int(round(d * rate / 1000.0)))])
            if lag_f is not None and corr >= LOST_CORRELATION and (found is None or corr > found[1]):
                found = (lag_f, corr)
        if found:
            r.update(delay_ms=round(1000.0 * found[0] / rate, 2), correlation=round(found[1], 3),
                     level=round(level_at(a, b - a, base, found[0]), 3))
            r["lost"] = lost(r)
        else:
            r["lost"], r["astray"] = True, True
    return records, places


def _damage(talker, listener, records, places, gain):
    """What a listener hears as damage in each heard word (see LOUD_SHARE):
    adds "damage" to each record, a list of {"kind": "gap", "cut_start",
    "cut_end" or "unlike", "at_s": where the talker said it (s after the
    press), "ms"}. Answers, per record, where the word sounded at the
    listener and where it sounded loud: (first, past last) listener samples
    each, or None for a word not heard."""
    rate, down = talker.rate, talker.down
    frame = int(FRAME_S * rate)
    step = frame // 2
    seg = int(SEGMENT_S * rate)
    seg_low = seg // down
    reach = int(TRACK_REACH_S * rate)
    spans = []
    for r, (a, b, off, _, xd, base) in zip(records, places):
        r["damage"] = []
        if r["lost"] or r["delay_ms"] is None:
            spans.append(None)
            continue
        frames = list(range(a, b - frame + 1, step))
        said = [talker.rms(f, f + frame) for f in frames]
        sounding = sorted(v for v in said if v >= SOUND_RMS)
        if not sounding:
            spans.append(None)
            continue
        loud = max(SOUND_RMS, LOUD_SHARE * sounding[len(sounding) // 2])
        loud_frames = [i for i, v in enumerate(said) if v >= loud]
        start, end = _anchors(talker, listener, a, b, off, xd, base, int(round(r["delay_ms"] * rate / 1000.0)), gain)

        def lag_at(i):
            """The delay at talker sample i: from the start's to the end's."""
            return start + (end - start) * min(1.0, max(0.0, (i - a) / max(1, b - a)))

        def heard(i0, i1):
            g = int(round(lag_at((i0 + i1) // 2)))
            return listener.rms(i0 + off + g, i1 + off + g)

        quiet = [i for i in loud_frames if heard(frames[i], frames[i] + frame) < QUIET_SHARE * gain * said[i]]
        onset_end = frames[loud_frames[0]] + int(ONSET_S * rate)
        for run in _runs(quiet):
            if run[0] == loud_frames[0] and frames[run[-1]] + frame <= onset_end:
                r["soft_onset_ms"] = round(1000.0 * ((len(run) - 1) * step + frame) / rate, 1)
                continue
            if run[0] == loud_frames[0]:
                kind = "cut_start"
            elif run[-1] == loud_frames[-1]:
                kind = "cut_end"
            else:
                kind = "gap"
            r["damage"].append({"kind": kind, "at_s": round(r["at_s"] + (frames[run[0]] - a) / rate, 3),
                                "ms": round(1000.0 * ((len(run) - 1) * step + frame) / rate, 1)})
        # Unlike: loud segments that the listener played at their level but
        # that match the talker's sound at no delay near the word's (a speed-
        # up may have moved it by a pitch period or two).
        unlike = []
        for j, s in enumerate(range(a, b - seg + 1, seg // 2)):
            said_rms = talker.rms(s, s + seg)
            if said_rms < loud or heard(s, s + seg) < QUIET_SHARE * gain * said_rms:
                continue
            k = s // down
            m = int(round((k * down + off + lag_at(s + seg // 2)) / down))
            _, corr = _best_lag(talker.low[k:k + seg_low], listener.low, listener.low_energy, 0,
                                range(m - reach // down, m + reach // down + 1))
            if corr < UNLIKE_CORRELATION:
                unlike.append(j)
        for run in _runs(unlike):
            ms = 1000.0 * ((len(run) - 1) * seg // 2 + seg) / rate
            if ms >= 1000.0 * UNLIKE_S:
                r["damage"].append({"kind": "unlike", "at_s": round(r["at_s"] + run[0] * seg // 2 / rate, 3),
                                    "ms": round(ms, 1)})
        r["damage"].sort(key=lambda d: d["at_s"])
        first_loud, last_loud = frames[loud_frames[0]], frames[loud_frames[-1]] + frame
        spans.append(((a + off + int(start), b + off + int(end)),
                      (first_loud + off + int(start), last_loud + off + int(end))))
    return spans


def _anchors(talker, listener, a, b, off, xd, base, lag, gain):
    """The delays at a word's start and at its end (talker samples a to b,
    the listener's at zero delay `off` later), to a sample or two. Voice is
    periodic: a delay a pitch period off matches the sound nearly as well as
    the right one, and through a codec sometimes better, so the delays that
    match about as well as the word's `lag` (within TRACK_REACH_S of it) are
    each tried against the fades at the word's edges, where only the right
    one puts the listener's sound where the talker's began and ended."""
    rate, down = talker.rate, talker.down
    reach = int(TRACK_REACH_S * rate)
    found = _correlations(xd, listener.low, listener.low_energy, base // down,
                          range((lag - reach) // down, (lag + reach) // down + 1))
    top = max((c for _, c in found), default=-2.0)
    candidates = [(base // down + found[j][0]) * down - base for j in range(len(found))
                  if found[j][1] >= top - TRACK_SPREAD
                  and (j == 0 or found[j][1] >= found[j - 1][1]) and (j == len(found) - 1 or found[j][1] >= found[j + 1][1])]
    candidates = sorted(set(candidates) | {lag})
    frame = int(FRAME_S * rate)
    step = frame // 2
    edge = int(EDGE_S * rate)
    floor = EDGE_FLOOR

    def mismatch(i0, i1, g):
        total = 0.0
        for f in range(i0, i1 - frame + 1, step):
            t = talker.rms(f, f + frame)
            h = listener.rms(f + off + g, f + off + g + frame) / gain
            total += (math.log10(t + floor) - math.log10(h + floor)) ** 2
        return total

    start = min(candidates, key=lambda g: (mismatch(a - edge // 3, a + edge, g), abs(g - lag)))
    end = min(candidates, key=lambda g: (mismatch(b - edge, b + edge // 3, g), abs(g - lag)))
    return start, end


def _runs(indices):
    """Consecutive integers in `indices` (sorted) as lists."""
    out = []
    for i in indices:
        if out and i == out[-1][-1] + 1:
            out[-1].append(i)
        else:
            out.append([i])
    return out


def read_press(said, heard, rate, words, said_first, heard_first, press, most_delay=0.8):
    """What a listener heard of one press of `words` ((start, end) s after
    `press`): `said` is the talker's recording, `heard` the listener's
    (16-bit samples at `rate`, their first samples at `said_first` and
    `heard_first`, monotonic s). Answers a dict:
    - "words": word_delays' records, each with its "damage" (a list of
      {"kind", "at_s", "ms"}: "gap", "cut_start", "cut_end" where it sounded
      far quieter than said, "unlike" where it sounded unlike what was
      said) and "microphone": the talker's recording had a hole in it;
    - "holes": the listener's holes (see `holes`; "at_s" after the press)
      from the first word's start to the last one's end, each with
      "in_word" and "microphone" (the talker's recording had one there, a
      delay earlier); "microphone_holes": the talker's own;
    - "words_lost", "words_damaged" (damaged, not lost), "words_cut_by_
      microphone": counts, of the words the talker's recording carried
      whole for the first two."""
    talker, listener = _Recording(said, rate), _Recording(heard, rate)
    records, places = _match_words(talker, listener, words, said_first, heard_first, press, most_delay)
    levels = sorted(r["level"] for r in records if not r["lost"])
    gain = levels[len(levels) // 2] if levels else 1.0
    spans = _damage(talker, listener, records, places, gain)
    found = [r for r in records if not r["lost"]]
    delays = sorted(r["delay_ms"] for r in found)
    median = delays[len(delays) // 2] / 1000.0 if delays else 0.1

    def delay_of(t):
        """The delay of the heard word said nearest `t` s after the press."""
        near = min(found, key=lambda r: abs(r["at_s"] - t), default=None)
        return near["delay_ms"] / 1000.0 if near else median

    def at(i):
        return heard_first + i / rate

    word_spans = [(at(s[0][0]), at(s[0][1])) for s in spans if s]
    loud_spans = [(at(s[1][0]), at(s[1][1])) for s in spans if s]
    start = press + words[0][0] + delay_of(words[0][0]) - 0.05
    end = press + words[-1][1] + delay_of(words[-1][1]) + 0.05
    listener_holes = holes(heard, rate, heard_first, within=(start, end), spans=loud_spans, onset=ONSET_S)
    mic_holes = holes(said, rate, said_first, within=(press + words[0][0] - 0.05, press + words[-1][1] + 0.05))
    for m in mic_holes:
        m["at_s"] = round(m["at_s"] - press, 3)
    for h in listener_holes:
        t = h["at_s"]
        h["in_word"] = any(a <= t + h["ms"] / 1000.0 and t <= b for a, b in word_spans)
        h["at_s"] = round(t - press, 3)
        d = delay_of(h["at_s"] - median)
        h["microphone"] = any(m["at_s"] - 0.03 <= h["at_s"] - d <= m["at_s"] + m["ms"] / 1000.0 + 0.03
                              for m in mic_holes)
    # A word the harness's mouth cut (it fell behind on a loaded machine)
    # is not the apps' to lose or damage.
    for r in records:
        r["microphone"] = any(r["at_s"] - 0.01 <= m["at_s"] <= r["at_s"] + r["length_s"] + 0.01 for m in mic_holes)
    return {"words": records, "holes": listener_holes, "microphone_holes": mic_holes,
            "words_lost": sum(r["lost"] and not r["microphone"] for r in records),
            "words_damaged": sum(bool(r["damage"]) and not r["lost"] and not r["microphone"] for r in records),
            "words_cut_by_microphone": sum(r["microphone"] for r in records),
            "soft_onsets": [{"at_s": r["at_s"], "ms": r["soft_onset_ms"]} for r in records if "soft_onset_ms" in r]}


def climb_ms(delays):
    """The last second's delay less the first's: the median delay of the
    words said within a second of the first word, and of those within a
    second of the last one (heard words only)."""
    heard = [(w["at_s"], w["delay_ms"]) for w in delays if not w["lost"]]
    if not heard:
        return None, None, None
    t_first, t_last = heard[0][0], heard[-1][0]
    first = sorted(d for t, d in heard if t < t_first + 1.0)
    last = sorted(d for t, d in heard if t > t_last - 1.0)
    f, l = first[len(first) // 2], last[len(last) // 2]
    return round(f, 1), round(l, 1), round(l - f, 1)


def onset(samples, rate, t_first, t0, t1, share=0.5):
    """Where the sound first reaches `share` of its loudest between t0 and
    t1 (s, monotonic), or None."""
    i0, i1 = max(0, int((t0 - t_first) * rate)), min(len(samples), int((t1 - t_first) * rate))
    if i1 <= i0:
        return None
    peak = max(abs(v) for v in samples[i0:i1])
    if peak < SOUND_RMS * 32768:
        return None
    for i in range(i0, i1):
        if abs(samples[i]) >= share * peak:
            return t_first + i / rate
    return None


def write_wav(path, samples, rate):
    import wave
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(array.array("h", samples).tobytes())
