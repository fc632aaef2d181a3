#!/usr/bin/env python3
"""The setup scripts (scripts/run.sh, scripts/test.sh, scripts/install-deps.sh)
run in a tree of their own with stand-ins for cmake, ctest, dpkg-query,
apt-get, the app and the demo servers, which note how they were called: what
the scripts decide (configure or not, the job count, the demo's folders, the
test summary, the packages to install) without a build.

    scripts_test.py [unittest arguments, e.g. RunSh.test_ConfiguresOnlyWhenNeeded]
"""

import fcntl
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import textwrap
import time
import unittest

SOURCE = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

FAKE_CMAKE = r"""#!/usr/bin/env bash
# Notes each call; a configure writes the cache the way CMake does.
echo "cmake $*" >> "$FAKE_LOG"
if [ "$1" = "--preset" ]; then
  mkdir -p "build/$2"
  printf 'CMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$(pwd -P)" > "build/$2/CMakeCache.txt"
  : > "build/$2/build.ninja"
fi
exit 0
"""

# As the real app: holds the lock of its profile's settings and data folders
# ("instance.lock", flock) while it runs and stops with 3 on a profile another
# app holds; runs until the file FAKE_APP_HOLD names appears, when it is set.
FAKE_APP = r"""#!/usr/bin/env bash
echo "app $*" >> "$FAKE_LOG"
echo "app-env bridge=${VELTRANO_DMR_BRIDGE:-} origin=${VELTRANO_PLATFORM_ORIGIN:-} start=${VELTRANO_START_COMMAND:-}" >> "$FAKE_LOG"
config="${XDG_CONFIG_HOME:-$HOME/.config}" data="${XDG_DATA_HOME:-$HOME/.local/share}"
while [ $# -gt 0 ]; do
  case "$1" in --profile) config="$2/config"; data="$2/data"; shift ;; esac
  shift
done
for folder in "$config/Veltrano" "$data/Veltrano"; do
  mkdir -p "$folder"
  exec {held}>>"$folder/instance.lock"
  flock -n "$held" || { echo "app: this profile ($folder) is in use by another app" >&2; exit 3; }
done
if [ -n "${FAKE_APP_HOLD:-}" ]; then while [ ! -e "$FAKE_APP_HOLD" ]; do sleep 0.05; done; fi
exit 0
"""

# As the real program: holds the data folder's lock (its pid in it) while it
# runs and refuses a folder another one holds; writes the ready file (its
# own pid as the ports, FAKE_SERVERS_EXTRA appended) once "listening", then
# serves until stopped.
FAKE_SERVERS = r"""#!/usr/bin/env bash
echo "servers $*" >> "$FAKE_LOG"
ready="" data=""
while [ $# -gt 0 ]; do
  case "$1" in --ready-file) ready="$2"; shift ;; --data-dir) data="$2"; shift ;; esac
  shift
done
if [ -n "$data" ]; then
  exec {held}>>"$data/servers.lock"
  flock -n "$held" || { echo "servers: another demo already runs on $data" >&2; exit 1; }
  echo $$ > "$data/servers.lock"
fi
printf 'http://127.0.0.1:%d\n%d\nsecret\nadmin=demoadmin\n%b' $$ $$ "${FAKE_SERVERS_EXTRA:-}" > "$ready"
trap 'exit 0' TERM
while :; do sleep 0.1; done
"""


def write(path, text, mode=0o755):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


class Tree:
    """A copy of the scripts with stand-ins, a home of its own and a
    temporary folder of its own."""

    def __init__(self):
        self.top = tempfile.mkdtemp(prefix="veltrano-scripts-test.")
        self.root = os.path.join(self.top, "tree")
        for name in ("run.sh", "test.sh", "lib.sh"):
            os.makedirs(os.path.join(self.root, "scripts"), exist_ok=True)
            shutil.copy(os.path.join(SOURCE, "scripts", name), os.path.join(self.root, "scripts", name))
        write(os.path.join(self.root, "scripts", "install-deps.sh"), "exit 0\n")
        shutil.copy(os.path.join(SOURCE, "CMakePresets.json"), self.root)
        self.bin = os.path.join(self.top, "bin")
        write(os.path.join(self.bin, "cmake"), FAKE_CMAKE)
        apps = os.path.join(self.root, "build", "default", "src", "Veltrano")
        write(os.path.join(apps, "veltrano"), FAKE_APP)
        write(os.path.join(apps, "veltrano_local_servers"), FAKE_SERVERS)
        self.log = os.path.join(self.top, "calls.log")
        self.home = os.path.join(self.top, "home")
        self.tmp = os.path.join(self.top, "tmp")
        os.makedirs(self.home)
        os.makedirs(self.tmp)
        self.started = []

    def env(self, env=None):
        e = {k: v for k, v in os.environ.items() if not k.startswith(("VELTRANO_", "XDG_"))}
        e.update(PATH=self.bin + os.pathsep + os.environ["PATH"], FAKE_LOG=self.log, HOME=self.home,
                 TMPDIR=self.tmp)
        e.pop("DISPLAY", None)
        e.update(env or {})
        return e

    def run(self, script, *args, env=None):
        r = subprocess.run(["bash", os.path.join(self.root, "scripts", script), *args], env=self.env(env),
                           capture_output=True, text=True, timeout=60)
        return r

    def start(self, name, script, *args, env=None):
        """The script running in the background, its output in <name>.out and
        <name>.err; killed at the end if still running."""
        out = open(os.path.join(self.top, name + ".out"), "w")
        err = open(os.path.join(self.top, name + ".err"), "w")
        p = subprocess.Popen(["bash", os.path.join(self.root, "scripts", script), *args], env=self.env(env),
                             stdout=out, stderr=err, text=True)
        out.close()
        err.close()
        self.started.append(p)
        return p

    def output(self, name):
        with open(os.path.join(self.top, name + ".out")) as f:
            return f.read()

    def calls(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def forget_calls(self):
        if os.path.exists(self.log):
            os.remove(self.log)

    def close(self):
        for p in self.started:
            if p.poll() is None:
                p.kill()
                p.wait()
        # Stand-in servers a failed test left running.
        for folder, _, files in os.walk(self.top):
            lock = os.path.join(folder, "servers.lock")
            if "servers.lock" in files and lock_held(lock):
                with open(lock) as f:
                    os.kill(int(f.read().split()[0]), signal.SIGKILL)
        shutil.rmtree(self.top, ignore_errors=True)


def wait_until(done, seconds=30):
    """Polls `done` until it answers true or the (generous) deadline passes."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if done():
            return True
        time.sleep(0.05)
    return done()


def lock_held(path):
    """Whether a process holds the flock of the file at `path`."""
    try:
        fd = os.open(path, os.O_RDONLY)
    except FileNotFoundError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


class RunSh(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.close)

    def configures(self):
        return [c for c in self.tree.calls() if c.startswith("cmake --preset")]

    def test_ConfiguresOnlyWhenNeeded(self):
        cache = os.path.join(self.tree.root, "build", "default", "CMakeCache.txt")
        cases = [
            # (what the build folder holds before, configured?)
            ("nothing", True),
            ("this tree's cache", False),
            ("a cache of another source folder", True),
            ("a changed CMakePresets.json", True),
            ("a configure that did not finish", True),
        ]
        for before, expected in cases:
            with self.subTest(before=before):
                if before == "a cache of another source folder":
                    with open(cache, "w") as f:
                        f.write("CMAKE_HOME_DIRECTORY:INTERNAL=/elsewhere/veltrano\n")
                elif before == "a changed CMakePresets.json":
                    with open(os.path.join(self.tree.root, "CMakePresets.json"), "a") as f:
                        f.write("\n")
                elif before == "a configure that did not finish":
                    os.remove(os.path.join(self.tree.root, "build", "default", "build.ninja"))
                self.tree.forget_calls()
                r = self.tree.run("run.sh", "--screenshot", "x.png")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(len(self.configures()), 1 if expected else 0, self.tree.calls())
                # The build and the app run either way.
                self.assertTrue(any(c.startswith("cmake --build") for c in self.tree.calls()))
                self.assertTrue(any(c.startswith("app ") for c in self.tree.calls()))

    def test_BuildsWithAJobCount(self):
        for env, expected in [({}, None), ({"VELTRANO_JOBS": "3"}, "3"), ({"VELTRANO_JOBS": "1"}, "1")]:
            with self.subTest(env=env):
                self.tree.forget_calls()
                r = self.tree.run("run.sh", "--screenshot", "x.png", env=env)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                build = [c for c in self.tree.calls() if c.startswith("cmake --build")]
                self.assertEqual(len(build), 1)
                m = re.search(r" -j (\d+) ", build[0] + " ")
                self.assertIsNotNone(m, build[0])
                self.assertGreaterEqual(int(m[1]), 1)
                self.assertLessEqual(int(m[1]), os.cpu_count())
                if expected:
                    self.assertEqual(m[1], expected)
                self.assertIn(f"building with {m[1]} jobs", r.stdout)
        for bad in ("0", "many", "-2", "4 4"):
            with self.subTest(VELTRANO_JOBS=bad):
                self.tree.forget_calls()
                r = self.tree.run("run.sh", "--screenshot", "x.png", env={"VELTRANO_JOBS": bad})
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("VELTRANO_JOBS must be a whole number", r.stderr)
                self.assertEqual(self.tree.calls(), [], "nothing is built with a count it could not read")

    def test_DefaultJobsFollowCoresAndMemory(self):
        gb = 1024 * 1024
        cases = [
            # cores, available memory in KiB ("" when unknown), jobs
            (8, str(24 * gb), 8),
            (8, str(6 * gb), 4),
            (16, str(3 * gb), 2),
            (4, str(1 * gb), 1),
            (2, "", 2),
            (0, str(8 * gb), 1),
        ]
        for cores, memory, jobs in cases:
            with self.subTest(cores=cores, memory=memory):
                r = subprocess.run(["bash", "-c", f'source "$1"; veltrano_default_jobs {cores} "{memory}"', "x",
                                    os.path.join(self.tree.root, "scripts", "lib.sh")],
                                   capture_output=True, text=True, timeout=10)
                self.assertEqual(r.stdout.strip(), str(jobs), r.stderr)

    def test_LocalDemoKeepsItsProfileFolderAcrossStarts(self):
        data = os.path.join(self.tree.home, "data")
        lines = []
        for _ in range(2):
            self.tree.forget_calls()
            r = self.tree.run("run.sh", "--local", "--screenshot", "x.png", env={"XDG_DATA_HOME": data})
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            line = [ln for ln in r.stdout.splitlines() if "--profile" in ln]
            self.assertEqual(len(line), 1, r.stdout)
            lines.append(line[0])
            servers = [c for c in self.tree.calls() if c.startswith("servers ")]
            self.assertEqual(len(servers), 1)
            demo = os.path.join(data, "Veltrano", "local-demo")
            self.assertIn(f"--data-dir {demo}", servers[0])
            # Nothing of the run stays in the temporary folder.
            self.assertEqual(os.listdir(self.tree.tmp), [])
        profile = lines[0].split("--profile ", 1)[1].strip()
        # Beside the user's own profile's data folder, not inside it.
        self.assertEqual(profile, os.path.join(data, "Veltrano-2"))
        self.assertEqual(lines[0].split("--profile")[1], lines[1].split("--profile")[1])
        self.assertEqual(lines[0].split()[0], os.path.join(self.tree.root, "scripts", "run.sh"),
                         "a line to paste in any folder")
        for folder in (self.demo(data), profile):
            self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700, folder)

    def test_TheProfilesOfEarlierRunsMoveBesideYoursOnce(self):
        """An earlier version kept the second and third profiles inside the
        demo's folder, that is inside the user's own profile's data folder:
        they move beside it with what they hold, once; one an app still runs
        on, or the one a run is given, stays."""
        data = os.path.join(self.tree.home, "data")
        old = {n: os.path.join(self.demo(data), n + "-profile") for n in ("second", "third")}
        for n, folder in old.items():
            write(os.path.join(folder, "data", "Veltrano", "history.json"), n, 0o600)
        moved = lambda n: os.path.join(data, "Veltrano-" + {"second": "2", "third": "3"}[n])
        held = lambda n: os.path.join(moved(n), "data", "Veltrano", "history.json")

        def run(*args):
            r = self.tree.run("run.sh", "--local", *args, "--screenshot", "x.png", env={"XDG_DATA_HOME": data})
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

        # An app of the earlier version still runs on the third.
        lock = os.path.join(old["third"], "data", "Veltrano", "instance.lock")
        fd = os.open(lock, os.O_WRONLY | os.O_CREAT, 0o600)
        fcntl.flock(fd, fcntl.LOCK_EX)
        try:
            run()
        finally:
            os.close(fd)
        with open(held("second")) as f:
            self.assertEqual(f.read(), "second")
        self.assertFalse(os.path.exists(old["second"]))
        self.assertTrue(os.path.exists(old["third"]), "in use: it stays")
        self.assertFalse(os.path.exists(moved("third")))
        run("--profile", old["third"])
        self.assertTrue(os.path.exists(os.path.join(old["third"], "data", "Veltrano", "history.json")),
                        "the run's own profile stays where it was named")
        run()
        with open(held("third")) as f:
            self.assertEqual(f.read(), "third")
        self.assertFalse(os.path.exists(old["third"]))

    def test_TheAppIsToldTheLineThatStartsAnotherAsItWasStarted(self):
        """The app offers this line (with a --profile of its own) when its
        profile is in use: pasted into a shell, it starts another app through
        run.sh with everything run.sh passes (the demo's addresses, the DMR
        bridge among them) and the options given, but the profile."""
        data = os.path.join(self.tree.home, "data")
        env = {"XDG_DATA_HOME": data, "FAKE_SERVERS_EXTRA": "bridge=127.0.0.1:7\\n"}
        mine = os.path.join(self.tree.home, "my profile")
        r = self.tree.run("run.sh", "--local", "--size", "390x844", "--profile", mine, "--screenshot", "x.png",
                          env=env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        told = [c for c in self.tree.calls() if c.startswith("app-env ")]
        self.assertEqual(len(told), 1, self.tree.calls())
        self.assertIn("bridge=127.0.0.1:7 ", told[0])
        start = told[0].split(" start=", 1)[1]
        self.assertEqual(start, os.path.join(self.tree.root, "scripts", "run.sh") +
                         " --local --size 390x844 --screenshot x.png")
        self.tree.forget_calls()
        other = os.path.join(self.tree.home, "other")
        pasted = subprocess.run(["bash", "-c", start + " --profile " + other], env=self.tree.env(env),
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(pasted.returncode, 0, pasted.stdout + pasted.stderr)
        apps = [c for c in self.tree.calls() if c.startswith("app ")]
        self.assertEqual(len(apps), 1, self.tree.calls())
        self.assertRegex(apps[0], r"--platform-url http://127\.0\.0\.1:\d+ --voice-host 127\.0\.0\.1 --voice-port \d+ ")
        self.assertTrue(apps[0].endswith(f"--size 390x844 --screenshot x.png --profile {other}"), apps[0])
        self.assertIn("bridge=127.0.0.1:7 ", [c for c in self.tree.calls() if c.startswith("app-env ")][0])


    def demo(self, data):
        return os.path.join(data, "Veltrano", "local-demo")

    def test_ASecondStartUsesTheRunningDemo(self):
        """A second run.sh --local finds the demo the first started (not the
        one a dead demo left behind) and points its app at it; the demo stays
        up until the last of the two apps exits, whichever that is."""
        for last in ("first", "second"):
            with self.subTest(last_to_exit=last):
                self.tree.forget_calls()
                data = os.path.join(self.tree.home, "data-" + last)
                demo = self.demo(data)
                lock = os.path.join(demo, "servers.lock")
                # Left behind by a demo that died: its ready file, an unheld lock, a register.
                os.makedirs(os.path.join(demo, "apps"))
                with open(os.path.join(demo, "ready"), "w") as f:
                    f.write("http://127.0.0.1:9\n9\nold\n")
                with open(lock, "w") as f:
                    f.write("999999\n")
                open(os.path.join(demo, "apps", "999999"), "w").close()

                holds = {n: os.path.join(self.tree.top, f"{n}-{last}.exit") for n in ("first", "second")}
                runs = {}
                apps = lambda: [c for c in self.tree.calls() if c.startswith("app ")]
                for n, extra in (("first", []), ("second", ["--profile", os.path.join(data, "Veltrano-2")])):
                    runs[n] = self.tree.start(f"{n}-{last}", "run.sh", "--local", *extra, "--screenshot", "x.png",
                                              env={"XDG_DATA_HOME": data, "FAKE_APP_HOLD": holds[n]})
                    count = len(runs)
                    self.assertTrue(wait_until(lambda: len(apps()) == count), self.tree.calls())

                servers = [c for c in self.tree.calls() if c.startswith("servers ")]
                self.assertEqual(len(servers), 1, self.tree.calls())
                ports = [re.search(r"--platform-url (\S+) .*--voice-port (\S+)", a).groups() for a in apps()]
                self.assertEqual(ports[0], ports[1])
                self.assertNotEqual(ports[0][1], "9")
                joined = self.tree.output(f"second-{last}")
                self.assertIn("still runs", joined)
                self.assertIn("password secret", joined)
                self.assertTrue(lock_held(lock))

                first_out = "second" if last == "first" else "first"
                open(holds[first_out], "w").close()
                self.assertEqual(runs[first_out].wait(timeout=30), 0)
                self.assertTrue(lock_held(lock), f"the demo stopped while the {last} app still ran")
                open(holds[last], "w").close()
                self.assertEqual(runs[last].wait(timeout=30), 0)
                self.assertTrue(wait_until(lambda: not lock_held(lock)), "the demo outlived its last app")
                self.assertEqual(sorted(os.listdir(demo)), ["servers.lock"])

    def test_ALocalRunWithoutAProfileTakesTheDemosSecondWhenYoursIsInUse(self):
        """One app per profile: a second run.sh --local while its first app
        runs starts its app on the second profile (and joins the demo); a
        third, with both in use, says so in one line with the --profile line
        for a third profile and starts nothing. An app on another profile
        keeps the user's own free."""
        data = os.path.join(self.tree.home, "data")
        demo = self.demo(data)
        second = os.path.join(data, "Veltrano-2")
        third = os.path.join(data, "Veltrano-3")
        env = lambda n: {"XDG_DATA_HOME": data, "FAKE_APP_HOLD": os.path.join(self.tree.top, n + ".exit")}
        apps = lambda: [c for c in self.tree.calls() if c.startswith("app ")]
        runs = {}
        cases = [
            # (run, the profile its app gets (None: the user's own), what the run says)
            ("first", None, ["--profile " + second]),
            ("second", second, ["an app already runs on your profile", "--profile " + third]),
        ]
        for name, profile, says in cases:
            with self.subTest(run=name):
                count = len(apps())
                runs[name] = self.tree.start(name, "run.sh", "--local", "--screenshot", "x.png", env=env(name))
                self.assertTrue(wait_until(lambda: len(apps()) == count + 1), self.tree.calls())
                app = apps()[-1]
                if profile is None:
                    self.assertNotIn("--profile", app)
                else:
                    self.assertTrue(app.endswith(f"--screenshot x.png --profile {profile}"), app)
                out = self.tree.output(name)
                for words in says:
                    self.assertIn(words, out)
                held = os.path.join(profile, "data") if profile else data
                self.assertTrue(wait_until(lambda: lock_held(os.path.join(held, "Veltrano", "instance.lock"))))
        with self.subTest(run="third"):
            r = self.tree.run("run.sh", "--local", "--screenshot", "x.png", env=env("third"))
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            lines = r.stderr.splitlines()
            self.assertEqual(len(lines), 1, r.stderr)
            self.assertIn("on your profile and on the second profile", lines[0])
            self.assertTrue(lines[0].endswith(f"scripts/run.sh --local --profile {third}"), lines[0])
            self.assertEqual(len(apps()), 2, "no third app")
            self.assertEqual(len([c for c in self.tree.calls() if c.startswith("servers ")]), 1)
            self.assertFalse(os.path.exists(third))
        with self.subTest(run="a given profile, with the user's own in use"):
            mine = os.path.join(self.tree.home, "mine")
            r = self.tree.run("run.sh", "--local", "--profile", mine, "--screenshot", "x.png",
                              env={"XDG_DATA_HOME": data})
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertTrue(apps()[-1].endswith(f"--profile {mine} --screenshot x.png"), apps()[-1])
        for name in ("first", "second"):
            open(os.path.join(self.tree.top, name + ".exit"), "w").close()
            self.assertEqual(runs[name].wait(timeout=30), 0)
        self.assertTrue(wait_until(lambda: not lock_held(os.path.join(demo, "servers.lock"))),
                        "the demo outlived its last app")

    def test_AStaleEntryKeepsNothingUp(self):
        """The register holds an entry per run.sh that uses the demo; one a
        killed run left behind names a pid that may by now be any live
        process (here pid 1 and this test's own): it does not keep the
        servers up once the last real app exits."""
        data = os.path.join(self.tree.home, "data")
        demo = self.demo(data)
        lock = os.path.join(demo, "servers.lock")
        hold = os.path.join(self.tree.top, "app.exit")
        run = self.tree.start("run", "run.sh", "--local", "--screenshot", "x.png",
                              env={"XDG_DATA_HOME": data, "FAKE_APP_HOLD": hold})
        self.assertTrue(wait_until(lambda: any(c.startswith("app ") for c in self.tree.calls())))
        self.assertTrue(lock_held(lock))
        for pid in (1, os.getpid()):
            open(os.path.join(demo, "apps", str(pid)), "w").close()
        open(hold, "w").close()
        self.assertEqual(run.wait(timeout=30), 0)
        self.assertTrue(wait_until(lambda: not lock_held(lock)), "a stale entry kept the demo up")
        self.assertEqual(sorted(os.listdir(demo)), ["servers.lock"])

    def test_LocalDemoFolderInTheWaySaysWhatToDo(self):
        cases = [
            # what is a file instead of a folder (under the data folder), the
            # folder the one line names (likewise), what it says
            ("Veltrano/local-demo", "Veltrano/local-demo", "is not a folder"),
            ("Veltrano", "Veltrano/local-demo", "cannot be made"),
            ("Veltrano-2", "Veltrano-2", "cannot be made"),
        ]
        for in_the_way, named, says in cases:
            with self.subTest(file=in_the_way):
                self.tree.forget_calls()
                data = os.path.join(self.tree.home, "data-" + in_the_way.replace("/", "-"))
                path = os.path.join(data, in_the_way)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                open(path, "w").close()
                r = self.tree.run("run.sh", "--local", "--screenshot", "x.png", env={"XDG_DATA_HOME": data})
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertIn(says, lines[0])
                self.assertIn(os.path.join(data, named), lines[0])
                self.assertRegex(lines[0], "(Move it away|must be a folder you may write in)")
                self.assertEqual(self.tree.calls(), [], "nothing is built or started")

    def test_LocalDemoSaysNewAccountsLastBeforeTheApp(self):
        data = os.path.join(self.tree.home, "data")
        aside = os.path.join(self.demo(data), "accounts.json.unreadable-1")
        r = self.tree.run("run.sh", "--local", "--screenshot", "x.png",
                          env={"XDG_DATA_HOME": data, "FAKE_SERVERS_EXTRA": f"renewed={aside}\\n"})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        lines = [ln for ln in r.stdout.splitlines() if ln.startswith("run.sh:")]
        self.assertIn(aside, lines[-1])
        self.assertIn("NEW password secret", lines[-1])

    def test_NewerVersionGoesToTheDemo(self):
        data = os.path.join(self.tree.home, "data")
        r = self.tree.run("run.sh", "--local", "--newer-version", "--screenshot", "x.png",
                          env={"XDG_DATA_HOME": data})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        calls = self.tree.calls()
        self.assertIn("--newer-version", [c for c in calls if c.startswith("servers ")][0].split())
        self.assertNotIn("--newer-version", [c for c in calls if c.startswith("app ")][0].split())
        self.tree.forget_calls()
        r = self.tree.run("run.sh", "--newer-version", "--screenshot", "x.png")
        self.assertEqual(r.returncode, 1)
        self.assertIn("--newer-version goes with --local", r.stderr)
        self.assertEqual(self.tree.calls(), [])


class InstallDeps(unittest.TestCase):
    """scripts/install-deps.sh with stand-ins for dpkg-query, apt-get and sudo."""

    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.close)
        for name in ("install-deps.sh", "packages.txt"):
            shutil.copy(os.path.join(SOURCE, "scripts", name), os.path.join(self.tree.root, "scripts", name))
        with open(os.path.join(SOURCE, "scripts", "packages.txt")) as f:
            self.wanted = [ln.split()[0] for ln in f if ln.strip() and not ln.lstrip().startswith("#")]
        write(os.path.join(self.tree.bin, "apt-get"), '#!/usr/bin/env bash\necho "apt-get $*" >> "$FAKE_LOG"\n')
        write(os.path.join(self.tree.bin, "sudo"), '#!/usr/bin/env bash\nexec "$@"\n')

    def test_AsksForAllPackagesAtOnceAndInstallsOnlyTheMissing(self):
        # dpkg-query knows each package in a state: installed ("ii "), its
        # configuration left after removal ("rc "), or not at all.
        removed, unknown = self.wanted[3], self.wanted[-1]
        lines = "".join(f"{p}\t{'rc ' if p == removed else 'ii '}\\n" for p in self.wanted if p != unknown)
        for listed, expected in [(lines, [removed, unknown]),
                                 ("".join(f"{p}\tii \\n" for p in self.wanted), [])]:
            with self.subTest(missing=expected):
                write(os.path.join(self.tree.bin, "dpkg-query"),
                      f'#!/usr/bin/env bash\necho "dpkg-query $*" >> "$FAKE_LOG"\nprintf "{listed}"\n'
                      + ("exit 1\n" if expected else "exit 0\n"))
                self.tree.forget_calls()
                r = self.tree.run("install-deps.sh")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                calls = self.tree.calls()
                self.assertEqual(len([c for c in calls if c.startswith("dpkg-query")]), 1, calls)
                installs = [c for c in calls if c.startswith("apt-get") and " install " in c]
                if expected:
                    self.assertEqual(len(installs), 1, calls)
                    self.assertEqual(installs[0].split()[-len(expected):], expected)
                else:
                    self.assertEqual(installs, [])
                    self.assertIn(f"all {len(self.wanted)} packages present", r.stdout)


CTEST_OUTPUT = textwrap.dedent("""\
    Test project /tree/build/{preset}
        Start 1: a.ok
    1/6 Test #1: a.ok ....   Passed    0.01 sec
    2/6 Test #2: endtoend.AppToApp ....***Skipped   0.01 sec
    3/6 Test #3: endtoend.ScreenWalk ....***Skipped   0.01 sec
    4/6 Test #4: a.bad ....***Failed    0.01 sec
    5/6 Test #5: a.missing ....***Not Run   0.00 sec
    6/6 Test #6: a.ok2 ....   Passed    0.01 sec

    50% tests passed, 2 tests failed out of 6

    Total Test time (real) =   0.17 sec

    The following tests did not run:
    \t  2 - endtoend.AppToApp (Skipped)
    \t  3 - endtoend.ScreenWalk (Skipped)
    \t  7 - a.off (Disabled)

    The following tests FAILED:
    \t  4 - a.bad (Failed)
    \t  5 - a.missing (Not Run)
    Errors while running CTest
    """)

CTEST_GREEN = textwrap.dedent("""\
    100% tests passed, 0 tests failed out of 3

    Total Test time (real) =   0.17 sec

    The following tests did not run:
    \t  3 - endtoend.AppToApp (Skipped)
    """)


class TestSh(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.close)

    def fake_ctest(self, outputs):
        """ctest printing `outputs[preset]` and failing as ctest does when a test failed."""
        script = "#!/usr/bin/env bash\ncase \"$2\" in\n"
        for preset, text in outputs.items():
            path = os.path.join(self.tree.top, f"ctest-{preset}.txt")
            with open(path, "w") as f:
                f.write(text.replace("{preset}", preset))
            failed = "FAILED" in text
            script += f"  {preset}) cat '{path}'; exit {8 if failed else 0} ;;\n"
        script += "esac\nexit 1\n"
        write(os.path.join(self.tree.bin, "ctest"), script)

    def test_SaysHowManyWereSkipped(self):
        cases = [
            # presets with their ctest output, the lines the summary ends with, exit status
            ({"default": CTEST_GREEN}, ["preset default: 2 passed, 1 skipped, 0 failed",
                                        "total: 2 passed, 1 skipped, 0 failed"], 0),
            ({"default": CTEST_OUTPUT, "asan": CTEST_GREEN},
             ["preset default: 2 passed, 3 skipped, 2 failed", "preset asan: 2 passed, 1 skipped, 0 failed",
              "total: 4 passed, 4 skipped, 2 failed"], 1),
        ]
        for outputs, summary, status in cases:
            with self.subTest(presets=list(outputs)):
                self.fake_ctest(outputs)
                r = self.tree.run("test.sh", *outputs)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                lines = r.stdout.splitlines()
                for expected in summary:
                    self.assertIn(expected, lines)
                self.assertEqual(lines[-1], summary[-1])


if __name__ == "__main__":
    unittest.main()
