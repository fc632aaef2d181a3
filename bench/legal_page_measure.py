#!/usr/bin/env python3
"""What a legal page costs the real app: one instance on the private desktop
(tests/support/appdriver) against the local servers and a loopback maker's
site, logged in; then the privacy policy opened from the settings tab, then
closed.

    legal_page_measure.py --build-dir BUILD [--idle-seconds 10] [--json FILE]

Reports the app's resident memory, its idle CPU (ms of CPU per second) and
the web engine's processes under it (count and resident memory): logged in
before any page, with the page open, and after it closed. A benchmark: it
judges nothing.
"""

import argparse
import http.server
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support", "appdriver"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import veltrano_driver as vd  # noqa: E402
from app_measure import thread_cpu  # noqa: E402

PAGE = ("<html><head><meta charset='utf-8'><title>privacy</title></head>"
        "<body><h1>隐私政策</h1><p>我们只在提供服务所需的范围内处理您的数据。</p></body></html>").encode()


class Site(http.server.BaseHTTPRequestHandler):
    requests = 0

    def do_GET(self):  # noqa: N802
        Site.requests += 1
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


def below(pid):
    """Every process under `pid`, children first."""
    out = []
    for child in vd.child_pids(pid):
        out.append(child)
        out.extend(below(child))
    return out


def engine(pid):
    procs = [p for p in below(pid) if vd.process_name(p).startswith("QtWebEngine")]
    return {"count": len(procs), "rss_mb": round(sum(vd.rss_mb(p) for p in procs), 1)}


def idle_cpu(pid, seconds):
    """ms of CPU per second: the whole app, and its busiest threads by name."""
    start, t, threads = vd.cpu_seconds(pid), time.monotonic(), thread_cpu(pid)
    time.sleep(seconds)
    dt = time.monotonic() - t
    after = thread_cpu(pid)
    per = {n: round(1000.0 * (c - threads.get(n, 0.0)) / dt, 1) for n, c in after.items()}
    busiest = dict(sorted(((n, v) for n, v in per.items() if v > 0), key=lambda kv: -kv[1])[:6])
    return {"all": round(1000.0 * (vd.cpu_seconds(pid) - start) / dt, 1), "threads": busiest}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--idle-seconds", type=float, default=10.0)
    parser.add_argument("--json")
    args = parser.parse_args()

    out = {}

    def say(key, value):
        out[key] = value
        print(f"{key}: {json.dumps(value, ensure_ascii=False)}", flush=True)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    env = {"VELTRANO_MAKER_SITE": origin}
    if os.geteuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"  # the web engine's sandbox does not start as root
    with vd.Desktop(args.build_dir) as desk:
        desk.start_x()
        desk.start_pulse()
        desk.open_audio()
        servers = desk.start_servers()
        a = desk.start_app("a", extra_env=env)
        a.login("demo1", servers["password"])
        time.sleep(3)
        say("logged_in", {"rss_mb": round(vd.rss_mb(a.pid), 1), "idle_cpu_ms_per_s": idle_cpu(a.pid, args.idle_seconds),
                          "engine": engine(a.pid)})

        a.click(a.wait_item("tab3"))
        a.click(a.wait_item("infoRow_privacy"))
        deadline = time.monotonic() + 30
        while Site.requests == 0 and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(3)
        say("page_open", {"requests": Site.requests, "rss_mb": round(vd.rss_mb(a.pid), 1), "engine": engine(a.pid)})

        a.click(a.wait_item("doneButton"))
        time.sleep(5)
        say("page_closed", {"rss_mb": round(vd.rss_mb(a.pid), 1),
                            "idle_cpu_ms_per_s": idle_cpu(a.pid, args.idle_seconds), "engine": engine(a.pid)})
    server.shutdown()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(out, f, indent=2, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
