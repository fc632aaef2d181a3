"""Drives real Veltrano app instances on a private desktop, for the end-to-end
test and the measurement script.

A `Desktop` owns everything it starts, in one temporary folder: an Xvfb
server, a private PulseAudio with a microphone sink and a speaker sink per
instance (null sinks; an instance records its microphone sink's monitor and
plays into its speaker sink), the local platform and voice servers, a private
D-Bus session with an unlocked keyring per instance, and the app instances.
Closing it stops each of those by the pid it started, and removes the folder.

Input is real X input: xdotool for clicks and typing, and XTest through
libXtst for the talk button's press and release, whose moments must be known
to a millisecond. What a window shows is read through the app's UI probe
(VELTRANO_UI_PROBE, answered on SIGUSR1).

Audio: a `Mouth` plays a self-dating signal into an instance's microphone
sink and an `Ear` records an instance's speaker sink, both through
libpulse-simple with small buffers, stamping every block on the monotonic
clock. `analyse_turn` dates what an ear heard during one press of the other
instance's talk button.

Only the Python standard library and Debian packages are used.
"""

import array
import bisect
import ctypes
import json
import math
import operator
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

RATE = 16000  # the signal stays below 3 kHz, which both codecs carry
BLOCK = 80  # 5 ms blocks read from the sound server
# The mouth writes whole 10 ms periods, as a capture device hands its source
# one period at a time. Written 5 ms at a time (and resampled to the sink's
# 48 kHz), every 10 ms of a microphone sink reached a capture stream in three
# pieces, two wake-ups of the app's sound-server loop where a microphone
# causes one.
MOUTH_BLOCK = 160

# The microphone signal. Outside a press it cycles through PRE_FREQS; from a
# press on it steps through POST_FREQS, one step every STEP seconds, so audio
# heard at the other side tells whether it was recorded before or after the
# press, and when after it (to one cycle, POST_CYCLE).
STEP = 0.080
POST_FREQS = [600.0 + 200.0 * i for i in range(8)]  # 600 .. 2000 Hz
PRE_FREQS = [2400.0, 2600.0, 2800.0]
POST_CYCLE = STEP * len(POST_FREQS)
ALL_FREQS = POST_FREQS + PRE_FREQS
AMPLITUDE = 0.25
# Around a press the microphone is silent for GUARD before it, so that what
# it records after the press can never be the pre-press signal; after the
# release the press signal goes on for TAIL, so that a last block sent just
# after the release is not taken for pre-press audio either.
GUARD = 0.030
TAIL = 0.150


def monotonic():
    return time.clock_gettime(time.CLOCK_MONOTONIC)


def which(name):
    return shutil.which(name)


def missing_tools():
    """The programs and libraries a desktop needs that this machine lacks."""
    missing = [t for t in ("Xvfb", "xdotool", "pulseaudio", "dbus-daemon", "gnome-keyring-daemon", "dbus-send")
               if which(t) is None]
    for lib in ("libpulse-simple.so.0", "libX11.so.6", "libXtst.so.6"):
        try:
            ctypes.CDLL(lib)
        except OSError:
            missing.append(lib)
    return missing


# ---------------------------------------------------------------- sound server

class _SampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class _BufferAttr(ctypes.Structure):
    _fields_ = [("maxlength", ctypes.c_uint32), ("tlength", ctypes.c_uint32), ("prebuf", ctypes.c_uint32),
                ("minreq", ctypes.c_uint32), ("fragsize", ctypes.c_uint32)]


_PA_SAMPLE_S16LE = 3
_PA_STREAM_PLAYBACK = 1
_PA_STREAM_RECORD = 2
_NONE = 0xFFFFFFFF


class _PaSimple:
    _lib = None

    def __init__(self, server, direction, device, latency_s, rate=RATE):
        if _PaSimple._lib is None:
            lib = ctypes.CDLL("libpulse-simple.so.0")
            lib.pa_simple_new.restype = ctypes.c_void_p
            lib.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                          ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                          ctypes.POINTER(ctypes.c_int)]
            for name in ("pa_simple_write", "pa_simple_read"):
                getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t,
                                               ctypes.POINTER(ctypes.c_int)]
            lib.pa_simple_get_latency.restype = ctypes.c_uint64
            lib.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
            lib.pa_simple_free.argtypes = [ctypes.c_void_p]
            _PaSimple._lib = lib
        self.lib = _PaSimple._lib
        spec = _SampleSpec(_PA_SAMPLE_S16LE, rate, 1)
        nbytes = int(rate * latency_s) * 2
        if direction == _PA_STREAM_PLAYBACK:
            attr = _BufferAttr(_NONE, nbytes, _NONE, _NONE, _NONE)
        else:
            attr = _BufferAttr(_NONE, _NONE, _NONE, _NONE, nbytes)
        err = ctypes.c_int(0)
        self.handle = self.lib.pa_simple_new(server.encode(), b"veltrano-e2e", direction, device.encode(),
                                             device.encode(), ctypes.byref(spec), None, ctypes.byref(attr),
                                             ctypes.byref(err))
        if not self.handle:
            raise RuntimeError(f"cannot open a sound server stream on {device} (error {err.value})")

    def write(self, samples):
        err = ctypes.c_int(0)
        raw = samples.tobytes()
        if self.lib.pa_simple_write(self.handle, raw, len(raw), ctypes.byref(err)) < 0:
            raise RuntimeError(f"sound server write failed (error {err.value})")

    def read(self, frames):
        buf = (ctypes.c_int16 * frames)()
        err = ctypes.c_int(0)
        if self.lib.pa_simple_read(self.handle, buf, frames * 2, ctypes.byref(err)) < 0:
            raise RuntimeError(f"sound server read failed (error {err.value})")
        return array.array("h", bytes(buf))

    def latency(self):
        err = ctypes.c_int(0)
        return self.lib.pa_simple_get_latency(self.handle, ctypes.byref(err)) / 1e6

    def close(self):
        if self.handle:
            self.lib.pa_simple_free(self.handle)
            self.handle = None


class Mouth:
    """Plays the dating signal into one microphone sink. `press(p, r)` says a
    press runs from monotonic time p to r (both planned before p)."""

    def __init__(self, server, sink):
        # A deep buffer: a driver starved by a loaded machine must not leave
        # the microphone silent. 40 ms was not enough beside twice as many
        # busy processes as cores: this thread waits for the interpreter's
        # lock, which the analysing thread holds at normal priority, and the
        # microphone went silent for 45-65 ms now and then. Each block is
        # dated where it will play, so the depth moves no press signal; a
        # press planned less than this far ahead starts its signal late.
        self.stream = _PaSimple(server, _PA_STREAM_PLAYBACK, sink, 0.150)
        self.turns = []
        self.lock = threading.Lock()
        self.phase = 0.0
        self.stopping = False
        self.error = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def press(self, p, r, bursts=None, signal=None):
        """`bursts`: (on, period) in s: the press signal sounds only for the
        first `on` of every `period` from p (talk with pauses), else all
        through. `signal`: a press signal of its own instead (a
        speech_signal.Speech or Burst at RATE) from p until the release's
        TAIL; its noise floor where it has ended."""
        with self.lock:
            self.turns.append((p, r, bursts, signal))

    @staticmethod
    def _signal_at(t, turns):
        """The sample of a press's own signal at t, or None outside one."""
        for p, r, _, signal in turns:
            if signal is not None and p <= t < r + TAIL:
                k = int((t - p) * RATE)
                return signal.samples[k] if k < len(signal.samples) else signal.samples[k % (RATE // 4)]
        return None

    @staticmethod
    def _signal_block(start, turns):
        """The block of MOUTH_BLOCK samples from `start` when a press's own
        signal covers all of it, else None."""
        for p, r, _, signal in turns:
            if signal is not None and p <= start and start + MOUTH_BLOCK / RATE < r + TAIL:
                k = int((start - p) * RATE)
                if k + MOUTH_BLOCK <= len(signal.samples):
                    return signal.samples[k:k + MOUTH_BLOCK]
        return None

    def _freq(self, t, turns):
        for p, r, bursts, *_ in turns:
            if p - GUARD <= t < p:
                return 0.0
            if p <= t < r + TAIL:
                # In bursts the release ends the sound (no burst begins in
                # the tail, which would be a burst cut short by the release).
                if bursts and (t >= r or (t - p) % bursts[1] >= bursts[0]):
                    return 0.0
                return POST_FREQS[int((t - p) / STEP) % len(POST_FREQS)]
            if r + TAIL <= t < r + TAIL + GUARD:
                return 0.0
        return PRE_FREQS[int(t / STEP) % len(PRE_FREQS)]

    def _run(self):
        try:
            while not self.stopping:
                start = monotonic() + self.stream.latency()
                with self.lock:
                    turns = list(self.turns[-4:])
                # A block wholly inside a press with a signal of its own is a
                # slice of it: per sample, a long press's signal cost this
                # thread enough to fall behind on a loaded machine.
                whole = self._signal_block(start, turns)
                if whole is not None:
                    self.stream.write(whole)
                    continue
                out = array.array("h", bytes(2 * MOUTH_BLOCK))
                for i in range(MOUTH_BLOCK):
                    v = self._signal_at(start + i / RATE, turns)
                    if v is not None:
                        out[i] = v
                        continue
                    f = self._freq(start + i / RATE, turns)
                    if f > 0.0:
                        self.phase = (self.phase + 2.0 * math.pi * f / RATE) % (2.0 * math.pi)
                        out[i] = int(32767 * AMPLITUDE * math.sin(self.phase))
                self.stream.write(out)
        except Exception as e:  # reported by close()
            self.error = e

    def close(self):
        self.stopping = True
        self.thread.join(timeout=2)
        self.stream.close()


class Ear:
    """Records one sink's monitor, every sample stamped with the monotonic
    time it was played. `rate`: RATE, or the sinks' own 48000 (no
    resampling: every exact zero the sink played is kept, where the
    resampler to RATE smears a hole of a millisecond or two away)."""

    def __init__(self, server, sink, rate=RATE):
        self.rate = rate
        # 5 ms blocks at RATE; 10 ms at the sinks' rate (a thread of this
        # interpreter waking every 5 ms for each of them left the others,
        # the mouths among them, waiting on a loaded machine).
        self.block = rate // 200 if rate == RATE else rate // 100
        self.stream = _PaSimple(server, _PA_STREAM_RECORD, sink + ".monitor", 0.010, rate=rate)
        self.samples = array.array("h")
        self.base = 0  # samples forgotten before self.samples[0]
        self.stamps = []  # (index of a block's last sample, its time)
        self.lock = threading.Lock()
        self.stopping = False
        self.error = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            while not self.stopping:
                block = self.stream.read(self.block)
                t = monotonic() - self.stream.latency()
                with self.lock:
                    self.samples.extend(block)
                    self.stamps.append((self.base + len(self.samples) - 1, t))
        except Exception as e:
            self.error = e

    def between(self, t0, t1):
        """The samples played from t0 to t1 and the time of the first one.
        Block stamps jitter with the scheduler; a line through the stamps of
        the last seconds dates the samples instead."""
        with self.lock:
            stamps = list(self.stamps)
            samples = self.samples
            base = self.base
            n = base + len(samples)
        if len(stamps) < 2:
            return array.array("h"), t0
        ts = [s[1] for s in stamps]
        lo = max(0, bisect.bisect_left(ts, t0) - 20)
        hi = min(len(stamps), bisect.bisect_right(ts, t1) + 20)
        pts = stamps[lo:hi] if hi - lo >= 2 else stamps[-2:]
        # The fitted offset for index i: t = offset + i / rate, robust to a
        # late read (stamps only ever come late, so take the earliest fits).
        offsets = sorted(t - i / self.rate for i, t in pts)
        offset = offsets[len(offsets) // 10]
        i0 = max(base, int((t0 - offset) * self.rate))
        i1 = min(n, int((t1 - offset) * self.rate))
        with self.lock:
            part = self.samples[i0 - self.base:max(i0, i1) - self.base]
        return part, offset + i0 / self.rate

    def forget_before(self, t):
        """Drops what was played before t (a long run at 48 kHz would keep
        hundreds of megabytes)."""
        with self.lock:
            ts = [s[1] for s in self.stamps]
            k = bisect.bisect_left(ts, t) - 20
            if k <= 0:
                return
            drop = self.stamps[k][0] + 1 - self.base
            del self.samples[:drop]
            self.base += drop
            del self.stamps[:k]

    def close(self):
        self.stopping = True
        self.thread.join(timeout=2)
        self.stream.close()


# ---------------------------------------------------------------- analysis

WINDOW = 320  # 20 ms
HOP = 80  # 5 ms
_TABLES = None


def _tables():
    global _TABLES
    if _TABLES is None:
        hann = [0.5 - 0.5 * math.cos(2 * math.pi * (i + 0.5) / WINDOW) for i in range(WINDOW)]
        _TABLES = [([hann[i] * math.cos(2 * math.pi * f * i / RATE) for i in range(WINDOW)],
                    [hann[i] * math.sin(2 * math.pi * f * i / RATE) for i in range(WINDOW)]) for f in ALL_FREQS]
    return _TABLES


def classify(samples, t_first):
    """One label per 5 ms hop: (time of the window's centre, rms, index into
    ALL_FREQS or None). A window is labelled only where one of the signal's
    tones holds most of its energy."""
    tables = _tables()
    x = [s / 32768.0 for s in samples]
    out = []
    for start in range(0, len(x) - WINDOW + 1, HOP):
        seg = x[start:start + WINDOW]
        power = sum(map(operator.mul, seg, seg)) / WINDOW
        rms = math.sqrt(power)
        label = None
        if rms > 0.002:
            best, best_amp = None, 0.0
            for k, (c, s) in enumerate(tables):
                re = sum(map(operator.mul, seg, c))
                im = sum(map(operator.mul, seg, s))
                amp = 4.0 * math.hypot(re, im) / WINDOW  # a Hann window's coherent gain is 1/2
                if amp > best_amp:
                    best, best_amp = k, amp
            if best_amp * best_amp / 2.0 >= 0.5 * power:
                label = best
        out.append((t_first + (start + WINDOW / 2) / RATE, rms, label))
    return out


def analyse_turn(ear, press, release, planned_press):
    """What `ear` heard of one press of the other side's talk button.

    press/release: when the press and release reached the X server;
    planned_press: when the microphone signal switched to the press signal.
    Answers a dict: heard_after (s from the press to the first press audio
    heard, None if none), mouth_to_ear (median over the signal's steps
    against the planned ones, s), steps (how many were dated), edges (each
    step's start heard: time, step), pre_press (s of pre-press audio heard),
    pre_press_at (when it was first heard, s after the press), max_rms."""
    t0 = press - 1.0
    t1 = release + 1.2
    samples, first = ear.between(t0, t1)
    labels = classify(samples, first)
    npost = len(POST_FREQS)
    # Pre-press audio: three windows in a row (30 ms of sound) at least.
    pre_total, pre_at, run = 0.0, None, []
    for t, _, lab in labels + [(None, 0.0, None)]:
        if lab is not None and lab >= npost:
            run.append(t)
            continue
        if len(run) >= 3:
            pre_total += (len(run) - 1) * HOP / RATE + WINDOW / RATE
            pre_at = run[0] - press if pre_at is None else pre_at
        run = []

    result = {"heard_after": None, "mouth_to_ear": None, "steps": 0, "pre_press": pre_total,
              "pre_press_at": pre_at, "max_rms": max((r for _, r, _ in labels), default=0.0)}
    # The first press audio: the first of two windows in a row with a press
    # label; its sound began where its first window's energy did, half a
    # window before that window's centre at the most.
    first_post = None
    for i in range(len(labels) - 1):
        t, _, lab = labels[i]
        if t < press - 0.5:
            continue
        if lab is not None and lab < npost and labels[i + 1][2] is not None and labels[i + 1][2] < npost:
            first_post = i
            break
    if first_post is None:
        result["edges"] = []
        return result
    onset = labels[first_post][0] - WINDOW / RATE / 2
    # Refine to the first 2.5 ms of sound inside that window.
    idx0 = int((onset - first) * RATE)
    for j in range(max(0, idx0), min(len(samples), idx0 + WINDOW), 40):
        blk = samples[j:j + 40]
        if blk and math.sqrt(sum(v * v for v in blk) / len(blk)) / 32768.0 > 0.01:
            onset = first + j / RATE
            break
    result["heard_after"] = onset - press

    # Step edges: a run of label k (three windows at least), then a run of
    # k+1, with at most three unlabelled windows (the mixed ones) between.
    runs = []  # [label, first centre, last centre, windows]
    for t, _, lab in labels:
        lab = lab if lab is not None and lab < npost else None
        if lab is None:
            continue
        if runs and runs[-1][0] == lab and t - runs[-1][2] <= 1.5 * HOP / RATE:
            runs[-1][2] = t
            runs[-1][3] += 1
        else:
            runs.append([lab, t, t, 1])
    edges = []
    for r0, r1 in zip(runs, runs[1:]):
        if (r1[0] == (r0[0] + 1) % npost and r0[3] >= 3 and r1[3] >= 3
                and r1[1] - r0[2] <= 4.5 * HOP / RATE):
            edges.append(((r0[2] + r1[1]) / 2, r1[0]))
    # The first press audio heard was recorded in the first cycle after the
    # press: that fixes the cycle of every edge.
    t_first, k_first = labels[first_post][0], labels[first_post][2]
    ref = t_first - (planned_press + (k_first + 0.5) * STEP)
    lat = []
    for t, b in edges:
        base = t - (planned_press + b * STEP)
        c = round((base - ref) / POST_CYCLE)
        if base - c * POST_CYCLE < -0.020:  # heard before it was played: a cycle later
            c -= 1
        lat.append(base - c * POST_CYCLE)
    if lat:
        lat.sort()
        result["mouth_to_ear"] = lat[len(lat) // 2]
        result["steps"] = len(lat)
    result["edges"] = edges
    return result


def date_against(heard, mic):
    """Mouth-to-ear of a turn from the step edges the listener heard and the
    ones the talker's microphone carried (not the planned ones: a starved
    driver's signal slips). Each heard edge is matched to a microphone edge
    of the same step, the one whose delay is nearest to the delay between
    the two onsets. The median, or None."""
    if heard["heard_after"] is None or mic["heard_after"] is None or not mic.get("edges"):
        return None
    ref = heard["heard_after"] - mic["heard_after"]
    delays = []
    for t, k in heard.get("edges", []):
        cands = [t - tm for tm, km in mic["edges"] if km == k and t - tm >= -0.020]
        if cands:
            delays.append(min(cands, key=lambda d: abs(d - ref)))
    if not delays:
        return None
    delays.sort()
    return delays[len(delays) // 2]


GAP_BLOCK = 40  # 2.5 ms
GAP_RMS = 0.02  # the signal's tones play at 0.177 rms


def longest_gap(ear, t0, t1):
    """The longest silence inside what `ear` heard from t0 to t1: between the
    first and the last 2.5 ms block with sound, the longest run of blocks
    without (s), and where it began (monotonic time); (None, None) where
    nothing was heard."""
    samples, first = ear.between(t0, t1)
    loud = []
    for j in range(0, len(samples) - GAP_BLOCK + 1, GAP_BLOCK):
        blk = samples[j:j + GAP_BLOCK]
        loud.append(math.sqrt(sum(v * v for v in blk) / GAP_BLOCK) / 32768.0 > GAP_RMS)
    if True not in loud:
        return None, None
    lo = loud.index(True)
    hi = len(loud) - 1 - loud[::-1].index(True)
    longest, at, run = 0, None, 0
    for k in range(lo, hi + 1):
        run = 0 if loud[k] else run + 1
        if run > longest:
            longest, at = run, k - run + 1
    gap = longest * GAP_BLOCK / RATE
    return gap, (None if at is None else first + at * GAP_BLOCK / RATE)


class Load:
    """As many busy processes as the machine has cores, at normal priority,
    for as long as the `with` block runs; each stopped by its pid on the way
    out, also when the block fails."""

    def __init__(self, processes=None):
        self.count = processes or os.cpu_count() or 1
        self.procs = []

    def __enter__(self):
        for _ in range(self.count):
            self.procs.append(subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                               preexec_fn=_end_with_parent))
        time.sleep(0.5)  # the scheduler has spread them
        return self

    def __exit__(self, *exc):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        self.procs = []


# ---------------------------------------------------------------- X input

class _XClientMessageEvent(ctypes.Structure):
    # Xlib's XClientMessageEvent, padded to the size of an XEvent (24 longs).
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


class XTest:
    """Pointer moves and button presses through the XTest extension, each
    flushed to the server before it returns."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open X display {display}")

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, int(x), int(y), 0)
        self.x11.XSync(self.dpy, 0)

    def button(self, down):
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1 if down else 0, 0)
        self.x11.XSync(self.dpy, 0)
        return monotonic()

    def ask_to_close(self, window):
        """What a window manager sends when the user closes a window: the
        WM_DELETE_WINDOW message of the WM_PROTOCOLS the window takes part in."""
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                        ctypes.c_void_p]
        event = _XClientMessageEvent(type=33, send_event=1, display=self.dpy, window=window,
                                     message_type=self.x11.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0), format=32)
        event.l[0] = self.x11.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        event.l[1] = 0  # CurrentTime
        if not self.x11.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event)):
            raise RuntimeError(f"the close request could not be sent to window {window}")
        self.x11.XSync(self.dpy, 0)

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None


# ---------------------------------------------------------------- processes

def _end_with_parent():
    """In a child before it runs its program: it gets SIGTERM when the driver
    dies, also when the driver is killed outright (a test time-out)."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def _raise_on_term(signum, frame):
    raise SystemExit(f"ended by signal {signum}")


class ProbeTimeout(TimeoutError):
    """The app did not answer its UI probe in time (its main thread busy)."""


def _feed_quiet_noise(proc):
    """Quiet noise into a player's stdin until it ends (the server's
    requests pace it: its writes block while the stream is full)."""
    import random
    rng = random.Random(1)
    block = array.array("h", (10 * rng.choice((-1, 1)) + rng.randint(-1, 1) for _ in range(48000)))
    raw = block.tobytes()
    try:
        while proc.poll() is None:
            proc.stdin.write(raw)
            proc.stdin.flush()
    except (BrokenPipeError, OSError, ValueError):
        pass


def _wait_for(predicate, timeout, what, step=0.05):
    """The predicate's first true value, asked every `step` until `timeout`.
    A probe the app did not answer in time (a loaded machine, or the app's
    main thread busy a while, e.g. starting the web engine) is a "not yet":
    only this wait's own deadline ends it."""
    deadline = monotonic() + timeout
    unanswered = False
    while monotonic() < deadline:
        try:
            value = predicate()
        except ProbeTimeout:
            unanswered = True
            continue
        unanswered = False
        if value:
            return value
        time.sleep(step)
    raise TimeoutError(f"timed out waiting for {what}"
                       + (" (the app did not answer its UI probe)" if unanswered else ""))


def cpu_seconds(pid):
    """User plus system CPU time of a process so far, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def child_pids(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


class App:
    """One running app instance; made by Desktop.start_app."""

    def __init__(self, desktop, name, proc, root, log_path):
        self.desktop = desktop
        self.name = name
        self.proc = proc
        self.root = root
        self.log_path = log_path
        self.probe_file = os.path.join(root, "probe.json")
        self.window = None
        self.origin = (0, 0)
        self.mic_sink = f"mic_{name}"
        self.speaker_sink = f"speaker_{name}"
        self.args, self.env, self.position = None, None, (0, 0)  # how it was started, for a restart

    @property
    def pid(self):
        return self.proc.pid

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def probe(self, timeout=30.0):
        """What the window shows now (see UiProbe.h). ProbeTimeout when the
        app does not answer within `timeout`."""
        if self.proc.poll() is not None:
            raise RuntimeError(f"app {self.name} ended ({self.proc.returncode}); its log:\n{self.log()[-3000:]}")
        before = self._read_probe()
        seq = before["seq"] if before else 0
        os.kill(self.proc.pid, signal.SIGUSR1)

        def fresh():
            p = self._read_probe()
            return p if p and p["seq"] > seq else None
        try:
            return _wait_for(fresh, timeout, f"app {self.name}'s UI probe")
        except TimeoutError:
            raise ProbeTimeout(f"app {self.name} did not answer its UI probe within {timeout:.0f} s") from None

    def _read_probe(self):
        try:
            with open(self.probe_file) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def item(self, name, snapshot=None):
        snap = snapshot or self.probe()
        for it in snap["items"]:
            if it["name"] == name and it["w"] > 0 and it["h"] > 0:
                return it
        return None

    def wait_item(self, names, timeout=20.0):
        """The first of `names` the window shows, waiting for it."""
        names = [names] if isinstance(names, str) else names

        def find():
            snap = self.probe()
            for n in names:
                it = self.item(n, snap)
                if it is not None:
                    return it
            return None
        return _wait_for(find, timeout, f"app {self.name} to show {' or '.join(names)}", step=0.2)

    def wait_text(self, text, timeout=10.0):
        return _wait_for(lambda: any(text in t for t in self.probe()["texts"]), timeout,
                         f"app {self.name} to show the text {text!r}", step=0.2)

    def centre(self, item):
        return (self.origin[0] + item["x"] + item["w"] / 2, self.origin[1] + item["y"] + item["h"] / 2)

    def click(self, item):
        x, y = self.centre(item)
        self.desktop.xdotool("mousemove", "--sync", str(int(x)), str(int(y)), "click", "1")

    def press_and_hold(self, item, seconds=0.8):
        """A long press on `item`'s centre (XTest, as a finger held still)."""
        x, y = self.centre(item)
        self.desktop.xtest.move(x, y)
        time.sleep(0.05)
        self.desktop.xtest.button(True)
        time.sleep(seconds)
        self.desktop.xtest.button(False)

    def type_into(self, item, text):
        self.click(item)
        self.desktop.xdotool("windowfocus", "--sync", str(self.window))
        self.desktop.xdotool("key", "--clearmodifiers", "ctrl+a", "BackSpace")
        self.desktop.xdotool("type", "--delay", "15", text)

    def login(self, username, password, timeout=30.0, remember=False):
        """Logs in through the login screen, as a user would; with `remember`
        the login screen's remember-me is ticked first where it is not."""
        self.wait_item("loginButton", timeout=timeout)
        if remember and self.item("rememberMeTicked") is None:
            self.click(self.wait_item("rememberMe"))
            self.wait_item("rememberMeTicked", timeout=5)
        if self.item("agreementTicked") is None:
            self.click(self.wait_item("agreementCheckbox"))
            self.wait_item("agreementTicked", timeout=5)
        self.type_into(self.wait_item("usernameField"), username)
        self.type_into(self.wait_item("passwordField"), password)
        self.click(self.wait_item("loginButton"))
        return self.wait_item(["radioTalkButton", "talkButton", "panelTalkButton"], timeout=timeout)

    def wait_connected(self, timeout=30.0):
        """Waits until the voice screen says the voice link is up."""
        def up():
            snap = self.probe()
            return (self.probe_text("radioConnectionChip", snap) == "已连接"
                    or self.probe_text("statusText", snap) == "点按或长按 说话")
        _wait_for(up, timeout, f"app {self.name}'s voice link", step=0.3)

    def close_window(self, timeout=15.0):
        """Closes the window as a user does (the window manager's close
        request) and waits for the process to end; answers its exit status."""
        self.desktop.xtest.ask_to_close(self.window)
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"app {self.name} still ran {timeout:.0f} s after its window was closed") from None

    def group_name(self):
        """The current group's name in the header."""
        return self.probe_text("headerGroupName")

    def probe_text(self, name, snapshot=None):
        """The text of the item named `name` (None where it does not show)."""
        snap = snapshot or self.probe()
        return next((it.get("text") for it in snap["items"] if it["name"] == name and it["w"] > 0), None)

    def pick_room(self, group_id, timeout=15.0):
        """Switches to group `group_id` through the header's room picker;
        waits for the picker to close."""
        self.click(self.wait_item("groupButton"))
        self.click(self.wait_item(f"roomRow_{group_id}", timeout=timeout))
        _wait_for(lambda: self.item("roomPicker") is None, timeout, f"app {self.name}'s room picker to close")

    def scroll_into_view(self, name, top=120, bottom_margin=64):
        """The item `name` of a page that scrolls, the page turned with the
        mouse wheel (over the window's middle) until the item lies inside the
        window, below `top` and above its last `bottom_margin` pixels."""
        it = self.wait_item(name)
        last = None
        for _ in range(30):
            snap = self.probe()
            it = self.item(name, snap) or it
            bottom = snap["height"] - bottom_margin
            if top <= it["y"] and it["y"] + it["h"] <= bottom:
                # A page turned by the wheel glides on a moment: the item
                # is where it stays once two looks agree.
                if last is not None and (last["x"], last["y"]) == (it["x"], it["y"]):
                    return it
                last = it
                time.sleep(0.15)
                continue
            last = None
            x, y = self.centre({"x": 0, "y": snap["height"] / 2, "w": snap["width"], "h": 10})
            down = it["y"] + it["h"] > bottom
            # About 50 pixels a notch: far items in few turns, near ones
            # without overshooting.
            distance = it["y"] + it["h"] - bottom if down else top - it["y"]
            notches = max(1, min(12, int(distance // 50) + 1))
            # No --sync: the pointer rests on the same spot from the second
            # turn on, and xdotool then waits for a move that never comes.
            self.desktop.xdotool("mousemove", str(int(x)), str(int(y)),
                                 "click", "--repeat", str(notches), "--delay", "10", "5" if down else "4")
            time.sleep(0.3)
        return self.wait_item(name)

    def send_text(self, text):
        field = self.wait_item(["radioMessageField", "messageField"])
        self.type_into(field, text)
        self.click(self.wait_item(["radioSendButton", "sendButton"]))

    def talk_button(self):
        return self.wait_item(["radioTalkButton", "talkButton"])


class Desktop:
    """Xvfb, a private PulseAudio, the local servers and app instances, all in
    one temporary folder and stopped by their pids on close()."""

    def __init__(self, build_dir, keep=False):
        self.build_dir = build_dir
        self.bin_dir = os.path.join(build_dir, "src", "Veltrano")
        self.root = tempfile.mkdtemp(prefix="veltrano-e2e.")
        self.keep = keep
        self.procs = []  # Popen objects, stopped in reverse order
        self.extra_pids = []  # daemons that forked away from us (the keyrings)
        self.apps = {}
        self.display = None
        self.pulse_server = None
        self.xtest = None
        self.servers = None
        self.mouths = {}  # by instance name
        self.ears = {}  # on the speaker sinks
        self.mic_ears = {}  # on the microphone sinks
        # At the sinks' own rate, where asked for (open_audio's `fine`).
        self.fine_ears = {}
        self.fine_mic_ears = {}

    # -- lifecycle
    def __enter__(self):
        # A polite stop (ctest's, a timeout's) still cleans up.
        signal.signal(signal.SIGTERM, _raise_on_term)
        # The sound threads wait for the interpreter less while the main
        # thread analyses.
        sys.setswitchinterval(0.001)
        return self

    def __exit__(self, *exc):
        self.close()

    def _spawn(self, args, env=None, log=None, **kw):
        out = open(log, "ab") if log else subprocess.DEVNULL
        proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                preexec_fn=_end_with_parent, **kw)
        if log:
            out.close()
        self.procs.append(proc)
        return proc

    def close(self):
        for m in (list(self.mouths.values()) + list(self.ears.values()) + list(self.mic_ears.values())
                  + list(self.fine_ears.values()) + list(self.fine_mic_ears.values())):
            try:
                m.close()
            except Exception:
                pass
        if self.xtest:
            self.xtest.close()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.kill(proc.pid, signal.SIGCONT)
                    proc.terminate()
                    proc.wait(timeout=5)
                except (subprocess.TimeoutExpired, ProcessLookupError):
                    proc.kill()
                    proc.wait()
        for pid in self.extra_pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    # -- the pieces
    def start_x(self, size="1280x900"):
        r, w = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"],
                    log=os.path.join(self.root, "xvfb.log"), pass_fds=(w,))
        os.close(w)
        number = b""
        deadline = monotonic() + 20
        while not number.endswith(b"\n") and monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.xtest = XTest(self.display)
        return self.display

    def start_pulse(self, names=("a", "b"), desktop_priority=False):
        """`desktop_priority`: the server raises its own priority (nice -11,
        real-time where it may), as a desktop's sound server does through
        RealtimeKit; by default it competes with everything else."""
        home = os.path.join(self.root, "pulse-home")
        run = os.path.join(self.root, "pulse-run")
        os.makedirs(os.path.join(run, "pulse"), mode=0o700)
        os.makedirs(os.path.join(home, ".config"))
        sock = os.path.join(run, "pulse", "native")
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        env.pop("PULSE_SERVER", None)
        priority = "true" if desktop_priority else "false"
        args = ["pulseaudio", "-n", "--daemonize=false", "--exit-idle-time=-1", "--use-pid-file=false",
                f"--high-priority={priority}", f"--realtime={priority}", "--log-target=stderr"]
        for n in names:
            for kind in ("mic", "speaker"):
                args.append(f"--load=module-null-sink sink_name={kind}_{n} rate=48000 channels=1")
        args.append(f"--load=module-native-protocol-unix socket={sock} auth-anonymous=1")
        proc = self._spawn(args, env=env, log=os.path.join(self.root, "pulse.log"))

        def up():
            if proc.poll() is not None:
                raise RuntimeError("pulseaudio ended at start")
            try:
                with socket.socket(socket.AF_UNIX) as s:
                    s.connect(sock)
                return True
            except OSError:
                return False
        _wait_for(up, 15, "pulseaudio")
        self.pulse_server = "unix:" + sock
        with open(os.path.join(self.root, "asoundrc"), "w") as f:
            f.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
        return self.pulse_server

    def start_servers(self, radio_interface=False, extra_args=()):
        """The local demo (veltrano_local_servers): every part but the radio
        interface unless `radio_interface`; `extra_args` go to the program
        (--no-station, --station-every 5, ...). Answers a dict with "origin",
        "port", "password" and the ready file's key=value lines ("admin",
        "site", "bridge" as "127.0.0.1:PORT", "station", "radio")."""
        ready = os.path.join(self.root, "servers.ready")
        self._spawn([os.path.join(self.bin_dir, "veltrano_local_servers"), "--ready-file", ready]
                    + ([] if radio_interface else ["--no-radio-interface"]) + list(extra_args),
                    env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), log=os.path.join(self.root, "servers.log"))

        def read():
            try:
                with open(ready) as f:
                    lines = f.read().split("\n")
                return lines if len(lines) >= 3 and lines[2] else None
            except OSError:
                return None
        lines = _wait_for(read, 20, "the local servers")
        origin, port, password = lines[:3]
        self.servers = {"origin": origin, "port": port, "password": password}
        for line in lines[3:]:
            key, sep, value = line.partition("=")
            if sep:
                self.servers.setdefault(key, value)
        return self.servers

    def _start_keyring(self, root, env):
        conf = os.path.join(root, "bus.conf")
        with open(conf, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    f'<busconfig><type>session</type><listen>unix:path={root}/bus</listen>'
                    '<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n')
        self._spawn(["dbus-daemon", "--config-file=" + conf, "--nofork"], log=os.path.join(root, "dbus.log"))
        address = f"unix:path={root}/bus"
        _wait_for(lambda: os.path.exists(f"{root}/bus"), 10, "the session bus")
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        # The daemon reads the login keyring's password from standard input:
        # an empty line makes an unlocked keyring with the empty password.
        subprocess.run(["gnome-keyring-daemon", "--daemonize", "--unlock", "--components=secrets"], env=env,
                       input=b"\n", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20, check=True)

        def owner():
            r = subprocess.run(["dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                "string:org.freedesktop.secrets"], capture_output=True, text=True, env=env)
            if r.returncode == 0 and "uint32" in r.stdout:
                return int(r.stdout.split("uint32")[1].split()[0])
            return None
        self.extra_pids.append(_wait_for(owner, 10, "the keyring on the session bus", step=0.1))

    def start_app(self, name, size="390x844", position=(0, 0), extra_env=None, settings=None):
        """`settings`: user defaults the app finds at start (key to text)."""
        root = os.path.join(self.root, "app-" + name)
        dirs = {k: os.path.join(root, k) for k in ("home", "config", "data", "cache", "run")}
        for d in dirs.values():
            os.makedirs(d, mode=0o700)
        if settings:
            os.makedirs(os.path.join(dirs["config"], "Veltrano"), mode=0o700)
            with open(os.path.join(dirs["config"], "Veltrano", "Veltrano.conf"), "w") as f:
                f.write("[General]\n" + "".join(f"{k}={v}\n" for k, v in settings.items()))
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER")}
        env.update(HOME=dirs["home"], XDG_CONFIG_HOME=dirs["config"], XDG_DATA_HOME=dirs["data"],
                   XDG_CACHE_HOME=dirs["cache"], XDG_RUNTIME_DIR=dirs["run"], DISPLAY=self.display,
                   QT_QPA_PLATFORM="xcb", PULSE_SERVER=self.pulse_server, PULSE_SINK=f"speaker_{name}",
                   PULSE_SOURCE=f"mic_{name}.monitor", ALSA_CONFIG_PATH=os.path.join(self.root, "asoundrc"),
                   VELTRANO_PLATFORM_ORIGIN=self.servers["origin"],
                   VELTRANO_UI_PROBE=os.path.join(root, "probe.json"))
        if "site" in self.servers:
            env["VELTRANO_MAKER_SITE"] = self.servers["site"]
        if "bridge" in self.servers:
            env["VELTRANO_DMR_BRIDGE"] = self.servers["bridge"]
        env.update(extra_env or {})
        self._start_keyring(root, env)
        args = [os.path.join(self.bin_dir, "veltrano"), "--platform-url", self.servers["origin"],
                "--voice-host", "127.0.0.1", "--voice-port", self.servers["port"], "--size", size]
        return self._launch(name, root, args, env, position)

    def cpu_seconds(self, apps):
        """The CPU time the `apps` used so far, together, in seconds."""
        return sum(cpu_seconds(app.pid) for app in apps)

    def restart_app(self, app):
        """`app` started again after it ended, as a user opens it again: the
        same HOME and folders, the same session bus and keyring."""
        if app.proc.poll() is None:
            raise RuntimeError(f"app {app.name} still runs")
        try:
            os.remove(app.probe_file)  # the ended instance's last answer
        except FileNotFoundError:
            pass
        return self._launch(app.name, app.root, app.args, app.env, app.position)

    def _launch(self, name, root, args, env, position):
        log = os.path.join(root, "app.log")
        proc = self._spawn(args, env=env, log=log)
        app = App(self, name, proc, root, log)
        app.args, app.env, app.position = args, env, position

        def first_answer():
            if proc.poll() is not None:
                raise RuntimeError(f"app {name} ended at start ({proc.returncode}); its log:\n{app.log()[-3000:]}")
            return app._read_probe()
        snap = _wait_for(first_answer, 60, f"app {name}'s window", step=0.1)
        app.window = snap["window"]
        self.xdotool("windowmove", "--sync", str(app.window), str(position[0]), str(position[1]))
        geo = self.xdotool("getwindowgeometry", "--shell", str(app.window))
        vals = dict(line.split("=", 1) for line in geo.split() if "=" in line)
        app.origin = (int(vals["X"]), int(vals["Y"]))
        self.apps[name] = app
        return app

    def xdotool(self, *args):
        r = subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                           text=True, timeout=20)
        if r.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(args)} failed: {r.stderr.strip()}")
        return r.stdout

    def open_audio(self, names=("a", "b"), fine_speakers=(), fine_mics=()):
        """A mouth on each instance's microphone, an ear on its speaker and
        one on its microphone (to check what the mouth actually played).
        Opened well before they are needed: a stream's first second dates
        its samples poorly. Also an ear at the sinks' own 48 kHz on the
        speaker of each instance in `fine_speakers` and on the microphone
        of each in `fine_mics`."""
        for n in names:
            self.mouths[n] = Mouth(self.pulse_server, f"mic_{n}")
            self.ears[n] = Ear(self.pulse_server, f"speaker_{n}")
            self.mic_ears[n] = Ear(self.pulse_server, f"mic_{n}")
        for n in fine_speakers:
            self.fine_ears[n] = Ear(self.pulse_server, f"speaker_{n}", rate=48000)
        for n in fine_mics:
            self.fine_mic_ears[n] = Ear(self.pulse_server, f"mic_{n}", rate=48000)

    def start_other_clients(self, kind, names=("a", "b")):
        """Other programs' streams on the sound server, as on any desktop, on
        each instance's speaker sink and microphone: "low-latency" an idle
        voice client (a playback stream writing silence into the speaker
        sink and a recording stream on the microphone, each asking for
        10 ms), "player" a media player's stream at the server's default
        latency playing quiet noise (about -70 dBFS, 1 LSB on either side
        of ten) into the speaker sink, "none" nothing. Answers the sinks'
        latencies as the server reports them once the clients run."""
        if kind == "none":
            return self.sink_latencies()
        env = dict(os.environ, PULSE_SERVER=self.pulse_server)
        raw = ["--raw", "--format=s16le", "--rate=48000", "--channels=1"]
        for n in names:
            if kind == "low-latency":
                self._spawn(["pacat", "--playback", f"--device=speaker_{n}", "--latency-msec=10",
                             "--client-name=idle-voice-client"] + raw + ["/dev/zero"], env=env)
                self._spawn(["parec", f"--device=mic_{n}.monitor", "--latency-msec=10",
                             "--client-name=idle-voice-client"] + raw + ["/dev/null"], env=env)
            elif kind == "player":
                proc = subprocess.Popen(["pacat", "--playback", f"--device=speaker_{n}",
                                         "--client-name=media-player"] + raw, env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        preexec_fn=_end_with_parent)
                self.procs.append(proc)
                threading.Thread(target=_feed_quiet_noise, args=(proc,), daemon=True).start()
            else:
                raise ValueError(f"unknown kind of other clients: {kind}")
        time.sleep(1.0)
        return self.sink_latencies()

    def sink_latencies(self):
        """Each sink's latency as the server reports it now, in ms."""
        env = dict(os.environ, PULSE_SERVER=self.pulse_server)
        try:
            out = subprocess.run(["pactl", "list", "sinks"], env=env, capture_output=True, text=True,
                                 timeout=10).stdout
        except (OSError, subprocess.TimeoutExpired):
            return {}
        found, name = {}, None
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("Name:"):
                name = line.split(":", 1)[1].strip()
            elif line.startswith("Latency:") and name:
                parts = line.split()
                try:
                    found[name] = {"now_ms": round(int(parts[1]) / 1000, 2),
                                   "configured_ms": round(int(parts[4]) / 1000, 2)}
                except (IndexError, ValueError):
                    pass
        return found

    def audio_errors(self):
        parts = [("mouth", self.mouths), ("ear", self.ears), ("microphone ear", self.mic_ears)]
        return [f"{kind} {n}: {p.error}" for kind, d in parts for n, p in d.items() if p.error]

    def talk(self, app, hold=1.5, lead=0.3, bursts=None, signal=None):
        """Holds `app`'s talk button for `hold` seconds while its mouth plays
        the press signal (in `bursts`, or `signal`, see Mouth.press);
        answers (press, release, planned_press) on the monotonic clock."""
        x, y = app.centre(app.talk_button())
        self.xtest.move(x, y)
        planned = monotonic() + lead
        self.mouths[app.name].press(planned, planned + hold, bursts, signal)
        _sleep_until(planned)
        press = self.xtest.button(True)
        _sleep_until(planned + hold)
        release = self.xtest.button(False)
        return press, release, planned

    def turn(self, talker, listener, hold=1.5, settle=1.3):
        """One press of `talker`'s talk button, dated at `listener`'s speaker
        (see analyse_turn). The talker's microphone is dated the same way:
        where its press signal began is where the mouth really switched
        (a mouth on a loaded machine runs some milliseconds late), and the
        mouth-to-ear figure is corrected by it. "signal_switch" is where the
        press signal began at the microphone, from the press; "signal_ok"
        says whether it fell close enough to the press for the press to be
        judged:
        not after it by more than the silent guard before the switch (else
        pre-press signal would have been recorded after the press) and not
        long before it (else audio from just before the press would pass for
        press audio)."""
        press, release, planned = self.talk(talker, hold=hold)
        time.sleep(settle)  # the last of the turn reaches the listener's speaker
        return read_turn(self.ears[listener.name], self.mic_ears[talker.name], press, release, planned)


def read_turn(ear, mic_ear, press, release, planned):
    """What Desktop.turn answers, from the listener's `ear` and the talker's
    microphone's `mic_ear` over one press."""
    heard = analyse_turn(ear, press, release, planned)
    mic = analyse_turn(mic_ear, press, release, planned)
    heard["signal_switch"] = mic["heard_after"]
    heard["signal_ok"] = mic["heard_after"] is not None and -0.020 <= mic["heard_after"] <= GUARD - 0.005
    heard["mouth_to_ear"] = date_against(heard, mic)
    heard["steps"] = len(heard["edges"])
    heard["press"], heard["release"], heard["planned_press"] = press, release, planned
    return heard


def _sleep_until(t):
    while True:
        left = t - monotonic()
        if left <= 0:
            return
        time.sleep(left - 0.002 if left > 0.004 else 0)
