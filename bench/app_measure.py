#!/usr/bin/env python3
"""Measures the real app as a desktop user runs it: two instances on a private
X server and PulseAudio against the local servers, driven with X input (the
same desktop as the end-to-end test, tests/support/appdriver).

    app_measure.py --build-dir BUILD [--style radio|classic] [--codec g711|opus] [--idle-seconds 10]
                   [--age-minutes 10] [--load cores|N] [--json FILE]

With --load, that many busy processes run at normal priority throughout
(bench/app_voice_under_load.py measures the turns on a busy desktop).

Reports, for instance A unless said otherwise:
- CPU (ms of CPU per second) idle on the login screen, idle logged in,
  talking (A) and receiving (B) during one long press, split by thread name
  (the Qt main thread is "veltrano", Qt's pool "Thread (pooled)", libpulse's
  loops "threaded-ml") with each thread's wake-ups per second, and the
  frames drawn per second in each (the render loop's timing lines in the
  app's log);
- resident memory after start, after the login, and of B after 100 received
  turns; the Live Activity card processes' (the app's glintcard children);
- the app's threads;
- app-to-app mouth-to-ear A -> B: the median of 10 turns just after start,
  and with --age-minutes again once A has run that long; with each turn's
  playout at B (playout_per_turn: ring underruns, of them inside the stream,
  prebuffer raises, prebuffer ms, jitter target ms, packets the drain timer
  released, mean jitter hold ms, mean hop to the ring ms, mean ring level
  before a write ms), and A's own account of where the turns' audio waited
  on the sending side (its "[Send] turn:" log lines).

A benchmark, not a test: it judges nothing and takes a few minutes.
"""

import json
import os
import re
import statistics
import sys
import time

import app_bench_args
from app_bench_args import vd


def frames(app):
    return sum(1 for line in app.log().splitlines() if "frame rendered" in line.lower())


def thread_cpu(pid):
    """CPU seconds and wake-ups (voluntary context switches) so far per
    thread name (threads of one name summed). CPU comes from schedstat, in
    nanoseconds: stat's clock ticks are too coarse for a few ms a second."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(f"{base}/comm") as f:
                name = f.read().strip()
            with open(f"{base}/schedstat") as f:
                cpu = int(f.read().split()[0]) / 1e9
            wakeups = 0
            with open(f"{base}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        wakeups = int(line.split()[1])
        except (OSError, ValueError, IndexError):
            continue
        was_cpu, was_wakeups = out.get(name, (0.0, 0))
        out[name] = (was_cpu + cpu, was_wakeups + wakeups)
    return out


def threads(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


def cards(app):
    return [(pid, vd.rss_mb(pid)) for pid in vd.child_pids(app.pid) if vd.process_name(pid) == "glintcard"]


class Meter:
    """CPU and frames of some apps over one stretch of time."""

    def __init__(self, apps):
        self.apps = apps
        self.t = time.monotonic()
        self.cpu = {a.name: vd.cpu_seconds(a.pid) for a in apps}
        self.threads = {a.name: thread_cpu(a.pid) for a in apps}
        self.frames = {a.name: frames(a) for a in apps}

    def read(self):
        dt = time.monotonic() - self.t
        out = {}
        for a in self.apps:
            before = self.threads[a.name]
            now = thread_cpu(a.pid)
            per_thread = {name: round(1000 * (cpu - before.get(name, (0.0, 0))[0]) / dt, 1)
                          for name, (cpu, _) in now.items()}
            wakeups = {name: round((count - before.get(name, (0.0, 0))[1]) / dt, 1)
                       for name, (_, count) in now.items()}
            out[a.name] = {"cpu_ms_per_s": round(1000 * (vd.cpu_seconds(a.pid) - self.cpu[a.name]) / dt, 1),
                           "frames_per_s": round((frames(a) - self.frames[a.name]) / dt, 1),
                           "threads_ms_per_s": {k: v for k, v in sorted(per_thread.items(), key=lambda kv: -kv[1])
                                                if v >= 1.0},
                           "threads_wakeups_per_s": {k: v for k, v in sorted(wakeups.items(), key=lambda kv: -kv[1])
                                                     if v >= 1.0},
                           "load": round(os.getloadavg()[0], 1)}
        return out


def choose_opus(app):
    """Switches the transmit codec to Opus with the voice screen's codec
    button (every login starts on G.711)."""
    app.click(app.wait_item(["codecButton", "radioCodecToggle"]))
    app.wait_text("Opus")


PLAYOUT_LINE = re.compile(r"\[Playout\] turn: underruns (\d+) \(in stream (\d+)\), prebuffer raises (\d+), "
                          r"prebuffer ([\d.]+) ms, jitter target (\d+) ms, drain releases (\d+), writes (\d+), "
                          r"held ([-\d.]+) ms, hop ([\d.]+) ms, ring (\d+)/([\d.]+)/(\d+) ms")


def playout_lines(app):
    """The receiver's line per turn (see PTTService::logTurnPlayout)."""
    return playout_lines_of(app.log())


def playout_lines_of(text):
    out = []
    for m in PLAYOUT_LINE.finditer(text):
        out.append({"underruns": int(m[1]), "in_stream": int(m[2]), "raises": int(m[3]),
                    "prebuffer_ms": float(m[4]), "jitter_ms": int(m[5]), "drains": int(m[6]),
                    "writes": int(m[7]), "held_ms": float(m[8]), "hop_ms": float(m[9]),
                    "ring_ms": [int(m[10]), float(m[11]), int(m[12])]})
    return out


def turns(desk, talker, listener, count, hold=1.5):
    results = []
    seen = len(playout_lines(listener))
    for _ in range(3 * count):
        if len(results) == count:
            break
        r = desk.turn(talker, listener, hold=hold, settle=1.2)
        if r["signal_ok"]:  # a press whose own microphone signal went wrong is done again
            results.append(r)
    m2e = [r["mouth_to_ear"] for r in results if r["mouth_to_ear"] is not None]
    heard = [r["heard_after"] for r in results if r["heard_after"] is not None]
    time.sleep(1.0)  # the last turn's line comes with its end time-out
    playout = playout_lines(listener)[seen:]
    return {"turns": len(results), "dated": len(m2e),
            "playout_per_turn": [[p["underruns"], p["in_stream"], p["raises"], p["prebuffer_ms"], p["jitter_ms"],
                                  p["drains"], p["held_ms"], p["hop_ms"], p["ring_ms"][1]] for p in playout],
            "mouth_to_ear_median_ms": round(1000 * statistics.median(m2e)) if m2e else None,
            "mouth_to_ear_max_ms": round(1000 * max(m2e)) if m2e else None,
            "first_heard_median_ms": round(1000 * statistics.median(heard)) if heard else None,
            "turns_with_pre_press_audio": sum(1 for r in results if r["pre_press"] > 0),
            "each_ms": [(None if r["heard_after"] is None else round(1000 * r["heard_after"]),
                         None if r["mouth_to_ear"] is None else round(1000 * r["mouth_to_ear"]))
                        for r in results]}


def send_side(app, since=0):
    """The sending instance's own account of where each turn's audio waited
    between the microphone and the socket (its "[Send] turn:" log lines,
    from the `since`-th on): per stage, the median over the turns of each
    turn's median, and the largest maximum."""
    stages = ("newest sample at the drain's hand-over", "encoding", "to the owner", "queued", "microphone to socket")
    lines = [line for line in app.log().splitlines() if "[Send] turn:" in line][since:]
    out = {"turns": len(lines)}
    for stage in stages:
        medians, maxima = [], []
        for line in lines:
            at = line.find(stage + " ")
            if at < 0:
                continue
            value = line[at + len(stage) + 1:].split(",")[0].split(";")[0].strip()
            try:
                median, top = (float(v) for v in value.split("/"))
            except ValueError:
                continue
            medians.append(median)
            maxima.append(top)
        if medians:
            out[stage] = {"median_ms": round(statistics.median(medians), 1), "max_ms": round(max(maxima), 1)}
    return out


def main():
    parser = app_bench_args.parser(idle_seconds=10.0, json_help="also write the figures to this file")
    parser.add_argument("--codec", choices=("g711", "opus"), default="g711",
                        help="the codec both instances send (chosen after the login as a user does)")
    parser.add_argument("--talk-seconds", type=float, default=8.0)
    parser.add_argument("--received-turns", type=int, default=100)
    parser.add_argument("--age-minutes", type=float, default=0.0,
                        help="measure mouth-to-ear again once instance A has run this long")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--load", type=app_bench_args.load_count, default=0,
                        help='busy processes at normal priority for the whole run ("cores": twice the cores)')
    args, settings = app_bench_args.parse(parser, "app_measure")

    out = {}

    def say(key, value):
        out[key] = value
        print(f"{key}: {json.dumps(value, ensure_ascii=False)}", flush=True)

    # The software render loop tells its frames only through this category;
    # the turns' "[Send] turn:" and "[Playout] turn:" lines are debug lines.
    env = {"QSG_RENDER_TIMING": "1", "QT_LOGGING_RULES": "qt.scenegraph.time.renderloop=true",
           "VELTRANO_LOG": "debug"}
    with app_bench_args.Load(args.load), vd.Desktop(args.build_dir, keep=args.keep) as desk:
        desk.start_x()
        desk.start_pulse()
        desk.open_audio()
        servers = desk.start_servers()
        a = desk.start_app("a", position=(0, 0), extra_env=env, settings=settings)
        started = time.monotonic()
        b = desk.start_app("b", position=(420, 0), extra_env=env, settings=settings)
        a.wait_item("loginButton")
        b.wait_item("loginButton")
        time.sleep(3)
        say("rss_mb_after_start", round(vd.rss_mb(a.pid), 1))
        m = Meter([a])
        time.sleep(args.idle_seconds)
        say("idle_login_screen", m.read()["a"])

        a.login("demo1", servers["password"])
        b.login("demo2", servers["password"])
        if args.codec == "opus":
            for app in (a, b):
                choose_opus(app)
        # Idle is measured once the audio engine has paused its streams (5 s
        # of quiet, checked each second).
        time.sleep(8)
        say("rss_mb_after_login", round(vd.rss_mb(a.pid), 1))
        m = Meter([a])
        time.sleep(args.idle_seconds)
        say("idle_logged_in", m.read()["a"])
        say("threads_logged_in", threads(a.pid))
        say("card_rss_mb", [round(r, 1) for _, r in cards(a)])

        # One long press: A talks, B receives; the first and last second left out.
        x, y = a.centre(a.talk_button())
        desk.xtest.move(x, y)
        planned = vd.monotonic() + 0.3
        desk.mouths["a"].press(planned, planned + args.talk_seconds)
        vd._sleep_until(planned)
        desk.xtest.button(True)
        time.sleep(1.0)
        m = Meter([a, b])
        time.sleep(max(1.0, args.talk_seconds - 2.0))
        talk = m.read()
        vd._sleep_until(planned + args.talk_seconds)
        desk.xtest.button(False)
        say("talking", talk["a"])
        say("receiving", talk["b"])
        time.sleep(1.5)

        sent_before = send_side(a)["turns"]
        say("mouth_to_ear_after_start", turns(desk, a, b, 10))
        say("send_side_after_start", send_side(a, sent_before))

        rss_b = vd.rss_mb(b.pid)
        for _ in range(args.received_turns):
            desk.talk(a, hold=0.4, lead=0.2)
            time.sleep(0.3)
        time.sleep(2)
        say(f"rss_mb_receiver_before_and_after_{args.received_turns}_turns",
            [round(rss_b, 1), round(vd.rss_mb(b.pid), 1)])
        say("card_rss_mb_after_turns", {"a": [round(r, 1) for _, r in cards(a)],
                                        "b": [round(r, 1) for _, r in cards(b)]})

        if args.age_minutes > 0:
            wait = args.age_minutes * 60 - (time.monotonic() - started)
            if wait > 0:
                print(f"waiting {wait:.0f} s for instance A to be {args.age_minutes:g} minutes old", flush=True)
                time.sleep(wait)
            sent_before = send_side(a)["turns"]
            say(f"mouth_to_ear_after_{args.age_minutes:g}_minutes", turns(desk, a, b, 10))
            say(f"send_side_after_{args.age_minutes:g}_minutes", send_side(a, sent_before))
            say("rss_mb_aged", round(vd.rss_mb(a.pid), 1))
            m = Meter([a])
            time.sleep(args.idle_seconds)
            say("idle_logged_in_aged", m.read()["a"])

    if args.json:
        with open(args.json, "w") as f:
            json.dump(out, f, indent=1, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
