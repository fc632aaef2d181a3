#!/usr/bin/env python3
"""Follows the receiving app's memory over many received turns: two instances
on the end-to-end desktop (tests/support/appdriver), A talks in short turns,
B receives; B's memory is sampled every few turns.

    app_memory_growth.py --build-dir BUILD [--turns 300] [--every 20] [--style radio|classic]
                         [--receiver-env NAME=VALUE ...] [--heaptrack DIR] [--idle-seconds 30]
                         [--json FILE]

Each sample: the turn, B's resident memory and where it lies (smaps): the
main heap ("[heap]"), the malloc arenas of other threads (the 64 MiB-aligned
anonymous mappings glibc makes for them), other anonymous memory (the QML
engine's own heap, thread stacks, big blocks) and file mappings; B's CPU
seconds; the machine's load. After the last turn B is left idle for a while
and sampled again: memory that a quiet app gives back, or keeps, tells a
cache or slack from something held per turn.

--receiver-env starts B with extra environment (MALLOC_ARENA_MAX=2, say);
--heaptrack DIR attaches heaptrack to B after the login and leaves its
recording in DIR (read it with heaptrack_print).

A benchmark, not a test: it judges nothing.
"""

import json
import os
import subprocess
import sys
import time

import app_bench_args
from app_bench_args import vd

ARENA_ALIGN = 64 << 20


def memory(pid):
    """Resident KiB of a process by kind of mapping (see the module's text)."""
    out = {"rss": 0, "heap": 0, "arenas": 0, "arena_count": 0, "anon_other": 0, "file": 0}
    with open(f"/proc/{pid}/smaps") as f:
        lines = f.read().splitlines()
    current = None
    for line in lines:
        head = line.split(maxsplit=5)
        if "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
            start = int(head[0].split("-")[0], 16)
            path = head[5] if len(head) == 6 else ""
            if path == "[heap]":
                current = "heap"
            elif path == "" and start % ARENA_ALIGN == 0 and head[1].startswith("rw"):
                current = "arenas"
                out["arena_count"] += 1
            elif path == "" or path.startswith("["):
                current = "anon_other"
            else:
                current = "file"
        elif line.startswith("Rss:") and current:
            kb = int(line.split()[1])
            out[current] += kb
            out["rss"] += kb
    return out


def sample(app, turn):
    m = memory(app.pid)
    return {"turn": turn, "rss_mb": round(m["rss"] / 1024, 1), "heap_mb": round(m["heap"] / 1024, 1),
            "arenas_mb": round(m["arenas"] / 1024, 1), "arena_count": m["arena_count"],
            "anon_other_mb": round(m["anon_other"] / 1024, 1), "file_mb": round(m["file"] / 1024, 1),
            "cpu_s": round(vd.cpu_seconds(app.pid), 1), "load": round(os.getloadavg()[0], 1)}


def main():
    parser = app_bench_args.parser(idle_seconds=30.0, idle_help="B left idle after the last turn",
                                   json_help="also write the samples to this file")
    parser.add_argument("--turns", type=int, default=300)
    parser.add_argument("--every", type=int, default=20, help="sample every this many turns")
    parser.add_argument("--hold", type=float, default=0.8, help="seconds each turn is held")
    parser.add_argument("--receiver-env", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--heaptrack", metavar="DIR", help="attach heaptrack to B; its file goes to DIR")
    args, settings = app_bench_args.parse(parser, "app_memory_growth")

    extra = dict(kv.split("=", 1) for kv in args.receiver_env)
    samples = []

    def say(s):
        samples.append(s)
        print(json.dumps(s), flush=True)

    tracker = None
    with vd.Desktop(args.build_dir) as desk:
        desk.start_x()
        desk.start_pulse()
        desk.open_audio()
        servers = desk.start_servers()
        a = desk.start_app("a", position=(0, 0), settings=settings)
        b = desk.start_app("b", position=(420, 0), settings=settings, extra_env=extra)
        a.login("demo1", servers["password"])
        b.login("demo2", servers["password"])
        time.sleep(8)
        if args.heaptrack:
            os.makedirs(args.heaptrack, exist_ok=True)
            tracker = subprocess.Popen(["heaptrack", "-p", str(b.pid)], cwd=args.heaptrack,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
            time.sleep(5)
        say(sample(b, 0))
        for turn in range(1, args.turns + 1):
            desk.talk(a, hold=args.hold, lead=0.2)
            time.sleep(0.4)
            if turn % args.every == 0:
                say(sample(b, turn))
        t0 = time.monotonic()
        while time.monotonic() - t0 < args.idle_seconds:
            time.sleep(min(10.0, args.idle_seconds))
            s = sample(b, args.turns)
            s["idle_s"] = round(time.monotonic() - t0)
            say(s)
        if tracker:
            # heaptrack writes its file once B ends; the desktop ends B.
            pass
        log = b.log()
    if tracker:
        tracker.wait(timeout=120)

    first, last_turn = samples[0], [s for s in samples if "idle_s" not in s][-1]
    per_turn = (last_turn["rss_mb"] - first["rss_mb"]) * 1024 / max(1, last_turn["turn"])
    print(f"rss {first['rss_mb']} -> {last_turn['rss_mb']} MB over {last_turn['turn']} turns "
          f"({per_turn:.0f} KB per turn); after {args.idle_seconds:g} s idle {samples[-1]['rss_mb']} MB")
    print(f"receiver log lines: {len(log.splitlines())}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"args": vars(args), "samples": samples}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
