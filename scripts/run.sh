#!/usr/bin/env bash
# Sets up and runs the app: installs what is missing, builds what the app
# needs (the app, the card program, the demo servers; no tests or
# benchmarks), starts Veltrano.
#
#   scripts/run.sh [--local [--newer-version]] [app options...]
#
# --local also starts the local demo on 127.0.0.1 (platform, voice server,
# DMR bridge, talking station, radio interface, maker site; see
# veltrano_local_servers --help) and points the app at it, or, when a demo
# started so still runs, points the app at that one. The demo keeps its
# accounts and password in the user's data folder
# ($XDG_DATA_HOME/Veltrano/local-demo, the owner's alone), so that a
# remembered login still works after a restart. It prints the line that
# starts a second app on the same servers with a profile folder of its own
# (settings, history, stored login), the same folder at every start
# ($XDG_DATA_HOME/Veltrano-2, beside the user's own profile's data folder,
# not inside it); the servers stay up until the last app started this way
# exits. One app runs per profile: run again without --profile while an app
# runs on the user's profile, it starts its app on that second profile;
# while both are in use it says so in one line, with the --profile line for
# a third, and starts nothing. The app it starts is told this run's line
# (VELTRANO_START_COMMAND), so that the line the app offers when its
# profile is in use starts another app through run.sh too, with the demo's
# addresses and kept in its register. With
# --newer-version the demo's maker site offers a newer build, so that the
# app's update alert shows (only for a demo this run starts). App options:
# --screenshot FILE renders the window offscreen after start-up and exits;
# --size WxH; --profile DIR.
#
# The build folder is configured only when it is not yet; the build runs as
# many jobs as the machine has cores (fewer where memory is short);
# VELTRANO_JOBS=N sets the count.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
cd "$root"
source scripts/lib.sh
jobs="$(veltrano_jobs)"

local_mode=0
newer=0
args=()
for a in "$@"; do
  case "$a" in
    --local) local_mode=1 ;;
    --newer-version) newer=1 ;;
    *) args+=("$a") ;;
  esac
done
given_profile=""
given=0
# This run's line without its profile: the app adds one to offer another.
again=("$root/scripts/run.sh" --local)
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[$i]}" in
    --profile) given=1; given_profile="${args[$((i + 1))]:-}"; i=$((i + 1)) ;;
    --profile=*) given=1; given_profile="${args[$i]#--profile=}" ;;
    *) again+=("${args[$i]}") ;;
  esac
done
start_command="$(printf '%q ' "${again[@]}")"
start_command="${start_command% }"
if [ $newer = 1 ] && [ $local_mode = 0 ]; then
  echo "run.sh: --newer-version goes with --local: it makes the local demo's maker site offer a newer build." >&2
  exit 1
fi

# The demo's data folder is checked before the build, so that what is in
# its way is said at once, in one line, with what to do.
demo="${XDG_DATA_HOME:-$HOME/.local/share}/Veltrano/local-demo"
# The further apps' profile folders lie beside the user's own profile's
# data folder ("Veltrano-2", ... as the app itself offers them), not inside it.
profiles="${XDG_DATA_HOME:-$HOME/.local/share}/Veltrano"
second="$profiles-2"

# profile_in_use [DIR]: whether an app holds the profile of `--profile DIR`,
# or without DIR the user's own. A file system that refuses locks is left
# to the app, which tells by the process the lock file names.
profile_in_use() {
  local folders f rc
  if [ -n "${1:-}" ]; then
    folders=("$1/config/Veltrano" "$1/data/Veltrano")
  else
    folders=("${XDG_CONFIG_HOME:-$HOME/.config}/Veltrano" "${XDG_DATA_HOME:-$HOME/.local/share}/Veltrano")
  fi
  for f in "${folders[@]}"; do
    [ -f "$f/instance.lock" ] && [ ! -L "$f/instance.lock" ] || continue
    rc=0
    flock -n -E 75 "$f/instance.lock" true 2>/dev/null || rc=$?
    [ $rc != 75 ] || return 0
  done
  return 1
}
# move_profile OLD NEW: earlier runs kept the second and third profiles in
# the demo's folder, inside the user's own profile's data folder; each moves
# beside it once, with its settings and history (not while an app runs on
# it, nor the one this run is given, nor over a folder already there). The
# keyring's items go by the profile's path: a password remembered there is
# typed once more, and the DMR bridge gets a new identifier.
move_profile() {
  if [ $given = 1 ] && [ "$(cd "$given_profile" 2>/dev/null && pwd -P)" = "$(cd "$1" 2>/dev/null && pwd -P)" ]; then
    return 0  # this run's own, named as it is
  fi
  if [ -d "$1" ] && [ ! -L "$1" ] && [ ! -e "$2" ] && ! profile_in_use "$1"; then
    mv -T "$1" "$2" 2>/dev/null || true
  fi
}

if [ $local_mode = 1 ]; then
  if [ -e "$demo" ] && [ ! -d "$demo" ]; then
    echo "run.sh: $demo is not a folder: the local demo keeps its accounts in a folder of that name. Move it away (or remove it) and start again." >&2
    exit 1
  fi
  if ! made="$( (umask 077 && mkdir -p "$demo") 2>&1)"; then
    echo "run.sh: the local demo's folder $demo cannot be made (${made##*: }): each part of that path must be a folder you may write in." >&2
    exit 1
  fi
  move_profile "$demo/second-profile" "$second"
  move_profile "$demo/third-profile" "$profiles-3"
  if ! made="$( (umask 077 && mkdir -p "$second") 2>&1)"; then
    echo "run.sh: the second app's profile folder $second cannot be made (${made##*: }): each part of that path must be a folder you may write in." >&2
    exit 1
  fi
fi

bash scripts/install-deps.sh
veltrano_configure "$root" default
echo "run.sh: building with $jobs jobs (VELTRANO_JOBS=N for another count)"
cmake --build --preset default -j "$jobs" --target veltrano glintcard veltrano_local_servers
bin="$root/build/default/src/Veltrano"
app="$bin/veltrano"

screenshot=0
for a in "${args[@]+"${args[@]}"}"; do [ "$a" = "--screenshot" ] && screenshot=1; done
if [ $screenshot = 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  echo "run.sh: there is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot be shown."
  echo "run.sh: use 'scripts/run.sh --screenshot FILE.png' to render the window offscreen, or run it on a desktop."
  exit 1
fi
if [ $screenshot = 1 ]; then export QT_QPA_PLATFORM=offscreen; fi

if [ $local_mode = 0 ]; then exec "$app" "${args[@]+"${args[@]}"}"; fi

# --- The app's profile ----------------------------------------------------------
# One app per profile: the app holds a lock (flock) on "instance.lock" in its
# settings folder and in its data folder while it runs, and a start on a
# profile that another app holds stops at once. The same look here picks the
# profile before anything starts: a second `run.sh --local` is most likely
# meant as the demo's second app (demo1 beside demo2), so it gets the
# second profile, the same folder the printed --profile line names, rather
# than a refusal to copy a line from.
# The first profile beside the user's own, from "Veltrano-N" on, that no app holds.
free_profile_from() {
  local n=$1
  while profile_in_use "$profiles-$n"; do n=$((n + 1)); done
  printf '%s' "$profiles-$n"
}
another_line() {
  printf '%q --local --profile %q' "$root/scripts/run.sh" "$1"
}
on_second=0
if [ $given = 0 ] && profile_in_use; then
  if profile_in_use "$second"; then
    echo "run.sh: apps already run on your profile and on the second profile ($second), and one app runs per profile; start another with a profile folder of its own: $(another_line "$(free_profile_from 3)")" >&2
    exit 1
  fi
  args+=(--profile "$second")
  on_second=1
elif [ $given = 1 ] && [ "$(cd "$given_profile" 2>/dev/null && pwd -P)" = "$(cd "$second" && pwd -P)" ]; then
  on_second=1
fi

# --- The local demo -----------------------------------------------------------
# While a demo runs, its data folder holds its ready file (origin, voice
# port, password, then key=value lines) and the register of the apps that
# use it ("apps/<pid of their run.sh>", each locked by its run while it
# runs); its servers hold "servers.lock"
# (their pid in it) as long as they live, so a ready file without them is
# what a demo that died left behind. A run uses the demo that runs, or
# starts one; when its app exits it leaves the register, and the last run to
# leave stops the servers. Finding or starting and leaving happen under a
# lock on the data folder, so that two runs never start two demos and none
# joins a demo that is being stopped.
ready="$demo/ready"
apps="$demo/apps"
lock="$demo/servers.lock"
exec {folder}<"$demo"
lock_folder() {
  if ! flock -w 60 "$folder"; then
    echo "run.sh: another scripts/run.sh --local has kept $demo locked for a minute; try again once it has started or stopped the demo." >&2
    exit 1
  fi
}
demo_runs() {
  [ -s "$ready" ] && [ -f "$lock" ] && ! flock -n "$lock" true
}
# Stops the running demo's servers and waits until they have let go of
# their lock (a new demo could not start on the folder before).
stop_demo() {
  local pid
  pid="$(head -c 32 "$lock" 2>/dev/null | tr -dc 0-9)"
  if [ -n "$pid" ] && demo_runs; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do flock -n "$lock" true && break; sleep 0.1; done
    flock -n "$lock" true || kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$ready" "$apps"
}

lock_folder
if demo_runs; then
  joined=1
else
  joined=0
  # What a demo that died left behind.
  rm -rf "$ready" "$apps"
  servers_args=(--ready-file "$ready" --data-dir "$demo")
  if [ $newer = 1 ]; then servers_args+=(--newer-version); fi
  "$bin/veltrano_local_servers" "${servers_args[@]}" {folder}<&- &
  servers=$!
  trap 'kill "$servers" 2>/dev/null || true; rm -f "$ready"; exit 130' INT TERM
  for _ in $(seq 300); do [ -s "$ready" ] && break; kill -0 "$servers" 2>/dev/null || break; sleep 0.1; done
  if [ ! -s "$ready" ]; then
    if kill -0 "$servers" 2>/dev/null; then
      echo "run.sh: the local demo servers were not ready after 30 s and were stopped; start them by hand to see how far they get: $bin/veltrano_local_servers --data-dir $demo" >&2
      kill "$servers" 2>/dev/null || true
    else
      echo "run.sh: the local demo servers did not start; the line above says why." >&2
    fi
    rm -f "$ready"
    exit 1
  fi
fi
# This run's entry, locked while it runs: an entry counts only while the run
# that made it holds its lock, so one left by a run that was killed (its pid
# since given to some other process) keeps nothing up.
mkdir -p "$apps"
exec {entry}>"$apps/$$"
flock -n "$entry"
flock -u "$folder"

entry_held() {
  local rc=0
  flock -n -E 75 "$1" true 2>/dev/null || rc=$?
  [ $rc = 75 ]
}
leave() {
  lock_folder
  rm -f "$apps/$$"
  exec {entry}>&-
  local f
  for f in "$apps"/*; do
    [ -e "$f" ] || continue
    if [ -f "$f" ] && entry_held "$f"; then
      echo "run.sh: the local demo stays up for the other apps that use it; the last of them to exit stops it."
      flock -u "$folder"
      return 0
    fi
    rm -rf "$f"
  done
  stop_demo
  flock -u "$folder"
}
trap leave EXIT
trap 'exit 130' INT TERM

origin="$(sed -n 1p "$ready")"
port="$(sed -n 2p "$ready")"
password="$(sed -n 3p "$ready")"
site="$(sed -n 's/^site=//p' "$ready")"
bridge="$(sed -n 's/^bridge=//p' "$ready")"
renewed="$(sed -n 's/^renewed=//p' "$ready")"
if [ $joined = 1 ]; then
  echo "run.sh: the local demo started earlier from $demo still runs; this app uses it."
  echo "run.sh: platform $origin, voice server 127.0.0.1:$port; log in as demo1, demo2 or demoadmin with the password $password (or the one changed in an app)."
  if [ $newer = 1 ]; then
    echo "run.sh: --newer-version does not reach a demo that already runs; exit its apps and start again with it."
  fi
fi
if [ $on_second = 1 ]; then
  if [ $given = 0 ]; then
    echo "run.sh: an app already runs on your profile (one app runs per profile), so this one starts on the second profile $second: its own settings, stored login and history, kept there."
  fi
  echo "run.sh: start another app on these servers, with a profile folder of its own, with:"
  echo "  $(another_line "$(free_profile_from 3)")"
else
  echo "run.sh: start another app on these servers, with a profile folder of its own, with:"
  echo "  $(another_line "$(free_profile_from 2)")"
fi
if [ $joined = 0 ] && [ -n "$renewed" ]; then
  echo "run.sh: NOTE: the demo's accounts file could not be read and is kept as $renewed; the demo has NEW accounts: log in with the NEW password $password"
fi
export VELTRANO_PLATFORM_ORIGIN="$origin"
if [ -n "$site" ]; then export VELTRANO_MAKER_SITE="$site"; fi
# The DMR link goes to the demo's bridge whatever server the settings name.
if [ -n "$bridge" ]; then export VELTRANO_DMR_BRIDGE="$bridge"; fi
export VELTRANO_START_COMMAND="$start_command"
status=0
"$app" --platform-url "$origin" --voice-host 127.0.0.1 --voice-port "$port" "${args[@]+"${args[@]}"}" {folder}<&- {entry}>&- || status=$?
exit $status
