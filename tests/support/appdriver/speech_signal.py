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
- `holes`: runs of at least HOLE_SAMPLES exact zeros with sound (RMS of
  SOUND_RMS of full scale or more) in the SIDE_S on each side: silence
  inside the sound, where the listener hears a hole; each with whether it
  starts or ends in a step (a click) or was faded;
- `word_delays`: each word's delay from the talker's recording to the
  listener's by cross-correlation, how well it matched and at what level,
  and whether the listener heard it at all.
"""

import array
import math
import operator
import random

HOLE_SAMPLES = 16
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
# arrive at.
LOST_CORRELATION = 0.4
LOST_LEVEL = 0.25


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

def _rms(samples, i0, i1):
    i0, i1 = max(0, i0), min(len(samples), i1)
    if i1 <= i0:
        return 0.0
    seg = samples[i0:i1]
    return math.sqrt(sum(map(operator.mul, seg, seg)) / (i1 - i0)) / 32768.0


def holes(samples, rate, t_first=0.0, within=None):
    """Runs of HOLE_SAMPLES exact zeros or more in `samples` (16-bit values
    at `rate`, the first at `t_first` s) with sound in the SIDE_S on each
    side. `within`: (t0, t1) limits the search. Each: {"at_s": its start,
    "ms": its length, "step": whether an edge steps to zero}."""
    n = len(samples)
    side = max(1, int(round(SIDE_S * rate)))
    reach = max(1, int(round(STEP_REACH_S * rate)))
    around = int(0.010 * rate)
    lo, hi = 0, n
    if within:
        lo = max(0, int((within[0] - t_first) * rate))
        hi = min(n, int((within[1] - t_first) * rate))
    out = []
    i = lo
    # Runs of zeros found by the array's own search (the values are mostly
    # not zero): a scan in Python of minutes at 48 kHz would be slow.
    raw = samples.tobytes() if isinstance(samples, array.array) else array.array("h", samples).tobytes()
    pattern = bytes(2 * HOLE_SAMPLES)
    while i < hi:
        at = raw.find(pattern, 2 * i, 2 * hi)
        if at < 0:
            break
        if at % 2:
            i = at // 2 + 1
            continue
        i = at // 2
        j = i + HOLE_SAMPLES
        while j < n and samples[j] == 0:
            j += 1
        while i > lo and samples[i - 1] == 0:
            i -= 1
        if _rms(samples, i - side, i) >= SOUND_RMS and _rms(samples, j, j + side) >= SOUND_RMS:
            peak = max(abs(v) for v in samples[max(0, i - around):min(n, j + around)])
            edge = [abs(v) for v in samples[max(0, i - reach):i]] + [abs(v) for v in samples[j:j + reach]]
            out.append({"at_s": round(t_first + i / rate, 4), "ms": round(1000.0 * (j - i) / rate, 2),
                        "step": bool(edge) and max(edge) >= STEP_SHARE * peak})
        i = j
    return out


def _decimate(samples, factor):
    """Every `factor` samples averaged: a crude low-pass, enough to find a
    delay to a few samples of the lower rate."""
    return [sum(samples[k:k + factor]) / factor for k in range(0, len(samples) - factor + 1, factor)]


def _envelope(samples, hop):
    return [math.sqrt(sum(map(operator.mul, samples[k:k + hop], samples[k:k + hop])) / hop)
            for k in range(0, len(samples) - hop + 1, hop)]


def _correlations(x, y, start, lags):
    """The normalised cross-correlation of x with y[start + lag:] for each
    lag in `lags` that fits: [(lag, correlation)]."""
    n = len(x)
    ex = sum(map(operator.mul, x, x))
    out = []
    for lag in lags:
        a = start + lag
        if a < 0 or a + n > len(y):
            continue
        seg = y[a:a + n]
        ey = sum(map(operator.mul, seg, seg))
        if ex <= 0 or ey <= 0:
            continue
        out.append((lag, sum(map(operator.mul, x, seg)) / math.sqrt(ex * ey)))
    return out


def _best_lag(x, y, start, lags):
    """The lag in `lags` at which x matches y[start + lag:] best; (lag,
    correlation), (None, -2) where none fits."""
    return max(_correlations(x, y, start, lags), key=lambda c: c[1], default=(None, -2.0))


def word_delays(talker, listener, rate, words, talker_first, listener_first, press, most_delay=0.8):
    """Each of `words` ((start, end) s after `press`, as planned) found in
    the talker's recording and then in the listener's: `talker` and
    `listener` are 16-bit samples at `rate`, their first samples at
    `talker_first` and `listener_first` (monotonic s). Answers a list, one
    per word: {"at_s": where the talker said it (s after the press),
    "delay_ms", "correlation", "level": the listener's level against the
    talker's, "lost": not heard}. The delay is searched up to `most_delay`
    s, near the word before's."""
    hop = int(0.005 * rate)
    down = max(1, rate // 4000)
    out = []
    # Where the plan landed in the talker's recording (the mouth dates its
    # blocks by its stream's latency, to a few ms): by the envelopes.
    t_env = _envelope(talker, hop)
    plan = [0.0] * len(t_env)
    for w0, w1 in words:
        for k in range(int((press + w0 - talker_first) * rate / hop), int((press + w1 - talker_first) * rate / hop)):
            if 0 <= k < len(plan):
                plan[k] = 1.0
    shift, _ = _best_lag(plan[10:-10], t_env, 10, range(-10, 11))
    shift = (shift or 0) * hop / rate
    listener_d = _decimate(listener, down)
    previous = None
    for w0, w1 in words:
        a = int((press + w0 + shift - talker_first) * rate)
        b = int((press + w1 + shift - talker_first) * rate)
        if a < 0 or b > len(talker) or b - a < hop * 4:
            continue
        x = talker[a:b]
        xd = _decimate(x, down)
        base = int((press + w0 + shift - listener_first) * rate)  # the listener's sample at zero delay
        # At a twelfth of the rate first: near the word before's delay (a
        # delay moves by a few ms between words), else, and where that
        # finds no match, anywhere up to the most.
        wide = range(-int(0.005 * rate) // down, int(most_delay * rate) // down)
        near = int(0.040 * rate)
        spans = [wide] if previous is None else [range((previous - near) // down, (previous + near) // down + 1),
                                                 wide]
        found = []
        for span in spans:
            found = _correlations(xd, listener_d, base // down, span)
            if max((c for _, c in found), default=-2.0) >= LOST_CORRELATION:
                break
        if not found:
            out.append({"at_s": round(w0 + shift, 3), "length_s": round(w1 - w0, 3), "delay_ms": None,
                        "correlation": 0.0, "level": 0.0, "lost": True})
            continue
        # Voice is periodic: a lag a pitch period off matches nearly as well,
        # and at the lower rate (whose grid does not fall on the word's)
        # sometimes better. The best few peaks are each looked at again at
        # the full rate.
        peaks = [found[k] for k in range(len(found))
                 if (k == 0 or found[k][1] >= found[k - 1][1]) and (k == len(found) - 1 or found[k][1] >= found[k + 1][1])]
        lag_f, corr = None, -2.0
        for lag_d, _ in sorted(peaks, key=lambda c: -c[1])[:3]:
            lag = (base // down + lag_d) * down - base
            candidate = _best_lag(x, listener, base, range(lag - down // 2 - 1, lag + down // 2 + 2))
            if candidate[0] is not None and candidate[1] > corr:
                lag_f, corr = candidate
        if lag_f is None:
            out.append({"at_s": round(w0 + shift, 3), "length_s": round(w1 - w0, 3), "delay_ms": None,
                        "correlation": 0.0, "level": 0.0, "lost": True})
            continue
        seg = listener[max(0, base + lag_f):max(0, base + lag_f) + len(x)]
        level = _rms(seg, 0, len(seg)) / max(_rms(x, 0, len(x)), 1e-9)
        out.append({"at_s": round(w0 + shift, 3), "length_s": round(w1 - w0, 3),
                    "delay_ms": round(1000.0 * lag_f / rate, 2),
                    "correlation": round(corr, 3), "level": round(level, 3), "lost": False})
        if corr >= LOST_CORRELATION:
            previous = lag_f
    levels = sorted(w["level"] for w in out if w["delay_ms"] is not None)
    typical = levels[len(levels) // 2] if levels else 0.0
    for w in out:
        w["lost"] = w["delay_ms"] is None or w["correlation"] < LOST_CORRELATION or w["level"] < LOST_LEVEL * typical
    return out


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
