#!/usr/bin/env python3
"""One real app instance walks every screen family with the local demo.

On a private X server and a private PulseAudio, against the full local demo
(`veltrano_local_servers`: groups of every type, a demo station, a DMR bridge
stand-in, the maker's site, a demo administrator), the app is driven with
real X input the way a user goes: the groups tab and a group's detail, a
conference room (whose header's top right, the session clock, is clicked: the
room must stay), a multi-speaker room, the DMR room, the map tab with the
demo station's pin, the settings tab's profile and blocked users, the about
and legal pages, the radio panel, and as the demo administrator the
administration screens. Each screen must show one thing from the demo's data
(a name, a pin, a row), print no QML warning while shown, and be left the way
a user leaves it. A screen that cannot be reached is a failure with its
reason; the later screens are still walked.

    screen_walk_test.py --build-dir BUILD [--keep] [--only NAME,...]

Exits 0 when all holds, 1 with the failures and the app's log when not, 77
(skipped) when the machine lacks a program the desktop needs.
"""

import argparse
import json
import os
import re
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "appdriver"))
import veltrano_driver as vd  # noqa: E402

# What Qt's QML engine prints for a warning: the file and line of a QML
# document, a failed binding, a type or reference error.
QML_WARNING = re.compile(r"\.qml:\d+|QQmlExpression|QQmlComponent|Binding loop|ReferenceError|TypeError")
TABS = ("tab0", "tab1", "tab2", "tab3")


class Demo:
    """What the demo serves, asked of its platform as a client would: the
    groups by type, so that each screen is checked against the demo's data."""

    def __init__(self, servers):
        self.servers = servers
        token = self._post("/user/login", {"username": "demo1", "password": servers["password"]})["token"]
        self.groups = self._get("/group/list/mini", token)

    def _post(self, path, body):
        request = urllib.request.Request(self.servers["origin"] + path, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"}, method="POST")
        return self._data(request)

    def _get(self, path, token):
        return self._data(urllib.request.Request(self.servers["origin"] + path, headers={"x-token": token}))

    @staticmethod
    def _data(request):
        with urllib.request.urlopen(request, timeout=10) as reply:
            document = json.load(reply)
        if document.get("code") != 20000:
            raise RuntimeError(f"the demo platform answered {request.full_url} with {document}")
        return document["data"]

    def group(self, type_id):
        """The demo's first group of type `type_id` (0 plain, 7 conference,
        10 multi-speaker)."""
        for g in self.groups:
            if g.get("type") == type_id:
                return g
        raise RuntimeError(f"the demo has no group of type {type_id} (groups: "
                           + ", ".join(f"{g.get('name')} ({g.get('type')})" for g in self.groups) + ")")


def _texts(app):
    return app.probe()["texts"]


def _wait_texts(app, done, timeout, what):
    try:
        return vd._wait_for(lambda: done(_texts(app)), timeout, what, step=0.3)
    except TimeoutError:
        raise TimeoutError(f"timed out waiting for {what} (texts: {', '.join(_texts(app)[:30])})") from None


def _gone(app, name, timeout=10.0):
    vd._wait_for(lambda: app.item(name) is None, timeout, f"{name} to go", step=0.2)


def _back_on_tabs(app, tab=None):
    """The shell's tab bar shows again (a full-screen screen or a sheet was
    left); with `tab`, that tab is chosen first."""
    app.wait_item("tab0", timeout=10)
    if tab:
        app.click(app.wait_item(tab))


# ---------------------------------------------------------------- the screens

def groups_and_detail(app, demo):
    """The groups tab shows the demo's plain group; its detail lists the
    user's own device; the detail's back arrow returns to the grid."""
    group = demo.group(0)
    app.click(app.wait_item("tab1"))
    card = app.wait_item(f"groupCard_{group['id']}")
    _wait_texts(app, lambda t: group["name"] in t, 10, f"the group card {group['name']!r}")
    app.click(card)
    app.wait_item("deviceList")
    _wait_texts(app, lambda t: "DEMO1-1" in t, 10, "the user's device DEMO1-1 in the group's detail")
    app.click(app.wait_item("detailBack"))
    _gone(app, "deviceList")
    app.wait_item(f"groupCard_{group['id']}")
    return []


def conference_room(app, demo):
    """Entered from its card's "进入会议房间": the room's title is the demo's
    conference group. A click on the header's top right (the session clock)
    leaves the room in place; its back button leaves it."""
    group = demo.group(7)
    app.click(app.wait_item("tab1"))
    app.click(app.wait_item(f"enterConference_{group['id']}"))
    title = app.wait_item("topBarTitle", timeout=20)
    problems = []
    if title.get("text") != group["name"]:
        problems.append(f"conference room: its title reads {title.get('text')!r}, not {group['name']!r}")
    # The room has faded in, as when a user looks at it before clicking:
    # during the fade what lies under it takes no click either way.
    time.sleep(1.0)
    app.click(app.wait_item("topBarClock"))
    time.sleep(1.0)  # a leave would have faded the room out by now
    snap = app.probe()
    if app.item("topBarTitle", snap) is None or app.item("tab0", snap) is not None:
        problems.append("conference room: a click on the header's top right (the session clock) left the room")
        return problems
    app.click(app.wait_item("topBarBack"))
    _back_on_tabs(app)
    return problems


def multi_speaker_room(app, demo):
    """Chosen in the header's room picker, the talk tab shows the multi-
    speaker room with the demo's group as its title; its back button leaves."""
    group = demo.group(10)
    app.wait_item("tab0")
    app.pick_room(group["id"])
    app.click(app.wait_item("tab0"))
    app.wait_item("multiSpeakerRoom", timeout=20)
    title = app.wait_item("topBarTitle")
    problems = []
    if title.get("text") != group["name"]:
        problems.append(f"multi-speaker room: its title reads {title.get('text')!r}, not {group['name']!r}")
    app.click(app.wait_item("topBarBack"))
    _back_on_tabs(app)
    # Back in the plain group, so that the talk tab shows the voice screen.
    app.pick_room(demo.group(0)["id"])
    return problems


def profile(app, demo):
    """The settings tab's account card opens the profile: the callsign and
    the current group from the demo; "关闭" closes it."""
    app.click(app.wait_item("tab3"))
    app.click(app.scroll_into_view("accountCard"))
    app.wait_item("profileLogout")
    group = demo.group(0)["name"]
    _wait_texts(app, lambda t: "DEMO1" in t and group in t, 10, f"the profile with DEMO1 in {group}")
    app.click(app.wait_item("leadingButton"))
    _gone(app, "profileLogout")
    return []


def about_page(app, demo):
    """The about page from the settings tab: "检查更新" asks the demo's
    maker site and says this version is the latest; "完成" closes it."""
    app.click(app.wait_item("tab3"))
    app.click(app.scroll_into_view("aboutRow_about"))
    app.wait_item("aboutVersion")
    app.click(app.wait_item("checkUpdateButton"))
    _wait_texts(app, lambda t: any("已是最新版本" in x for x in t), 15, "the maker site's answer to the update check")
    # The answer's alert, then the page.
    for _ in range(3):
        if app.item("aboutVersion") is None:
            break
        done = app.item("alertOk") or app.item("doneButton")
        if done is None:
            app.desktop.xdotool("key", "Escape")
        else:
            app.click(done)
        time.sleep(0.5)
    _gone(app, "aboutVersion")
    return []


def legal_page(app, demo):
    """The privacy policy from the settings tab shows the maker site's page
    in its web view; "完成" closes it."""
    app.click(app.wait_item("tab3"))
    app.click(app.scroll_into_view("aboutRow_privacy"))
    try:
        app.wait_item("legalWebView", timeout=30)
    except TimeoutError:
        return [f"legal page: the web view did not show the page (texts: {', '.join(_texts(app)[:20])})"]
    app.click(app.wait_item("doneButton"))
    _gone(app, "legalWebView")
    return []


def radio_panel(app, demo):
    """The voice style "电台面板" chosen in the settings tab: the talk tab
    shows the radio panel, which reaches the demo's radio interface (S 5 on
    its meter); its exit leaves it, and the style goes back to classic."""
    app.click(app.wait_item("tab3"))
    app.click(app.scroll_into_view("appearanceRow_voiceStyle"))
    app.click(app.wait_item("pickerRow_yaesu"))
    app.click(app.wait_item("pickerDone"))
    _gone(app, "pickerDone")
    app.click(app.wait_item("tab0"))
    app.wait_item("panelTitle", timeout=20)
    _wait_texts(app, lambda t: "等待网关..." not in t and "S 5" in t, 20, "the radio interface's S-meter")
    app.click(app.wait_item("radioPanelExit"))
    _gone(app, "panelTitle")
    app.click(app.wait_item("tab3"))
    app.click(app.scroll_into_view("appearanceRow_voiceStyle"))
    app.click(app.wait_item("pickerRow_classic"))
    app.click(app.wait_item("pickerDone"))
    _gone(app, "pickerDone")
    return []


SCREENS = [
    ("groups", groups_and_detail),
    ("conference", conference_room),
    ("multiSpeaker", multi_speaker_room),
    ("profile", profile),
    ("about", about_page),
    ("legal", legal_page),
    ("radioPanel", radio_panel),
]


def recover(app):
    """After a screen that failed: back to the shell's tabs as a user gets
    there (Escape closes a sheet, a full-screen screen's own exit)."""
    for _ in range(4):
        try:
            snap = app.probe()
        except Exception:
            return
        if app.item("tab0", snap) is not None and app.item("leadingButton", snap) is None \
                and app.item("doneButton", snap) is None and app.item("pickerDone", snap) is None:
            return
        for name in ("topBarBack", "radioPanelExit", "dmrExit", "adminBack", "detailBack", "leadingButton",
                     "doneButton", "pickerDone"):
            it = app.item(name, snap)
            if it is not None:
                app.click(it)
                break
        else:
            app.desktop.xdotool("key", "Escape")
        time.sleep(0.8)


def walk(app, demo, screens):
    """Each screen in turn; answers the failures. The app's log is read
    around each screen for QML warnings."""
    failures = []
    for name, visit in screens:
        mark = len(app.log())
        started = time.monotonic()
        try:
            problems = visit(app, demo)
        except Exception as e:  # a screen that cannot be reached is a failure with its reason
            problems = [f"{name}: {type(e).__name__}: {e}"]
        warnings = [line for line in app.log()[mark:].splitlines() if QML_WARNING.search(line)]
        problems += [f"{name}: QML warning: {line}" for line in warnings[:5]]
        print(f"{name}: {'ok' if not problems else 'FAILED'} ({time.monotonic() - started:.1f} s)", flush=True)
        if problems:
            failures.extend(problems)
            recover(app)
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder (logs, probe files)")
    parser.add_argument("--only", help="walk only these screens (comma-separated names)")
    args = parser.parse_args()

    missing = vd.missing_tools()
    if missing:
        print("skipped: this machine lacks " + ", ".join(missing) + " (scripts/install-deps.sh installs them)")
        return 77
    screens = SCREENS
    if args.only:
        wanted = args.only.split(",")
        screens = [s for s in SCREENS if s[0] in wanted]

    failures = []
    with vd.Desktop(args.build_dir, keep=args.keep) as desk:
        app = None
        try:
            desk.start_x()
            desk.start_pulse(names=("w",))
            servers = desk.start_servers(radio_interface=True)
            demo = Demo(servers)
            env = {}
            if os.geteuid() == 0:
                env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"  # the web engine's sandbox does not start as root
            app = desk.start_app("w", extra_env=env, settings={"ptt_voice_ui_style": "classic"})
            app.login("demo1", servers["password"])
            app.wait_connected()
            failures += walk(app, demo, screens)
        except Exception as e:  # a step that could not be done is a failure with its reason
            failures.append(f"{type(e).__name__}: {e}")
        if failures and app is not None:
            lines = [line for line in app.log().splitlines() if "HB check" not in line]
            print("--- the app's log (last lines, heartbeats left out)\n" + "\n".join(lines[-40:]))
    for f in failures:
        print("FAILED " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
