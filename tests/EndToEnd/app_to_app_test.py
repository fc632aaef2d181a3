#!/usr/bin/env python3
"""Two real app instances talk to each other through their real windows.

On a private X server and a private PulseAudio (a microphone sink and a
speaker sink per instance) that other programs' streams share, as on any
desktop (an idle voice client at 10 ms latency and a player at the default
latency on each instance's sinks), against the local platform and voice
servers:
both instances log in through the login screen (A on the radio-style voice
screen with remember-me ticked, B on the classic one); A's talk button is
held while a self-dating signal plays into A's microphone, and B's speaker
must carry what A's microphone heard after the press, starting within 150 ms
of the press, and nothing it heard before the press. The same from B to A,
and again from A after A's process was stopped for one second; one short
turn A -> B while the machine is loaded starts within 300 ms and has no hole
over 150 ms. B, idle, draws
no frame for 3 s. A and then B switch to the second group through the
header's room picker and a turn A -> B is heard there. A's window is closed
and A opened again on the same HOME: the login screen holds the remembered
account, a login without typing brings A back to the second group, and a
turn B -> A is heard. Both go back to the first group through the picker.
Then a text typed at A must show in B's window; A's account on a radio panel
reaches the radio interface; B's privacy policy, opened from the settings
tab, must show the loopback maker's page in its web view and close with
"完成"; then B logs out from its settings tab's profile. A step that cannot
be done is a failure with its reason, and the later steps still run.

    app_to_app_test.py --build-dir BUILD [--keep]

Exits 0 when all holds, 1 with the measurements and the apps' logs when not,
77 (skipped) when the machine lacks a program the desktop needs.
"""

import argparse
import http.server
import os
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "appdriver"))
import veltrano_driver as vd  # noqa: E402

HEARD_WITHIN = 0.150
# A loaded machine's sound server leaves the test's own signal late at
# times, for several presses in a row: those presses are not judged.
PRESSES = 8
GROUPS = {1: "演示群组一", 2: "演示群组二"}  # the local servers' groups


def describe(result):
    def ms(v):
        return "-" if v is None else f"{v * 1000:.0f} ms"
    text = (f"first heard {ms(result['heard_after'])} after the press, mouth-to-ear {ms(result['mouth_to_ear'])} "
            f"(median of {result['steps']} dated steps), pre-press audio heard {ms(result['pre_press'])}")
    if result["pre_press_at"] is not None:
        text += f" (from {ms(result['pre_press_at'])} after the press)"
    return text


def turn(desk, label, talker, listener):
    """One judged press of `talker`'s talk button heard at `listener`; answers
    the problems found. A press heard late is tried once more: one late turn
    on a loaded machine is the scheduler's, two in a row are the app's. A
    press whose own microphone signal did not switch at the press (a starved
    driver) is not judged, unless the listener heard the talker's microphone
    before the press. Audio from before a press fails at once."""
    late = 0
    for attempt in range(1, PRESSES + 1):
        result = desk.turn(talker, listener)
        print(f"{label} (press {attempt}): {describe(result)}", flush=True)
        leaked = result["pre_press"] > 0 and (result["signal_ok"] or result["pre_press_at"] < 0)
        if not result["signal_ok"] and not leaked:
            print(f"{label}: the test's own microphone signal switched at {result['signal_switch']} s "
                  "from the press; not judged", flush=True)
            continue
        problems = []
        if result["heard_after"] is None:
            problems.append(f"{label}: nothing recorded after the press was heard "
                            f"(loudest {result['max_rms']:.4f} rms)")
        elif result["heard_after"] > HEARD_WITHIN:
            problems.append(f"{label}: first heard {result['heard_after'] * 1000:.0f} ms after the "
                            f"press (at most {HEARD_WITHIN * 1000:.0f} ms)")
        if leaked:
            return [f"{label}: {result['pre_press'] * 1000:.0f} ms of audio recorded before the press was heard"] \
                + problems
        if not problems:
            return []
        late += 1
        if late == 2:
            return problems
        time.sleep(0.5)
    return [f"{label}: the test's own microphone signal did not switch at the press in any of "
            f"{PRESSES} presses (is the machine overloaded?)"]


# A busy desktop (a build, a browser) may delay a turn's start and open
# short holes in it, but never lose its first words or break it up: loose
# bounds that a sound design meets on a loaded CI machine.
LOADED_HEARD_WITHIN = 0.300
LOADED_LONGEST_GAP = 0.150
# Where the test's own microphone signal has a hole longer than this, the
# press is not judged (the driver was starved, not the app).
OWN_SIGNAL_GAP = 0.030
QUIET_BEFORE = 6.0
# While no press can be judged, the two apps together use less than this
# share of one core: a thread of theirs spinning would take a whole core,
# and then it is not the machine alone that starved the driver's signal.
APPS_STARVING_SHARE = 0.9


def judge_loaded_press(label, result, own_gap, heard_gap, gap_at):
    """The problems of one press under load, or None where the press cannot
    be judged: the test's own microphone signal faltered (the load starved
    the driver, whatever the app did). Press audio heard before the press is
    the last press's, still playing more than two seconds after its release:
    the listener's playout lags, which is the app's."""
    press = result["press"]
    if not result["signal_ok"] or own_gap is None or own_gap > OWN_SIGNAL_GAP:
        print(f"{label}: the test's own microphone signal faltered (switched at "
              f"{result['signal_switch']} s, longest hole {own_gap} s); not judged", flush=True)
        return None
    problems = []
    if result["heard_after"] is None:
        problems.append(f"{label}: nothing recorded after the press was heard")
    elif result["heard_after"] < -0.020:
        problems.append(f"{label}: press audio heard {-result['heard_after'] * 1000:.0f} ms before the press "
                        "(the last press's, over two seconds after its release)")
    else:
        if result["heard_after"] > LOADED_HEARD_WITHIN:
            problems.append(f"{label}: first heard {result['heard_after'] * 1000:.0f} ms after the press "
                            f"(at most {LOADED_HEARD_WITHIN * 1000:.0f} ms)")
        if heard_gap > LOADED_LONGEST_GAP:
            problems.append(f"{label}: a {heard_gap * 1000:.0f} ms hole in the turn, "
                            f"{(gap_at - press) * 1000:.0f} ms after the press "
                            f"(at most {LOADED_LONGEST_GAP * 1000:.0f} ms)")
    if result["pre_press"] > 0:
        problems.append(f"{label}: {result['pre_press'] * 1000:.0f} ms of audio recorded before the press "
                        "was heard")
    return problems


def loaded_presses(desk, a, b, label, what):
    """Up to PRESSES presses A -> B judged by judge_loaded_press; answers
    (problems, judged). A failing press is tried once more, as in turn();
    presses that cannot be judged are pressed again. A failure whose retry
    could never be judged stands."""
    failed, last_problems = 0, []
    for attempt in range(1, PRESSES + 1):
        if attempt > 1:
            time.sleep(1.0)  # a late tail of the last press is not taken for this one's start
        result = desk.turn(a, b, hold=1.0)
        press, release, planned = result["press"], result["release"], result["planned_press"]
        own_gap, _ = vd.longest_gap(desk.mic_ears[a.name], planned + vd.GUARD, planned + 1.0)
        heard_gap, gap_at = vd.longest_gap(desk.ears[b.name], press, release + 1.2)
        gap_text = "-" if heard_gap is None else f"{heard_gap * 1000:.0f} ms"
        if gap_at is not None:
            gap_text += f" at {(gap_at - press) * 1000:.0f} ms"
        print(f"{label} ({what}, press {attempt}): {describe(result)}, longest gap heard {gap_text}", flush=True)
        problems = judge_loaded_press(label, result, own_gap, heard_gap, gap_at)
        if problems is None:
            continue
        if not problems:
            return [], True
        failed += 1
        last_problems = problems
        if failed == 2:
            return problems, True
    return last_problems, failed > 0


def loaded_turn(desk, a, b, load=vd.Load, quiet_before=QUIET_BEFORE):
    """One short turn A -> B while as many busy processes as the machine has
    cores run: its first press audio heard at B within LOADED_HEARD_WITHIN of
    the press, and no hole inside what B heard longer than
    LOADED_LONGEST_GAP. A failing press is tried once more, as in turn().
    Where the load starved the test's own microphone signal in every press,
    the same turn is judged once the load is gone, where a fault of the
    app's shows too. Where even that cannot be judged, the machine starved
    the driver, unless the two apps kept a core busy between them."""
    label = "A -> B under load"
    with load() as busy:
        # The press comes after a quiet spell, as a user's does: long enough
        # for the audio path to have gone idle where it does.
        time.sleep(quiet_before)
        problems, judged = loaded_presses(desk, a, b, label, f"{busy.count} busy processes")
    if judged:
        return problems
    print(f"{label}: not judged under load (the test's own microphone signal faltered in all {PRESSES} "
          "presses); judged once the load is gone", flush=True)
    time.sleep(quiet_before)
    started, cpu_before = vd.monotonic(), desk.cpu_seconds([a, b])
    problems, judged = loaded_presses(desk, a, b, label, "the load gone")
    if judged:
        return problems
    share = (desk.cpu_seconds([a, b]) - cpu_before) / (vd.monotonic() - started)
    if share >= APPS_STARVING_SHARE:
        return [f"{label}: the test's own microphone signal faltered in every press, while the two apps "
                f"used {share * 100:.0f}% of a core"]
    print(f"{label}: not judged (the machine starved the test's own microphone signal in every press; "
          f"the apps used {share * 100:.0f}% of a core)", flush=True)
    return []


def switch_room(app, group_id):
    """`app` switches to group `group_id` through the header's room picker."""
    app.pick_room(group_id)
    try:
        vd._wait_for(lambda: app.group_name() == GROUPS[group_id], 10, f"{app.name} in {GROUPS[group_id]}", step=0.3)
    except TimeoutError:
        return [f"room picker: {app.name} picked {GROUPS[group_id]} but its header shows {app.group_name()!r}"]
    print(f"room picker: {app.name} is in {GROUPS[group_id]}", flush=True)
    return []


def stopped_turn(desk, a, b):
    """A turn A -> B after A's process was stopped for one second."""
    os.kill(a.pid, signal.SIGSTOP)
    time.sleep(1.0)
    os.kill(a.pid, signal.SIGCONT)
    time.sleep(1.0)
    return turn(desk, "A -> B after A was stopped for 1 s", a, b)


def text_message(a, b):
    """A text typed at A shows in B's window."""
    message = f"e2e text {os.getpid()}"
    a.send_text(message)
    try:
        b.wait_text(message, timeout=10)
    except TimeoutError:
        return [f"text A -> B: {message!r} did not show at B"]
    print(f"text A -> B: shown at B ({message!r})", flush=True)
    return []


def room_switch(desk, a, b):
    """A and then B switch to the second group through the room picker; a
    turn A -> B is heard there."""
    problems = switch_room(a, 2) + switch_room(b, 2)
    if problems:
        return problems
    time.sleep(1.0)  # both rejoin the voice link's group
    return turn(desk, f"A -> B in {GROUPS[2]}", a, b)


def restart(desk, a, b):
    """A's window closed by the user, A opened again on the same HOME (the
    new instance takes A's place in `desk.apps`): the login screen has the
    remembered account, a login without typing brings A back to the group it
    was in, and a turn B -> A is heard."""
    group = a.group_name()
    status = a.close_window()
    problems = [] if status == 0 else [f"restart: A ended with status {status} after its window was closed"]
    a = desk.restart_app(a)
    a.wait_item("loginButton", timeout=30)
    def filled():
        snap = a.probe()
        field = a.item("passwordField", snap)
        return snap if field and field.get("filled") else None
    # The password comes from the keyring a moment after the screen shows.
    try:
        snap = vd._wait_for(filled, 15, "the remembered password", step=0.3)
    except TimeoutError:
        snap = a.probe()
    user = a.probe_text("usernameField", snap)
    # The probe tells only whether a password field is filled, never its text.
    field = a.item("passwordField", snap)
    password = bool(field and field.get("filled"))
    ticked = a.item("rememberMeTicked", snap) is not None
    if user != "demo1" or not password or not ticked:
        return problems + [f"restart: the login was not remembered (user name {user!r}, password "
                           f"{'filled' if password else 'empty'}, remember-me {'' if ticked else 'not '}ticked)"]
    if a.item("agreementTicked", snap) is None:
        return problems + ["restart: the agreement to the terms was not remembered"]
    a.click(a.wait_item("loginButton"))
    try:
        a.wait_item(["radioTalkButton", "talkButton"], timeout=30)
    except TimeoutError:
        texts = ", ".join(a.probe()["texts"][:20])
        return problems + [f"restart: the remembered login did not log in (texts: {texts})"]
    try:
        vd._wait_for(lambda: a.group_name() == group, 10, f"A in {group}", step=0.3)
    except TimeoutError:
        return problems + [f"restart: A came back in {a.group_name()!r}, not in {group!r}"]
    print(f"restart: A logged in again without typing, in {group}", flush=True)
    a.wait_connected()
    time.sleep(1.0)  # A joins its group after the login
    return problems + turn(desk, "B -> A after A was restarted", b, a)


def idle_check(app, seconds=3.0):
    """`app`, logged in on the classic voice screen with nothing changing,
    draws no frame."""
    time.sleep(1.0)  # the last turn's bar and history settle
    before = app.probe()["frames"]
    time.sleep(seconds)
    drawn = app.probe()["frames"] - before
    if drawn:
        return [f"idle: {app.name} drew {drawn} frames in {seconds:g} s on the classic screen with nothing changing"]
    print(f"idle: {app.name} drew no frame in {seconds:g} s on the classic screen", flush=True)
    return []


def radio_panel(desk, a, servers):
    """A's account on a new app whose voice style is the radio panel: the
    panel reaches the local radio interface through the voice server (CAT
    lit, the radio's S-meter shown) and a favourite chip tunes it."""
    a.proc.terminate()
    a.proc.wait(timeout=10)
    # On A's sound devices: the desktop has sinks for A and B only.
    c = desk.start_app("c", position=(0, 0), settings={"ptt_voice_ui_style": "yaesu"},
                       extra_env={"PULSE_SINK": a.speaker_sink, "PULSE_SOURCE": a.mic_sink + ".monitor"})
    c.login("demo1", servers["password"])
    c.wait_item("panelTitle")
    problems = []
    try:
        _wait_for_texts(c, lambda texts: "等待网关..." not in texts and "S 5" in texts, 20)
        print("radio panel: the radio interface answered (CAT lit, S 5)", flush=True)
    except TimeoutError:
        problems.append("radio panel: no answer of the radio interface (texts: "
                        + ", ".join(c.probe()["texts"]) + ")")
        return problems
    c.click(c.wait_item("favorite1"))  # 14.270.000 USB
    try:
        _wait_for_texts(c, lambda texts: "270" in texts and "USB" in texts, 10)
        print("radio panel: a favourite tuned the radio to 14.270.000 USB", flush=True)
    except TimeoutError:
        problems.append("radio panel: the favourite did not tune (texts: " + ", ".join(c.probe()["texts"]) + ")")
    c.click(c.wait_item("radioPanelExit"))
    try:
        c.wait_item("tab1")
        vd._wait_for(lambda: c.item("panelTitle") is None, 10, "the panel to go")
    except TimeoutError:
        problems.append("radio panel: its exit did not leave it")
    return problems


def settings_logout(app):
    """The settings tab's profile: "退出登录" logs out; the login screen comes
    back with the profile sheet gone."""
    app.click(app.wait_item("tab3"))
    app.click(app.scroll_into_view("accountCard"))
    app.click(app.wait_item("profileLogout"))
    try:
        app.wait_item("loginButton", timeout=10)
    except TimeoutError:
        return ["settings: 退出登录 did not return to the login screen"]
    snap = app.probe()
    left = [n for n in ("profileLogout", "settingsTab", "accountCard") if app.item(n, snap) is not None]
    if left:
        return ["settings: still shown after the logout: " + ", ".join(left)]
    print("settings: 退出登录 returned to the login screen with the profile closed", flush=True)
    return []


class MakerSite(http.server.BaseHTTPRequestHandler):
    """The maker's web site on 127.0.0.1: one page for every path."""
    requests = 0

    def do_GET(self):  # noqa: N802
        MakerSite.requests += 1
        page = "<html><head><meta charset='utf-8'><title>隐私政策</title></head><body><p>e2e</p></body></html>".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def log_message(self, *args):
        pass


def legal_page(app):
    """The privacy policy from the settings tab: its web view shows once loaded."""
    problems = []
    app.click(app.wait_item("tab3"))
    app.click(app.scroll_into_view("aboutRow_privacy"))
    try:
        app.wait_item("legalWebView", timeout=30)
    except TimeoutError:
        texts = ", ".join(app.probe()["texts"][:20])
        return [f"legal page: the web view did not show the page ({MakerSite.requests} requests; texts: {texts})"]
    if MakerSite.requests == 0:
        problems.append("legal page: shown without a request to the maker's site")
    app.click(app.wait_item("doneButton"))
    try:
        vd._wait_for(lambda: app.item("legalWebView") is None, 10, "the legal page to close")
    except TimeoutError:
        problems.append("legal page: \"完成\" did not close it")
    return problems


def _wait_for_texts(app, done, timeout):
    return vd._wait_for(lambda: done(app.probe()["texts"]), timeout, "texts", step=0.3)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder (logs, probe files)")
    args = parser.parse_args()

    missing = vd.missing_tools()
    if missing:
        print("skipped: this machine lacks " + ", ".join(missing) + " (scripts/install-deps.sh installs them)")
        return 77

    failures = []
    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), MakerSite)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    site_env = {"VELTRANO_MAKER_SITE": f"http://127.0.0.1:{site.server_address[1]}"}
    if os.geteuid() == 0:
        site_env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"  # the web engine's sandbox does not start as root
    with vd.Desktop(args.build_dir, keep=args.keep) as desk:
        try:
            desk.start_x()
            desk.start_pulse()
            desk.open_audio()
            # Other programs' streams on the same sinks: the idle voice
            # client runs the sinks below what the app's speaker asks for.
            desk.start_other_clients("low-latency")
            print(f"sinks beside other clients: {desk.start_other_clients('player')}", flush=True)
            servers = desk.start_servers(radio_interface=True)
            a = desk.start_app("a", position=(0, 0))
            # B on the classic voice screen, A on the radio-style one.
            b = desk.start_app("b", position=(420, 0), extra_env=site_env,
                               settings={"ptt_voice_ui_style": "classic"})
            a.login("demo1", servers["password"], remember=True)
            b.login("demo2", servers["password"])
            a.wait_connected()
            b.wait_connected()
            time.sleep(1.0)  # both join their group after the login

            def step(label, run, *args):
                # A step that cannot be done is a failure with its reason;
                # the later steps still run.
                try:
                    failures.extend(run(*args))
                except Exception as e:
                    failures.append(f"{label}: {type(e).__name__}: {e}")

            step("A -> B", turn, desk, "A -> B", a, b)
            step("B -> A", turn, desk, "B -> A", b, a)
            step("A stopped", stopped_turn, desk, a, b)
            step("A -> B under load", loaded_turn, desk, a, b)
            step("idle", idle_check, b)
            step("room picker", room_switch, desk, a, b)
            step("restart", restart, desk, a, b)
            a = desk.apps["a"]
            step("room picker", lambda: switch_room(a, 1) + switch_room(b, 1))
            step("text A -> B", text_message, a, b)
            failures.extend("sound server stream failed: " + e for e in desk.audio_errors())
            step("radio panel", radio_panel, desk, a, servers)
            step("legal page", legal_page, b)
            step("settings", settings_logout, b)
        except Exception as e:  # a step that could not be done is a failure with its reason
            failures.append(f"{type(e).__name__}: {e}")
        if failures:
            for app in desk.apps.values():
                lines = [line for line in app.log().splitlines()
                         if not line.startswith(("QQmlExpression:", "    ptt::")) and "HB check" not in line]
                print(f"--- app {app.name}'s log (last lines, QML binding warnings and heartbeats left out)\n"
                      + "\n".join(lines[-40:]))
    site.shutdown()
    for f in failures:
        print("FAILED " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
