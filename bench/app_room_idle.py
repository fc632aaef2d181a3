#!/usr/bin/env python3
"""Measures the real app idle in the full-screen rooms, as a user leaves it:
one instance on a private X server and PulseAudio against the local servers
(the demo station off, so that nobody talks), logged in as demo1, first on the
talk tab, then in the demo's conference room "演示会议室", then in its
multi-speaker room "多人同讲室".

    app_room_idle.py --build-dir BUILD [--idle-seconds 20] [--rounds 1] [--size 390x844] [--json FILE]

Reports for each place the CPU (ms of CPU per second, split by thread name,
with each thread's wake-ups per second) and the frames drawn per second, with
the load average at the time; with --rounds N the rooms are measured N times
in turn. Then the app's log over the whole run: the lines it wrote per level
and the most frequent lines at info level and above.

A benchmark, not a test: it judges nothing. The conference room's neon talk
button is to cost the idle room at most 50 ms of CPU a second in all.
"""

import collections
import json
import re
import sys
import time

import app_bench_args
from app_bench_args import vd
from app_measure import Meter

CONFERENCE_GROUP = 3
MULTI_SPEAKER_GROUP = 4
# "HH:mm:ss.SSS [subsystem:category] level message"
LOG_LINE = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} \[([^\]]+)\] (debug|info|notice|error|fault) (.*)$")


def log_census(text):
    """Lines per level, and the most frequent texts at info level and above
    (numbers as "#", so that one line with changing values counts as one)."""
    levels = collections.Counter()
    texts = collections.Counter()
    for line in text.splitlines():
        m = LOG_LINE.match(line)
        if not m:
            continue
        levels[m[2]] += 1
        if m[2] != "debug":
            texts[f"[{m[1]}] {m[2]} " + re.sub(r"\d+", "#", m[3])[:90]] += 1
    return {"lines_by_level": dict(levels), "most_frequent": texts.most_common(8)}


def enter_room(app, group_id, shows):
    """From the groups tab, the room picked in the header's picker, then the
    talk tab, which the room takes."""
    app.click(app.wait_item("tab1"))
    app.pick_room(group_id)
    app.click(app.wait_item("tab0"))
    app.wait_item(shows, timeout=20)


def leave_room(app):
    app.click(app.wait_item("topBarBack"))
    app.wait_item("tab0", timeout=10)


def main():
    parser = app_bench_args.parser(idle_seconds=20.0, json_help="also write the figures to this file")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--size", default="390x844")
    parser.add_argument("--keep", action="store_true")
    args, settings = app_bench_args.parse(parser, "app_room_idle")

    out = {}

    def say(key, value):
        out[key] = value
        print(f"{key}: {json.dumps(value, ensure_ascii=False)}", flush=True)

    def idle(key, app):
        time.sleep(3)  # the room's entry fade and the first frames
        m = Meter([app])
        time.sleep(args.idle_seconds)
        say(key, m.read()[app.name])

    env = {"QSG_RENDER_TIMING": "1", "QT_LOGGING_RULES": "qt.scenegraph.time.renderloop=true"}
    with vd.Desktop(args.build_dir, keep=args.keep) as desk:
        desk.start_x()
        desk.start_pulse(names=("a",))
        servers = desk.start_servers(extra_args=["--no-station", "--bridge-call-every", "0"])
        a = desk.start_app("a", size=args.size, extra_env=env, settings=settings)
        a.login("demo1", servers["password"])
        time.sleep(5)  # the audio engine pauses its streams after 5 s of quiet
        idle("idle_talk_tab", a)
        for n in range(args.rounds):
            suffix = f"_{n + 1}" if args.rounds > 1 else ""
            enter_room(a, CONFERENCE_GROUP, "topBarTitle")
            idle("idle_conference_room" + suffix, a)
            leave_room(a)
            enter_room(a, MULTI_SPEAKER_GROUP, "multiSpeakerRoom")
            idle("idle_multi_speaker_room" + suffix, a)
            leave_room(a)
        say("log", log_census(a.log()))

    if args.json:
        with open(args.json, "w") as f:
            json.dump(out, f, indent=1, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
