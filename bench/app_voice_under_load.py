#!/usr/bin/env python3
"""Measures voice between two real app instances on a busy desktop: the same
private X server and PulseAudio as bench/app_measure.py and the end-to-end
test (tests/support/appdriver), with `--load` busy processes at normal
priority ("cores": twice as many as the machine has cores) running while
the figures are taken. Run it once with --load 0 and once loaded to put the
two side by side; each figure comes with the load average it was taken at
(the machine may be shared, so "quiet" is seldom truly quiet).

    app_voice_under_load.py --build-dir BUILD [--load cores|N] [--turns 20] [--hold 2.0]
                            [--spacing 6.0] [--codecs g711,opus] [--idle-seconds 10] [--json FILE]
                            [--long-press 24 [--bursts 0.2,2.0|none]] [--other-clients none|low-latency|player]

The sound server raises its own priority as a desktop's does (RealtimeKit
gives it real time there); the harness's mouth and ears, which stand in for
the sound card, run in real time where this process may (else nice -11); with --remote-relay
the local servers do too (a relay on another machine is not slowed by this
one's load). The apps and the load run at normal priority.

Per codec, over `--turns` presses of A's talk button of `--hold` s each, the
next press `--spacing` s after the previous release (longer than the 5 s
after which an idle engine used to pause):
- press_to_first_sample_ms: from the press (the X event) to the first
  sample A's engine recorded for the turn (its "[Send] turn:" line, on the
  monotonic clock): median and largest;
- sender_lost_ms: that, where positive: the start of the turn A never sent;
- lost_ms: the turn's length less the press audio B played (both ends);
  receiver_lost_ms the part of it after A's first sample;
- largest_gap_ms: the longest silence inside what B played of a turn
  (windows of 20 ms with no sound, 5 ms apart); microphone_gap_ms the same
  at A's microphone (the harness's mouth fell behind: not the apps');
- mouth_to_ear_ms: median and largest of the per-turn medians (step edges
  heard at B against those at A's microphone);
- underruns_in_stream: B's playback ring running dry inside the turns
  ("[Playout] turn:" lines), and per turn (underruns_per_turn);
  turns_with_pre_press_audio;
- holes: inside what B played of a turn's sound, runs of exact zeros of
  1 ms or more (digital silence where an underrun was not concealed), and
  of them the steps to zero (a sample of a tenth of the sound's peak or
  more within half a millisecond of the run); microphone_holes the same
  at A's microphone (the harness's mouth fell behind), and
  holes_from_microphone B's holes that the microphone carried (one there
  a mouth-to-ear earlier, give or take 30 ms), which holes leaves out.
And idle_logged_in: A's CPU (ms/s) logged in and quiet, all threads and the
audio path's (libpulse loops "threaded-ml", the pool "ptt.pool.*", the UDP
poller), with wake-ups per second.

Long-press mode (--long-press S): `--turns` presses of S seconds each (3 by
default there), the press signal in `--bursts` (200 ms of sound every 2 s,
talk with pauses; "none": sound all through). Per turn:
- mouth_to_ear_by_second_ms: the median mouth-to-ear of the step edges
  spoken in each second of the press (seconds without sound left out), and
  first/last/climb: the first and the last such second and their difference;
- lost_ms: what the listener's span of press sound lacks against the
  talker's, beyond the change in delay between the first and last second
  (the start or the end of the turn not heard); steps_missing: step edges
  the microphone carried before the release that the listener never heard
  (sound dropped inside the turn); largest_gap_ms inside each stretch of
  sound the listener heard;
- playout_by_second: the listener's own account ("[Playout] turn:" line) of
  where the delay sat second by second (and in the first and last second):
  the playback ring's lowest and mean level before a write, the jitter
  buffer's hold, what the sound server held queued ahead of the speaker,
  the ring's underruns; shed_ms: what the listener shed to keep the delay
  (in pauses, by speeding up); device_underruns: the times its sound
  server ran dry itself (a hole after the app, which no concealment
  reaches; also per turn in the normal mode); holes and microphone_holes
  as above, each with where it fell (s after the press) and its length.

Speech (--signal speech, with --long-press): the press carries speech-like
words (speech_signal.Speech: 36 voiced words in 24 s, each with its own
pitch and two moving formants, 12 ms fades, 60-250 ms between words and
0.6-1.2 s between phrases, a -60 dBFS noise floor between them), and what
the listener's speaker played is recorded at the sink's own 48 kHz (at the
ears' 16 kHz the resampler smears a hole of a millisecond or two into
something that is no longer digital silence). What a listener hears as
damage (speech_signal.read_press; endtoend.DriverAnalysis holds each rule
to a fault put into a made-up recording of this signal). Per turn:
- holes: runs of 16 samples or more of digital silence (exact zeros, or
  nothing beyond +-1: a decoder or mixer that dithers) with sound (-40
  dBFS) in the 5 ms on each side, or reaching into where a word sounds
  loud (a hole that runs on into a pause, or out of one over a word's
  start); each with where it fell (s after the press), its length, whether
  an edge steps to zero (a click) or it was faded, whether it was all
  zeros ("exact"), how many of its sides had sound, whether it lies inside
  a word, and whether the talker's own recording had one there (the
  harness's mouth fell behind: counted apart, and the press is done again);
- words: each word's delay by cross-correlation of the listener's
  recording against the talker's (not against the plan), how well it
  matched; words_lost: words the listener did not hear (correlation under
  0.4, under a quarter of the press's usual level, or found only more than
  100 ms from the delay of the words on either side: a removed word whose
  neighbour's sound matched it late, astray_at_s);
- words_damaged: heard words a listener hears damaged, each damage in
  "damage" with where the talker said it and how long: "gap" (inside the
  word, 5 ms frames played 20 dB or more below the level the talker said
  them at: a hole, also a faded one or near-silence), "cut_start" and
  "cut_end" (the same at the word's start or end: heard shorter than
  said; a word's start heard at most 30 ms later or softer than said, as
  the talker's noise suppression and G.711's gate leave it after a pause,
  is a soft onset, listed in soft_onsets, not damage, and the pause's
  silence running into it is no hole), "unlike" (40 ms or more played at its level but matching the
  talker's sound at no delay within 12 ms of the word's, correlation
  under 0.5: noise or another pitch in its place). The word's delay at its
  start and end is set by its fades (a codec may leave the sound matching
  a pitch period off); judged only where the talker's word is within 12 dB
  of its usual level;
- delay_ms: the words' median, least and most; climb_ms: the median delay
  of the words in the last second less that of the first second's;
- the listener's "[Playout] turn:" line: the sound server running dry
  (device_underruns), the ring's underruns, prebuffer raises, what was shed.
--keep-holes DIR keeps both recordings (WAV, 48 kHz) and the figures of
every press that had a hole or lost or damaged a word. The summary per
codec: holes_per_turn, words_lost_per_turn, words_damaged_per_turn and
"heard" ("no hole, no word lost or damaged" when so).

Burst (--signal burst, normal presses): each press carries one 1 kHz burst
(0.6 s after the press, 200 ms) on the noise floor; mouth_to_ear_ms is
from its onset at the talker's microphone to its onset at the listener's
speaker (half its peak, at 48 kHz), and holes inside it are counted (as
above, with sound on both sides).

A benchmark, not a test: it judges nothing; the targets are printed beside
the figures. About 3 minutes per codec with the defaults.
"""

import json
import os
import re
import statistics
import sys
import threading
import time

import app_bench_args
from app_bench_args import vd
import speech_signal as ss
from app_measure import Meter, choose_opus, playout_lines, playout_lines_of, thread_cpu

SEND_FIRST = re.compile(r"first sample ([-\d.]+) ms after the press, at ([\d.]+) s")
AUDIO_THREADS = ("threaded-ml", "ptt.pool.", "ptt.udp-poller")

TARGETS = {"press_to_first_sample_median_ms": 50, "press_to_first_sample_max_ms": 100, "lost_max_ms": 100,
           "largest_gap_max_ms": 40, "mouth_to_ear_median_ms": {"g711": 100, "opus": 125},
           "idle_audio_path_ms_per_s": 20, "long_press_climb_max_ms": 30, "holes_per_turn_max": 0,
           "burst_mouth_to_ear_ms": {"g711": 70, "opus": 100}, "words_lost_per_turn_max": 0,
           "words_damaged_per_turn_max": 0,
           "loaded_soft_holes_per_turn_max": 1}
FINE_RATE = 48000
# A hole: this many exact zeros in a row inside a stretch of sound (1 ms at
# the harness's rate; a tone never holds two), with sound (SOUND_SHARE of its
# peak or more) before and after it; a step to zero: a sample of STEP_SHARE
# of the sound's peak or more within STEP_REACH samples of it.
HOLE_SAMPLES = 16
STEP_SHARE = 0.1
SOUND_SHARE = 0.01
STEP_REACH = 8
BY_SECOND = re.compile(r"by second \(ring min/mean/held/device ms/underruns\)((?: -?\d+(?:/-?\d+){4})+)")
SHED = re.compile(r"shed ([\d.]+) ms in pauses/([\d.]+) ms sped up")
DEVICE_UNDERRUNS = re.compile(r"device underruns (\d+)")
PLAYOUT_SECOND = ("ring_min_ms", "ring_mean_ms", "held_ms", "device_ms", "underruns")


def load_average():
    return round(os.getloadavg()[0], 1)


def raise_harness_threads(desk):
    """The mouths and ears stand in for sound cards, which no busy process
    delays: a starved one would make gaps of its own. Each thread by its
    id gets real time where this process may (else nice -11); nothing else
    is raised. Answers how many threads got which."""
    raised = {"real_time": 0, "nice": 0}
    for part in (list(desk.mouths.values()) + list(desk.ears.values()) + list(desk.mic_ears.values())
                 + list(desk.fine_ears.values()) + list(desk.fine_mic_ears.values())):
        tid = getattr(part.thread, "native_id", None)
        if tid is None:
            continue
        try:
            os.sched_setscheduler(tid, os.SCHED_RR, os.sched_param(5))
            raised["real_time"] += 1
            continue
        except (OSError, AttributeError):
            pass
        try:
            os.setpriority(os.PRIO_PROCESS, tid, -11)
            raised["nice"] += 1
        except OSError:
            pass
    return raised


def raise_process(pid):
    """Every thread of process `pid` to nice -11; answers how many."""
    raised = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            os.setpriority(os.PRIO_PROCESS, int(tid), -11)
            raised += 1
        except (OSError, ValueError):
            pass
    return raised


def send_lines(app):
    return [line for line in app.log().splitlines() if "[Send] turn:" in line]


def wait_for(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


def played(ear, press, release):
    """What `ear` played of the press signal around one turn: its length
    (first to last press-labelled window) and the longest silence inside
    it, in ms."""
    samples, first = ear.between(press - 0.5, release + 1.2)
    labels = vd.classify(samples, first)
    npost = len(vd.POST_FREQS)
    post = [i for i, (_, _, lab) in enumerate(labels) if lab is not None and lab < npost]
    if not post:
        return 0.0, None
    length = labels[post[-1]][0] - labels[post[0]][0] + vd.WINDOW / vd.RATE
    return 1000.0 * length, longest_silence_ms(labels[post[0]:post[-1] + 1])


def longest_silence_ms(labels):
    """The longest run of silent windows (20 ms windows 5 ms apart) among
    `labels` (vd.classify's), as the silence it spans, in ms."""
    longest, run = 0, 0
    for _, rms, _ in labels:
        run = run + 1 if rms <= 0.002 else 0
        longest = max(longest, run)
    hop_ms = 1000.0 * vd.HOP / vd.RATE
    return (longest - 1) * hop_ms + 1000.0 * vd.WINDOW / vd.RATE if longest else 0.0


def holes_in(ear, stretch_list, press):
    """The runs of exact zeros of HOLE_SAMPLES or more inside each stretch
    of sound `ear` heard (press_labels' windows split by stretches()): each
    as {"at_s": after the press, "ms": its length, "step": whether a sample
    of STEP_SHARE of the stretch's peak or more lies within STEP_REACH of
    it}. A run with no sample of SOUND_SHARE of the peak before it, or none
    after it, in the stretch is the silence before the stretch's first
    sound or after its last (a stray sample of a bit or two in front), not
    a hole inside the sound."""
    out = []
    for stretch in stretch_list:
        t0 = stretch[0][0] - vd.WINDOW / vd.RATE / 2
        t1 = stretch[-1][0] + vd.WINDOW / vd.RATE / 2
        samples, first = ear.between(t0, t1)
        if not samples:
            continue
        peak = max(abs(v) for v in samples)
        sound = SOUND_SHARE * peak
        # Where the sound begins and ends: a run of zeros outside them is the
        # silence around the stretch's sound.
        first_sound = next((k for k, v in enumerate(samples) if abs(v) >= sound), len(samples))
        last_sound = next((k for k in range(len(samples) - 1, -1, -1) if abs(samples[k]) >= sound), -1)
        i, n = 0, len(samples)
        while i < n:
            if samples[i] != 0:
                i += 1
                continue
            j = i
            while j < n and samples[j] == 0:
                j += 1
            if j - i >= HOLE_SAMPLES and first_sound < i and j <= last_sound:
                edge = [abs(v) for v in samples[max(0, i - STEP_REACH):i]] + [abs(v) for v in samples[j:j + STEP_REACH]]
                out.append({"at_s": round(first + i / vd.RATE - press, 3), "ms": round(1000.0 * (j - i) / vd.RATE, 1),
                            "step": max(edge) >= STEP_SHARE * peak})
            i = j
    return out


def mark_microphone_holes(holes, mic_holes, delay_at):
    """Marks each of the listener's `holes` that the talker's microphone
    carried (a hole there `delay_at(t)` s earlier, give or take 30 ms: the
    harness's mouth fell behind, not the apps), as "microphone": true;
    answers the listener's own: those the microphone did not carry."""
    own = []
    for h in holes:
        d = delay_at(h["at_s"])
        h["microphone"] = False
        if d is not None:
            t0, t1 = h["at_s"] - d - 0.03, h["at_s"] + h["ms"] / 1000.0 - d + 0.03
            h["microphone"] = any(m["at_s"] <= t1 and m["at_s"] + m["ms"] / 1000.0 >= t0 for m in mic_holes)
        if not h["microphone"]:
            own.append(h)
    return own


def first_sample_ms(talker, sent_before, press):
    """When the talker's turn sent its first sample, in ms after the press
    (its "[Send] turn:" line after the first `sent_before`); None without one."""
    line = wait_for(lambda: (send_lines(talker)[sent_before:] or [None])[0], 5.0)
    m = SEND_FIRST.search(line) if line else None
    return 1000.0 * (float(m[2]) - press) if m else None


def one_turn(desk, talker, listener, hold):
    sent_before = len(send_lines(talker))
    heard_before = len(turn_lines(listener))
    press, release, planned = desk.talk(talker, hold=hold)
    time.sleep(1.3)  # the end of the turn reaches the listener's speaker
    heard = vd.analyse_turn(desk.ears[listener.name], press, release, planned)
    mic = vd.analyse_turn(desk.mic_ears[talker.name], press, release, planned)
    signal_ok = mic["heard_after"] is not None and -0.020 <= mic["heard_after"] <= vd.GUARD - 0.005
    length_ms, gap_ms = played(desk.ears[listener.name], press, release)
    # The same at the talker's microphone: a gap there is the harness's
    # mouth falling behind, not the apps'.
    _, mic_gap_ms = played(desk.mic_ears[talker.name], press, release)
    first_ms = first_sample_ms(talker, sent_before, press)
    turn_ms = 1000.0 * (release - press)
    lost = max(0.0, turn_ms - length_ms)
    sender_lost = max(0.0, first_ms) if first_ms is not None else None
    ear_labels = press_labels(desk.ears[listener.name], press - 0.5, release + 1.2)
    mic_labels = press_labels(desk.mic_ears[talker.name], press - 0.5, release + 0.5)
    playout = wait_for(lambda: (turn_lines(listener)[heard_before:] or [None])[0], 5.0)
    found = playout_lines_of(playout) if playout else []
    m2e = vd.date_against(heard, mic)
    holes = holes_in(desk.ears[listener.name], stretches(ear_labels), press)
    mic_holes = holes_in(desk.mic_ears[talker.name], stretches(mic_labels), press)

    mark_microphone_holes(holes, mic_holes, lambda t: m2e)
    return {"signal_ok": signal_ok, "press_to_first_sample_ms": first_ms, "turn_ms": turn_ms,
            "holes": holes, "microphone_holes": mic_holes,
            "underruns": [found[0]["underruns"], found[0]["in_stream"]] if found else None,
            "device_underruns": device_underruns(playout),
            "played_ms": length_ms, "lost_ms": lost, "sender_lost_ms": sender_lost,
            "receiver_lost_ms": None if sender_lost is None else max(0.0, lost - sender_lost),
            "largest_gap_ms": gap_ms, "microphone_gap_ms": mic_gap_ms, "mouth_to_ear_ms": None if vd.date_against(heard, mic) is None
            else 1000.0 * vd.date_against(heard, mic), "pre_press_ms": 1000.0 * heard["pre_press"],
            "release": release}


def press_labels(ear, t0, t1):
    """Centres of the windows `ear` heard from t0 to t1 that carry the press
    signal."""
    samples, first = ear.between(t0, t1)
    npost = len(vd.POST_FREQS)
    return [(t, rms) for t, rms, lab in vd.classify(samples, first) if lab is not None and lab < npost]


def stretches(labels, pause=0.5):
    """The labelled windows split where none came for `pause` s: the
    stretches of sound (a burst each, or the whole press)."""
    out = []
    for t, rms in labels:
        if out and t - out[-1][-1][0] < pause:
            out[-1].append((t, rms))
        else:
            out.append([(t, rms)])
    return out


def largest_gap_ms(ear, stretch):
    """The longest silence inside one stretch of heard sound (20 ms windows
    5 ms apart without sound), in ms."""
    samples, first = ear.between(stretch[0][0] - 0.02, stretch[-1][0] + 0.02)
    return longest_silence_ms([x for x in vd.classify(samples, first) if stretch[0][0] <= x[0] <= stretch[-1][0]])


def edge_delays(heard, mic):
    """Each step edge the listener heard, matched to the microphone's edge of
    the same step whose delay is nearest the delay of the edge before it (the
    first: the delay between the two onsets): (microphone time, delay s).
    And the microphone's edges no heard edge matched."""
    if heard["heard_after"] is None or mic["heard_after"] is None:
        return [], list(mic.get("edges", []))
    last = heard["heard_after"] - mic["heard_after"]
    matched, used = [], set()
    for t, k in sorted(heard.get("edges", [])):
        cands = [(t - tm, tm) for tm, km in mic["edges"] if km == k and t - tm >= -0.020]
        if not cands:
            continue
        d, tm = min(cands, key=lambda c: abs(c[0] - last))
        last = d
        matched.append((tm, d))
        used.add(tm)
    return matched, [(tm, km) for tm, km in mic["edges"] if tm not in used]


def turn_lines(app):
    return [line for line in app.log().splitlines() if "[Playout] turn:" in line]


def long_turn(desk, talker, listener, hold, bursts):
    sent_before = len(send_lines(talker))
    heard_before = len(turn_lines(listener))
    press, release, planned = desk.talk(talker, hold=hold, bursts=bursts)
    time.sleep(1.3)
    heard = vd.analyse_turn(desk.ears[listener.name], press, release, planned)
    mic = vd.analyse_turn(desk.mic_ears[talker.name], press, release, planned)
    signal_ok = mic["heard_after"] is not None and -0.020 <= mic["heard_after"] <= vd.GUARD - 0.005
    matched, unmatched = edge_delays(heard, mic)
    by_second = {}
    for tm, d in matched:
        by_second.setdefault(int(tm - press), []).append(d)
    series = {sec: 1000.0 * statistics.median(ds) for sec, ds in sorted(by_second.items())}
    first = series[min(series)] if series else None
    last = series[max(series)] if series else None
    # Sound heard against sound spoken (until the release: the microphone's
    # signal goes on a little after it, which was never sent).
    ear_labels = press_labels(desk.ears[listener.name], press - 0.5, release + 1.2)
    mic_labels = [x for x in press_labels(desk.mic_ears[talker.name], press - 0.5, release + 0.5)
                  if x[0] <= release]
    lost = None
    if ear_labels and mic_labels and first is not None:
        expected = (mic_labels[-1][0] - mic_labels[0][0]) + (last - first) / 1000.0
        lost = max(0.0, 1000.0 * (expected - (ear_labels[-1][0] - ear_labels[0][0])))
    gaps = [largest_gap_ms(desk.ears[listener.name], st) for st in stretches(ear_labels)]
    holes = holes_in(desk.ears[listener.name], stretches(ear_labels), press)
    mic_holes = holes_in(desk.mic_ears[talker.name], stretches(mic_labels), press)

    def delay_at(t):
        """The delay of the second nearest `t` s after the press (s)."""
        if not series:
            return None
        return series[min(series, key=lambda sec: abs(sec + 0.5 - t))] / 1000.0

    mark_microphone_holes(holes, mic_holes, delay_at)
    mic_gaps = [largest_gap_ms(desk.mic_ears[talker.name], st) for st in stretches(mic_labels)]
    first_ms = first_sample_ms(talker, sent_before, press)
    missing = [tm for tm, _ in unmatched if press + 0.1 < tm < release - 0.1]
    playout = wait_for(lambda: (turn_lines(listener)[heard_before:] or [None])[0], 5.0)
    return {"signal_ok": signal_ok, "playout_line": playout, "release": release, "press_to_first_sample_ms": first_ms,
            "mouth_to_ear_by_second_ms": {str(k): round(v) for k, v in series.items()},
            "mouth_to_ear_first_ms": None if first is None else round(first),
            "mouth_to_ear_last_ms": None if last is None else round(last),
            "climb_ms": None if first is None else round(last - first),
            "lost_ms": None if lost is None else round(lost), "steps_missing": len(missing),
            "steps_heard": len(matched),
            "largest_gap_ms": round(max(gaps)) if gaps else None,
            "microphone_gap_ms": round(max(mic_gaps)) if mic_gaps else None,
            "holes": holes, "microphone_holes": mic_holes}


def speech_turn(desk, talker, listener, hold, speech, keep=None):
    """One long press carrying `speech`, read at the sinks' own rate (see
    the docstring's Speech)."""
    heard_before = len(turn_lines(listener))
    press, release, planned = desk.talk(talker, hold=hold, signal=speech)
    time.sleep(1.3)
    ear, mic = desk.fine_ears[listener.name], desk.fine_mic_ears[talker.name]
    heard, heard_first = ear.between(planned - 0.5, release + 1.2)
    said, said_first = mic.between(planned - 0.5, release + 0.5)
    reading = ss.read_press(said, heard, FINE_RATE, speech.words, said_first, heard_first, planned)
    words, holes, mic_holes = reading["words"], reading["holes"], reading["microphone_holes"]
    found = [w for w in words if not w["lost"]]
    delays = sorted(w["delay_ms"] for w in found)
    first, last, climb = ss.climb_ms(words)
    playout = wait_for(lambda: (turn_lines(listener)[heard_before:] or [None])[0], 5.0)
    p, secs = playout_of(playout)
    out = {"signal_ok": True, "release": release, "load_average": load_average(),
           "words": len(words), "words_lost": reading["words_lost"], "words_damaged": reading["words_damaged"],
           "words_cut_by_microphone": reading["words_cut_by_microphone"],
           "lost_at_s": [w["at_s"] for w in words if w["lost"]],
           "astray_at_s": [w["at_s"] for w in words if w["astray"]],
           "damage": [dict(d, microphone=w["microphone"]) for w in words if not w["lost"] for d in w["damage"]],
           "soft_onsets": reading["soft_onsets"],
           "delay_ms": [round(delays[len(delays) // 2], 1), delays[0], delays[-1]] if delays else None,
           "delay_first_ms": first, "delay_last_ms": last, "climb_ms": climb,
           "correlation_least": min((w["correlation"] for w in found), default=None),
           "holes": holes, "microphone_holes": mic_holes,
           "device_underruns": device_underruns(playout), "playout_line": playout}
    if p:
        out["underruns"] = [p["underruns"], p["in_stream"]]
        out["prebuffer_raises"] = p["raises"]
        out["prebuffer_ms"] = p["prebuffer_ms"]
        out["jitter_target_ms"] = p["jitter_ms"]
        shed = SHED.search(playout)
        if shed:
            out["shed_ms"] = [float(shed[1]), float(shed[2])]
    if secs:
        out["playout_by_second"] = secs
    out["by_word"] = [[w["at_s"], w["delay_ms"], w["correlation"], w["level"]] for w in words]
    if keep and (any(not h["microphone"] for h in holes) or out["words_lost"] or out["words_damaged"]):
        keep_press(keep, heard, said, out)
    ear.forget_before(planned - 1.0)
    mic.forget_before(planned - 1.0)
    return out


def keep_press(keep, heard, said, figures):
    """Both recordings of a press (WAV at the sinks' rate, each from half a
    second before the press) and its figures, in folder keep["dir"], named
    by keep["name"]."""
    os.makedirs(keep["dir"], exist_ok=True)
    base = os.path.join(keep["dir"], keep["name"])
    ss.write_wav(base + "-listener.wav", heard, FINE_RATE)
    ss.write_wav(base + "-talker.wav", said, FINE_RATE)
    with open(base + ".json", "w") as f:
        json.dump(figures, f, indent=1, ensure_ascii=False)
    figures["kept"] = base


def burst_turn(desk, talker, listener, hold, burst, keep=None):
    """One press carrying one burst: its mouth-to-ear from onset to onset,
    and the holes inside it at the listener."""
    heard_before = len(turn_lines(listener))
    press, release, planned = desk.talk(talker, hold=hold, signal=burst)
    time.sleep(1.3)
    ear, mic = desk.fine_ears[listener.name], desk.fine_mic_ears[talker.name]
    at = planned + burst.at
    said, said_first = mic.between(at - 0.1, at + burst.length + 0.1)
    heard, heard_first = ear.between(at - 0.1, at + 1.0)
    t_said = ss.onset(said, FINE_RATE, said_first, at - 0.05, at + 0.1)
    t_heard = None if t_said is None else ss.onset(heard, FINE_RATE, heard_first, t_said, t_said + 0.6)
    m2e = None if t_heard is None else 1000.0 * (t_heard - t_said)
    holes = [] if t_heard is None else ss.holes(heard, FINE_RATE, heard_first,
                                                within=(t_heard, t_heard + burst.length - 0.004))
    mic_holes = [] if t_said is None else ss.holes(said, FINE_RATE, said_first,
                                                   within=(t_said, t_said + burst.length - 0.004))
    for h in holes + mic_holes:
        h["at_s"] = round(h["at_s"] - planned, 3)
    playout = wait_for(lambda: (turn_lines(listener)[heard_before:] or [None])[0], 5.0)
    out = {"signal_ok": t_said is not None and not mic_holes, "release": release, "load_average": load_average(),
           "mouth_to_ear_ms": None if m2e is None else round(m2e, 1), "holes": holes,
           "microphone_holes": mic_holes, "device_underruns": device_underruns(playout)}
    if keep and (holes or m2e is None):
        keep_press(keep, heard, said, out)
    ear.forget_before(planned - 1.0)
    mic.forget_before(planned - 1.0)
    return out


def summarise_speech(results, codec, loaded):
    def own(r):
        return [h for h in r["holes"] if not h["microphone"]]

    t = TARGETS
    climbs = [r["climb_ms"] for r in results if r["climb_ms"] is not None]
    out = {"turns": len(results),
           "holes_per_turn": [len(own(r)) for r in results],
           "steps_to_zero_per_turn": [sum(h["step"] for h in own(r)) for r in results],
           "holes_in_words_per_turn": [sum(h["in_word"] for h in own(r)) for r in results],
           "holes_ms": [[h["ms"] for h in own(r)] for r in results],
           "microphone_holes_per_turn": [len(r["microphone_holes"]) for r in results],
           "words_lost_per_turn": [r["words_lost"] for r in results],
           "words_damaged_per_turn": [r["words_damaged"] for r in results],
           "damage": [[i, d] for i, r in enumerate(results) for d in r["damage"] if not d["microphone"]],
           "delay_median_ms": [r["delay_ms"][0] if r["delay_ms"] else None for r in results],
           "climb_ms": [r["climb_ms"] for r in results],
           "device_underruns_per_turn": [r["device_underruns"] for r in results],
           "ring_underruns_in_stream_per_turn": [r.get("underruns", [None, None])[1] for r in results],
           "prebuffer_raises_per_turn": [r.get("prebuffer_raises") for r in results],
           "load_average_per_turn": [r["load_average"] for r in results],
           "kept": [r["kept"] for r in results if "kept" in r],
           "each": [{k: v for k, v in r.items() if k not in ("playout_line", "release", "signal_ok")}
                    for r in results]}
    steps = max(out["steps_to_zero_per_turn"], default=0)
    holes = max(out["holes_per_turn"], default=0)
    counts = [(sum(out[k]), what) for k, what in (("holes_per_turn", "holes"), ("words_lost_per_turn", "words lost"),
                                                  ("words_damaged_per_turn", "words damaged"))]
    out["heard"] = ("no hole, no word lost or damaged" if not any(n for n, _ in counts)
                    else ", ".join(f"{what}: {n}" for n, what in counts if n))
    out["targets_met"] = {
        "climb": bool(climbs) and max(abs(c) for c in climbs) <= t["long_press_climb_max_ms"],
        "words": bool(results) and max(out["words_lost_per_turn"]) <= t["words_lost_per_turn_max"]
        and max(out["words_damaged_per_turn"]) <= t["words_damaged_per_turn_max"],
        "holes": bool(results) and (steps == 0 and holes <= t["loaded_soft_holes_per_turn_max"] if loaded
                                    else holes <= t["holes_per_turn_max"])}
    return out


def summarise_burst(results, codec):
    m = sorted(r["mouth_to_ear_ms"] for r in results if r["mouth_to_ear_ms"] is not None)
    out = {"turns": len(results),
           "mouth_to_ear_ms": [round(statistics.median(m), 1), m[0], m[-1]] if m else None,
           "each_mouth_to_ear_ms": [r["mouth_to_ear_ms"] for r in results],
           "holes_per_turn": [len(r["holes"]) for r in results],
           "holes": [[i, h] for i, r in enumerate(results) for h in r["holes"]],
           "device_underruns_per_turn": [r["device_underruns"] for r in results],
           "load_average_per_turn": [r["load_average"] for r in results],
           "kept": [r["kept"] for r in results if "kept" in r]}
    out["targets_met"] = {"mouth_to_ear": bool(m) and statistics.median(m) <= TARGETS["burst_mouth_to_ear_ms"][codec],
                          "holes": not any(out["holes_per_turn"])}
    return out


def device_underruns(line):
    """The times the listener's sound server ran dry itself during the turn
    (its "[Playout] turn:" line): holes after the app, which it cannot
    conceal; None without a line."""
    m = DEVICE_UNDERRUNS.search(line) if line else None
    return int(m[1]) if m else None


def playout_of(line):
    """A listener's "[Playout] turn:" line: its figures and, second by
    second, [ring min, ring mean, held, device (ms), underruns]."""
    if not line:
        return None, []
    found = playout_lines_of(line)
    m = BY_SECOND.search(line)
    return (found[0] if found else None), ([[int(v) for v in item.split("/")] for item in m[1].split()] if m else [])


def summarise_long(results, codec):
    def values(key):
        return [r[key] for r in results if r.get(key) is not None]

    each = []
    for r in results:
        row = {k: r[k] for k in ("mouth_to_ear_first_ms", "mouth_to_ear_last_ms", "climb_ms", "lost_ms",
                                 "largest_gap_ms", "steps_missing", "steps_heard", "microphone_gap_ms",
                                 "press_to_first_sample_ms", "holes", "microphone_holes")}
        row["mouth_to_ear_by_second_ms"] = r["mouth_to_ear_by_second_ms"]
        p, secs = playout_of(r["playout_line"])
        if secs:
            row["playout_by_second"] = secs
            row["playout_first_second"] = dict(zip(PLAYOUT_SECOND, secs[0]))
            row["playout_last_second"] = dict(zip(PLAYOUT_SECOND, secs[-1]))
        if p:
            row["underruns"] = [p["underruns"], p["in_stream"]]
            row["prebuffer_raises"] = p["raises"]
            row["prebuffer_ms"] = p["prebuffer_ms"]
            shed = SHED.search(r["playout_line"])
            if shed:
                row["shed_ms"] = [float(shed[1]), float(shed[2])]
            row["device_underruns"] = device_underruns(r["playout_line"])
            row["jitter_target_ms"] = p["jitter_ms"]
        each.append(row)
    climbs = values("climb_ms")
    out = {"turns": len(results), "climb_ms": [min(climbs), max(climbs)] if climbs else None,
           "lost_max_ms": max(values("lost_ms")) if values("lost_ms") else None,
           "largest_gap_max_ms": max(values("largest_gap_ms")) if values("largest_gap_ms") else None,
           "steps_missing": sum(values("steps_missing")),
           "holes_per_turn": [sum(not h["microphone"] for h in r["holes"]) for r in results],
           "steps_to_zero_per_turn": [sum(h["step"] and not h["microphone"] for h in r["holes"]) for r in results],
           "holes_from_microphone_per_turn": [sum(h["microphone"] for h in r["holes"]) for r in results],
           "microphone_holes_per_turn": [len(r["microphone_holes"]) for r in results],
           "underruns_in_stream_per_turn": [row["underruns"][1] for row in each if "underruns" in row],
           "device_underruns_per_turn": [row.get("device_underruns") for row in each],
           "each": each}
    t = TARGETS
    out["targets_met"] = {
        "climb": bool(climbs) and max(abs(c) for c in climbs) <= t["long_press_climb_max_ms"],
        "lost": out["lost_max_ms"] is not None and out["lost_max_ms"] <= t["lost_max_ms"],
        "gaps": out["largest_gap_max_ms"] is not None and out["largest_gap_max_ms"] <= t["largest_gap_max_ms"],
        "holes": bool(results) and max(out["holes_per_turn"]) <= t["holes_per_turn_max"]}
    return out


def summarise(results, playout, codec):
    def values(key):
        return [r[key] for r in results if r[key] is not None]

    def med_max(key):
        v = values(key)
        return [round(statistics.median(v)), round(max(v))] if v else None

    out = {"turns": len(results),
           "press_to_first_sample_ms": med_max("press_to_first_sample_ms"),
           "sender_lost_ms_max": round(max(values("sender_lost_ms")), 1) if values("sender_lost_ms") else None,
           "lost_ms": med_max("lost_ms"),
           "receiver_lost_ms_max": round(max(values("receiver_lost_ms")), 1) if values("receiver_lost_ms") else None,
           "largest_gap_ms": med_max("largest_gap_ms"),
           "microphone_gap_ms": med_max("microphone_gap_ms"),
           "mouth_to_ear_ms": med_max("mouth_to_ear_ms"),
           "underruns_in_stream": sum(p["in_stream"] for p in playout),
           "underruns_per_turn": [r["underruns"] for r in results],
           "device_underruns_per_turn": [r["device_underruns"] for r in results],
           "holes_per_turn": [sum(not h["microphone"] for h in r["holes"]) for r in results],
           "steps_to_zero_per_turn": [sum(h["step"] and not h["microphone"] for h in r["holes"]) for r in results],
           "holes_from_microphone_per_turn": [sum(h["microphone"] for h in r["holes"]) for r in results],
           "microphone_holes_per_turn": [len(r["microphone_holes"]) for r in results],
           "holes": [[i, h] for i, r in enumerate(results) for h in r["holes"] if not h["microphone"]],
           "turns_with_pre_press_audio": sum(1 for r in results if r["pre_press_ms"] > 0),
           "each": [[None if r[k] is None else round(r[k]) for k in
                     ("press_to_first_sample_ms", "lost_ms", "largest_gap_ms", "mouth_to_ear_ms",
                      "microphone_gap_ms")]
                    for r in results]}
    t = TARGETS
    first, lost, gap, m2e = out["press_to_first_sample_ms"], out["lost_ms"], out["largest_gap_ms"], out["mouth_to_ear_ms"]
    out["targets_met"] = {
        "press_to_first_sample": bool(first) and first[0] <= t["press_to_first_sample_median_ms"]
        and first[1] <= t["press_to_first_sample_max_ms"],
        "lost": bool(lost) and lost[1] <= t["lost_max_ms"],
        "gaps": bool(gap) and gap[1] <= t["largest_gap_max_ms"],
        "mouth_to_ear": bool(m2e) and m2e[0] <= t["mouth_to_ear_median_ms"][codec],
        "holes": bool(results) and max(out["holes_per_turn"]) <= t["holes_per_turn_max"]}
    return out


def idle_cost(app, seconds):
    before = thread_cpu(app.pid)
    m = Meter([app])
    time.sleep(seconds)
    whole = m.read()[app.name]
    now = thread_cpu(app.pid)
    dt = seconds
    audio_cpu = sum(cpu - before.get(name, (0.0, 0))[0] for name, (cpu, _) in now.items()
                    if name.startswith(AUDIO_THREADS))
    audio_wake = sum(n - before.get(name, (0.0, 0))[1] for name, (_, n) in now.items()
                     if name.startswith(AUDIO_THREADS))
    return {"audio_path_ms_per_s": round(1000 * audio_cpu / dt, 1),
            "audio_path_wakeups_per_s": round(audio_wake / dt, 1), "app": whole}


def main():
    parser = app_bench_args.parser(idle_seconds=10.0)
    parser.add_argument("--load", type=app_bench_args.load_count, default=0,
                        help='busy processes at normal priority while measuring ("cores": twice the cores)')
    parser.add_argument("--turns", type=int, default=None, help="presses per codec (20; 3 with --long-press)")
    parser.add_argument("--long-press", type=float, default=0.0,
                        help="long-press mode: presses of this many seconds, mouth-to-ear second by second")
    parser.add_argument("--bursts", default="0.2,2.0",
                        help='long presses: "ON,PERIOD" s of sound in every period, or "none" (sound all through)')
    parser.add_argument("--signal", choices=("steps", "speech", "burst"), default="steps",
                        help="the press signal: stepped tones (the default), speech-like words (long presses), "
                             "or one 1 kHz burst per press (normal presses)")
    parser.add_argument("--burst-at", type=float, default=0.6,
                        help="--signal burst: where the burst begins, s after the press (0.05: the turn's first sound)")
    parser.add_argument("--keep-holes", help="keep the recordings of every press with a hole or a lost word here")
    parser.add_argument("--hold", type=float, default=2.0)
    parser.add_argument("--spacing", type=float, default=6.0)
    parser.add_argument("--codecs", default="g711,opus")
    parser.add_argument("--remote-relay", action="store_true",
                        help="the local voice and platform servers at nice -11: a relay elsewhere, not loaded by "
                             "this machine's busy processes")
    parser.add_argument("--other-clients", choices=("none", "low-latency", "player"), default="none",
                        help="other programs' streams on both instances' sinks: an idle voice client at 10 ms "
                             "latency (a playback and a recording stream), or a player's stream at the default "
                             "latency playing quiet noise")
    parser.add_argument("--keep", action="store_true")
    args, settings = app_bench_args.parse(parser, "app_voice_under_load")
    codecs = [c for c in args.codecs.split(",") if c]
    long_press = args.long_press > 0
    if args.turns is None:
        args.turns = 3 if long_press else 20
    bursts = None if args.bursts == "none" else tuple(float(v) for v in args.bursts.split(","))
    if args.signal == "speech" and not long_press:
        parser.error("--signal speech needs --long-press")
    if args.signal == "burst" and long_press:
        parser.error("--signal burst is for normal presses")
    fine = args.signal != "steps"

    out = {"load_processes": args.load, "cores": os.cpu_count()}
    if long_press:
        out["long_press"] = {"seconds": args.long_press, "bursts": bursts}
    out["signal"] = args.signal

    def say(key, value):
        out[key] = value
        print(f"{key}: {json.dumps(value, ensure_ascii=False)}", flush=True)

    speech = ss.Speech(args.long_press, vd.RATE) if args.signal == "speech" else None
    burst = ss.Burst(args.hold, vd.RATE, at=args.burst_at) if args.signal == "burst" else None
    with vd.Desktop(args.build_dir, keep=args.keep) as desk:
        desk.start_x()
        desk.start_pulse(desktop_priority=True)
        desk.open_audio(fine_speakers=("b",) if fine else (), fine_mics=("a",) if fine else ())
        say("harness_threads_raised", raise_harness_threads(desk))
        say("other_clients", {"kind": args.other_clients,
                              "sink_latencies": desk.start_other_clients(args.other_clients)})
        servers = desk.start_servers()
        if args.remote_relay:
            relay = [p for p in desk.procs if p.args and str(p.args[0]).endswith("veltrano_local_servers")]
            say("relay_threads_raised", sum(raise_process(p.pid) for p in relay))
        # The turns' "[Send] turn:" and "[Playout] turn:" lines are debug lines.
        debug = {"VELTRANO_LOG": "debug"}
        a = desk.start_app("a", position=(0, 0), settings=settings, extra_env=debug)
        b = desk.start_app("b", position=(420, 0), settings=settings, extra_env=debug)
        a.wait_item("loginButton")
        b.wait_item("loginButton")
        a.login("demo1", servers["password"])
        b.login("demo2", servers["password"])
        time.sleep(2)
        say("thread_priority_log", [line.split("] ", 1)[-1] for line in a.log().splitlines()
                                    if "[com.morvane.veltrano.native:ThreadPriority]" in line])
        with app_bench_args.Load(args.load):
            # The load average (over a minute) catches up with the load.
            time.sleep(30 if args.load else 0)
            say("load_average_at_start", load_average())
            # Quiet for longer than the engine's idle pause before the idle
            # figure: what a logged-in user leaves running.
            time.sleep(7)
            idle = idle_cost(a, args.idle_seconds)
            idle["load_average"] = load_average()
            say("idle_logged_in", idle)
            for codec in codecs:
                if codec == "opus":
                    for app in (a, b):
                        choose_opus(app)
                seen = len(playout_lines(b))
                results, tries = [], 0
                load_before = load_average()
                while len(results) < args.turns and tries < 2 * args.turns:
                    tries += 1
                    keep = {"dir": args.keep_holes, "name": f"{codec}-{tries}"} if args.keep_holes else None
                    if args.signal == "speech":
                        r = speech_turn(desk, a, b, args.long_press, speech, keep)
                    elif args.signal == "burst":
                        r = burst_turn(desk, a, b, args.hold, burst, keep)
                    elif long_press:
                        r = long_turn(desk, a, b, args.long_press, bursts)
                    else:
                        r = one_turn(desk, a, b, args.hold)
                    if r["signal_ok"]:  # the mouth's own signal slipped: pressed again
                        results.append(r)
                    elif fine:
                        print(f"{codec}: press {tries} not judged, the talker's microphone had holes: "
                              f"{r['microphone_holes']}", flush=True)
                    wait = r["release"] + args.spacing - vd.monotonic()
                    if wait > 0:
                        time.sleep(wait)
                time.sleep(1.0)
                if args.signal == "speech":
                    summary = summarise_speech(results, codec, args.load > 0)
                elif args.signal == "burst":
                    summary = summarise_burst(results, codec)
                elif long_press:
                    summary = summarise_long(results, codec)
                else:
                    summary = summarise(results, playout_lines(b)[seen:], codec)
                summary["load_average"] = [load_before, load_average()]
                say(codec, summary)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(out, f, indent=1, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
