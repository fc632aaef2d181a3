"""The options the app benchmarks share (the build, the voice screen, the idle
time measured, a JSON copy of the results) and their start-up check."""

import argparse
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support", "appdriver"))
import veltrano_driver as vd  # noqa: E402


def parser(idle_seconds, idle_help=None, json_help="also write the results to this file"):
    """A parser with the shared options; the benchmark adds its own."""
    p = argparse.ArgumentParser()
    p.add_argument("--build-dir", required=True)
    p.add_argument("--style", help='the voice screen ("radio", the default, or "classic")')
    p.add_argument("--idle-seconds", type=float, default=idle_seconds, help=idle_help)
    p.add_argument("--json", help=json_help)
    return p


def parse(p, name):
    """The arguments and the app settings they ask for. Exits with 2 when the
    machine lacks a tool the benchmark's desktop needs."""
    args = p.parse_args()
    missing = vd.missing_tools()
    if missing:
        print(f"{name}: this machine lacks " + ", ".join(missing))
        sys.exit(2)
    settings = {"ptt_voice_ui_style": args.style} if args.style else None
    return args, settings


class Load:
    """`count` busy processes at normal priority (a machine that compiles or
    runs a browser) while the block runs; each is stopped by its pid, and
    ends with this process if it dies first."""

    def __init__(self, count):
        self.count = count
        self.procs = []

    def __enter__(self):
        for _ in range(self.count):
            self.procs.append(subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                               stdin=subprocess.DEVNULL, preexec_fn=vd._end_with_parent))
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.procs = []


def load_count(text):
    """--load's value: "cores" for twice as many busy processes as the
    machine has cores, else a number (0: none)."""
    if text == "cores":
        return 2 * (os.cpu_count() or 1)
    n = int(text)
    if n < 0:
        raise argparse.ArgumentTypeError("--load needs 0 or more")
    return n
