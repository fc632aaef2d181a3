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
# The demo's multi-speaker room and its plain group where the demo station
# talks, texts and moves (the station has a device in each, in this order).
MULTI_SPEAKER_GROUP = 4
STATION_GROUP = 5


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

    def group_by_id(self, group_id):
        for g in self.groups:
            if g.get("id") == group_id:
                return g
        raise RuntimeError(f"the demo has no group {group_id}")

    def station(self, group_id):
        """The demo station's device in `group_id` ("CALL-SSID")."""
        return self.servers["station"].split(",")[[MULTI_SPEAKER_GROUP, STATION_GROUP].index(group_id)]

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


def _settled(app, name, timeout=10.0):
    """The item `name` once two looks a moment apart find it in one place."""
    last = [None]

    def still():
        it = app.item(name)
        same = it is not None and last[0] is not None and (it["x"], it["y"]) == (last[0]["x"], last[0]["y"])
        last[0] = it
        return it if same else None
    return vd._wait_for(still, timeout, f"{name} to stay in one place", step=0.3)


def _in_place(before, after):
    """Whether an item looked at again (`after`, None where gone) lies where
    it lay (`before`)."""
    return after is not None and (after["x"], after["y"], after["w"], after["h"]) == \
        (before["x"], before["y"], before["w"], before["h"])


def _back_on_tabs(app, tab=None):
    """The shell's tab bar shows again (a full-screen screen or a sheet was
    left); with `tab`, that tab is chosen first."""
    app.wait_item("tab0", timeout=10)
    if tab:
        app.click(app.wait_item(tab))


def _in_group(app, group):
    """`app` in `group`, chosen in the header's room picker where it is in
    another (so that one screen that failed leaves the next its group)."""
    app.wait_item("tab0")
    if app.group_name() != group["name"]:
        # From the groups tab: on the talk tab a room would take the window
        # (and hide the header) as soon as it is picked.
        app.click(app.wait_item("tab1"))
        app.pick_room(group["id"])
    vd._wait_for(lambda: app.group_name() == group["name"], 10, f"the header to show {group['name']}", step=0.3)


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
    speaker room with the demo's group as its title and a tile for the demo
    station while it talks; its back button leaves."""
    group = demo.group_by_id(MULTI_SPEAKER_GROUP)
    _in_group(app, group)
    app.click(app.wait_item("tab0"))
    app.wait_item("multiSpeakerRoom", timeout=20)
    title = app.wait_item("topBarTitle")
    problems = []
    if title.get("text") != group["name"]:
        problems.append(f"multi-speaker room: its title reads {title.get('text')!r}, not {group['name']!r}")
    callsign = demo.station(MULTI_SPEAKER_GROUP).split("-")[0]

    def tile():
        return any(it["name"] == "callsign" and callsign in (it.get("text") or "") for it in app.probe()["items"])
    try:
        vd._wait_for(tile, 20, f"a speaker tile of {callsign}", step=0.3)
    except TimeoutError:
        problems.append(f"multi-speaker room: no speaker tile of the demo station {callsign} while it talks")
    app.click(app.wait_item("topBarBack"))
    _back_on_tabs(app)
    # Back in the plain group, so that the talk tab shows the voice screen.
    _in_group(app, demo.group(0))
    return problems


def dmr_room(app, demo):
    """The groups tab's DMR card opens the DMR settings; with a callsign, a
    DMR id and a password saved, "监听" links to the demo's bridge and "进入
    通话" enters the DMR room: its bridge lamp reads ready and the bridge's
    received call shows in the last-heard list; its exit leaves it."""
    app.click(app.wait_item("tab1"))
    app.click(app.wait_item("dmrCardTap"))
    app.wait_item("dmrSettingsScreen")
    app.type_into(app.wait_item("dmrCallsignField"), "DEMO1")
    app.type_into(app.wait_item("dmrIdField"), "4600001")
    app.type_into(app.wait_item("dmrPasswordField"), "hotspot")
    app.click(app.wait_item("dmrSettingsSave"))
    app.click(app.scroll_into_view("dmrListen"))
    try:
        app.click(app.scroll_into_view("dmrEnterRoom"))
    except TimeoutError:
        return [f"DMR: the bridge did not link (status {app.probe_text('dmrLinkStatus')!r})"]
    app.wait_item("dmrRoomScreen", timeout=20)
    _wait_texts(app, lambda t: "WS" in t and t[t.index("WS") + 1] == "就绪", 10, "the bridge lamp to read 就绪")
    count = lambda: app.probe_text("dmrLastHeardCount") or "0"  # noqa: E731
    try:
        vd._wait_for(lambda: count() != "0", 20, "a received call", step=0.5)
    except TimeoutError:
        return [f"DMR room: no call of the demo's bridge in the last-heard list (texts: {', '.join(_texts(app)[:30])})"]
    app.click(app.wait_item("dmrExit"))
    _back_on_tabs(app)
    return []


def map_tab(app, demo):
    """The map tab lists the demo station in its tag strip; its tag brings
    its pin into view, and the pin opens the station's sheet, which "关闭"
    closes."""
    _in_group(app, demo.group_by_id(STATION_GROUP))
    station = demo.station(STATION_GROUP)
    app.click(app.wait_item("tab2"))
    tag_name = f"tag_{station}"
    app.wait_item(tag_name, timeout=20)
    # The strip grows while the tab starts (the own position's tag comes in
    # front of the others when the position arrives): a tag is clicked where
    # it stays, and clicked again where the strip moved under the click (that
    # click reached a neighbour, as a finger would).
    for _ in range(3):
        tag = _settled(app, tag_name)
        app.click(tag)
        snap = app.probe()
        after = app.item(tag_name, snap)
        if after is not None and (after["x"], after["y"]) == (tag["x"], tag["y"]):
            break
        print(f"map: the tag strip moved under the click ({tag} then {after}); clicked again", flush=True)
    view = app.item("mapItem", snap)

    def pin_in_view():
        pin = app.item(f"pin_{station}")
        if pin and view["x"] <= pin["x"] + pin["w"] / 2 <= view["x"] + view["w"] \
                and view["y"] <= pin["y"] + pin["h"] / 2 <= view["y"] + view["h"]:
            return pin
        return None
    try:
        pin = vd._wait_for(pin_in_view, 10, f"the pin of {station} in view", step=0.3)
    except TimeoutError:
        return [f"map: the pin of {station} did not come into view ({app.item(f'pin_{station}')})"]
    app.click(pin)
    app.wait_item("detailClose")
    _wait_texts(app, lambda t: station in t, 5, f"{station} on its sheet")
    app.click(app.wait_item("detailClose"))
    _gone(app, "detailClose")
    return []


def blocked_users(app, demo):
    """A long press on one of the demo station's recordings on the voice
    screen, then "屏蔽": the settings tab's blocked users list the station;
    "取消屏蔽" takes it off again and "完成" closes the list."""
    _in_group(app, demo.group_by_id(STATION_GROUP))
    callsign = demo.station(STATION_GROUP).split("-")[0]
    app.click(app.wait_item("tab0"))

    def recording():
        snap = app.probe()
        area = app.item("historyList", snap)
        if area is None:
            return None
        inside = [it for it in snap["items"] if it["name"].startswith("bubble_") and it["w"] > 0
                  and area["y"] <= it["y"] and it["y"] + it["h"] <= area["y"] + area["h"]]
        return inside[-1] if inside else None
    # A new recording moves the list now and then, which cancels a press
    # on it: a press whose bubble moved is tried again. One whose bubble
    # stayed where it was held opened no menu, which fails.
    for attempt in range(3):
        bubble = vd._wait_for(recording, 30, "a recording of the demo station", step=0.5)
        app.press_and_hold(bubble)
        try:
            block = app.wait_item("menuItem_block", timeout=15)
            break
        except TimeoutError:
            after = app.item(bubble["name"])
            if attempt == 2 or _in_place(bubble, after):
                raise TimeoutError(f"a long press on {bubble['name']} opened no menu (held at {bubble}, "
                                   f"now {after})") from None
            print(f"blocked users: the list moved under the press ({bubble} then {after}); pressed again",
                  flush=True)
    # A press on the menu within its first 400 ms is refused by design (it
    # belongs to the gesture that opened it, or was aimed at what lay there
    # before); a user reads the menu before choosing, and so does the walk.
    time.sleep(0.5)
    app.click(block)
    _gone(app, "recordMenu")
    app.click(app.wait_item("tab3"))
    app.click(app.scroll_into_view("blockedRow"))
    try:
        app.wait_item(f"blocked_{callsign}", timeout=10)
    except TimeoutError:
        return [f"blocked users: {callsign} is not listed (texts: {', '.join(_texts(app)[-10:])})"]
    app.click(app.wait_item(f"unblock_{callsign}"))
    app.wait_item("blockedEmpty", timeout=5)
    app.click(app.wait_item("trailingButton"))
    _gone(app, "blockedEmpty")
    return []


def profile(app, demo):
    """The settings tab's account card opens the profile: the callsign and
    the current group from the demo; "关闭" closes it."""
    _in_group(app, demo.group(0))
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
    try:
        app.wait_item("noUpdateMessage", timeout=15)
    except TimeoutError:
        return [f"about: no answer to the update check from the demo's maker site (texts: "
                f"{', '.join(_texts(app)[-12:])})"]
    _wait_texts(app, lambda t: any("已是最新版本" in x for x in t), 5, "\"已是最新版本\"")
    app.click(app.wait_item("noUpdateOk"))
    _gone(app, "noUpdateOk")
    app.click(app.wait_item("doneButton"))
    _gone(app, "aboutVersion")
    return []


def legal_page(app, demo):
    """The privacy policy from the settings tab shows the maker site's page
    in its web view; "完成" closes it."""
    app.click(app.wait_item("tab3"))
    app.click(app.scroll_into_view("aboutRow_privacy"))
    try:
        # The web engine starts with the first page (its main-thread part
        # too): on a loaded machine that takes many times a second.
        app.wait_item("legalWebView", timeout=60)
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


def administration(app, demo):
    """As the demo administrator (logged in through the login screen after a
    logout from the profile): the settings tab's user, registration and node
    screens each list the demo's records; each one's back button leaves it."""
    app.click(app.wait_item("tab3"))
    app.click(app.scroll_into_view("accountCard"))
    app.click(app.wait_item("profileLogout"))
    app.login(demo.servers["admin"], demo.servers["password"])
    app.click(app.wait_item("tab3"))
    problems = []
    node = "127.0.0.1:" + demo.servers["port"]
    for row, card, shown, failed in (("adminRow_adminUsers", "userCard_", "DEMO1", "usersError"),
                                     ("adminRow_adminRegistrations", "registrationCard_", "待审核",
                                      "registrationsError"),
                                     ("adminRow_adminNodes", "nodeCard_", node, None)):
        # Right after the login the settings page is still filling in (the
        # account's details, the rights' section) and its rows move: a click
        # that landed beside the row (which lies elsewhere now) is made again
        # on where it now lies, as a user would. One that landed on the row
        # and opened nothing fails.
        for attempt in range(3):
            clicked = app.scroll_into_view(row)
            app.click(clicked)
            try:
                app.wait_item("adminBack", timeout=30)
                break
            except TimeoutError:
                now = app.item(row)
                if attempt == 2 or _in_place(clicked, now):
                    raise TimeoutError(f"{row} did not open at a click on it (clicked at {clicked}, "
                                       f"now {now})") from None
                print(f"administration: {row} moved under the click ({clicked} then {now}); again", flush=True)
        # A list loaded from the platform and built row by row: on a loaded
        # machine that takes many times what it takes on an idle one, and a
        # platform starved past the app's time limit for an exchange is told
        # on the page (its error line). A user then leaves and opens the page
        # again; so does the walk, twice at most, and the last try is judged
        # whole. A page that shows neither rows nor its error fails at once.
        for attempt in range(3):
            def rows_or_error():
                items = app.probe()["items"]
                if any(it["name"].startswith(card) for it in items):
                    return "rows"
                if failed and any(it["name"] == failed for it in items):
                    return "error"
                return None
            try:
                outcome = vd._wait_for(rows_or_error, 60, f"a {card} row", step=0.3)
                if outcome == "error" and attempt < 2:
                    print(f"administration: {row}: the page said the platform failed "
                          f"({', '.join(_texts(app)[-3:])}); opened again", flush=True)
                    app.click(app.wait_item("adminBack"))
                    _gone(app, "adminBack")
                    app.click(app.scroll_into_view(row))
                    app.wait_item("adminBack", timeout=30)
                    continue
                if outcome == "error":
                    raise TimeoutError("the page said the platform failed at every try")
                _wait_texts(app, lambda t: any(shown in x for x in t), 30, f"{shown!r} among the rows")
            except TimeoutError as e:
                problems.append(f"administration: {row}: {e} (texts: {', '.join(_texts(app)[-10:])})")
            break
        app.click(app.wait_item("adminBack"))
        _gone(app, "adminBack")
    return problems


SCREENS = [
    ("groups", groups_and_detail),
    ("conference", conference_room),
    ("multiSpeaker", multi_speaker_room),
    ("dmr", dmr_room),
    ("map", map_tab),
    ("blocked", blocked_users),
    ("profile", profile),
    ("about", about_page),
    ("legal", legal_page),
    ("radioPanel", radio_panel),
    # Last: it logs the demo user out.
    ("administration", administration),
]


# What closes what a failed screen may have left open, in the order tried:
# alerts first, then sheets and pages, then full-screen screens.
CLOSERS = ("noUpdateOk", "alertCancel", "deleteCancel", "clearCancel", "keypadCancel", "detailClose",
           "cancelMultiSelect", "pickerDone", "themeDone", "trailingButton", "leadingButton", "doneButton",
           "placeholderClose", "dmrSettingsBack", "adminBack", "detailBack", "topBarBack", "radioPanelExit",
           "dmrExit")


def recover(app):
    """After a screen that failed: back to the shell's tabs with nothing over
    them, as a user gets there (an alert's button, a sheet's close, a
    full-screen screen's exit; Escape where none shows)."""
    for _ in range(8):
        try:
            snap = app.probe()
        except Exception:
            return
        if app.item("menuBackdrop", snap):
            app.desktop.xdotool("key", "Escape")
        else:
            closer = next((app.item(n, snap) for n in CLOSERS if app.item(n, snap) is not None), None)
            if closer is None:
                if app.item("tab0", snap) is not None:
                    return
                app.desktop.xdotool("key", "Escape")
            else:
                app.click(closer)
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
            try:
                shown = [it["name"] for it in app.probe()["items"] if it["w"] > 0 and not it["name"].endswith("Loader")]
                problems.append(f"{name}: the window showed {', '.join(shown[:40])}")
            except Exception:
                pass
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
            # The demo station talks in the multi-speaker room and in a plain
            # group of its own, often; the bridge calls often: each shows
            # within seconds.
            servers = desk.start_servers(radio_interface=True, extra_args=(
                "--station-groups", f"{MULTI_SPEAKER_GROUP},{STATION_GROUP}", "--station-every", "5",
                "--bridge-call-every", "4"))
            demo = Demo(servers)
            env = {}
            if os.geteuid() == 0:
                env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"  # the web engine's sandbox does not start as root
            app = desk.start_app("w", extra_env=env, settings={"ptt_voice_ui_style": "classic"})
            app.login("demo1", servers["password"])
            app.wait_connected()
            failures += [f"start and login: QML warning: {line}" for line in app.log().splitlines()
                         if QML_WARNING.search(line)][:5]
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
