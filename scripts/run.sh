#!/usr/bin/env bash
# Sets up and runs the app: installs what is missing, builds what the app
# needs (the app, the card program, the demo servers; no tests or
# benchmarks), starts Veltrano.
#
#   scripts/run.sh [--local] [app options...]
#
# --local also starts the local demo on 127.0.0.1 (platform, voice server,
# DMR bridge, talking station, radio interface, maker site; see
# veltrano_local_servers --help) and points the app at it. The demo keeps
# its accounts and password in the user's data folder
# ($XDG_DATA_HOME/Veltrano/local-demo, the owner's alone), so that a
# remembered login still works after a restart. It prints the line that
# starts a second app on the same servers with a profile folder of its own
# (settings, history, stored login), the same folder at every start; the
# servers stay up until the last app started this way exits. App options:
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
bash scripts/install-deps.sh
veltrano_configure "$root" default
echo "run.sh: building with $jobs jobs (VELTRANO_JOBS=N for another count)"
cmake --build --preset default -j "$jobs" --target veltrano glintcard veltrano_local_servers
bin="$root/build/default/src/Veltrano"
app="$bin/veltrano"

local_mode=0
args=()
for a in "$@"; do
  if [ "$a" = "--local" ]; then local_mode=1; else args+=("$a"); fi
done

screenshot=0
for a in "${args[@]+"${args[@]}"}"; do [ "$a" = "--screenshot" ] && screenshot=1; done
if [ $screenshot = 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  echo "run.sh: there is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window cannot be shown."
  echo "run.sh: use 'scripts/run.sh --screenshot FILE.png' to render the window offscreen, or run it on a desktop."
  exit 1
fi
if [ $screenshot = 1 ]; then export QT_QPA_PLATFORM=offscreen; fi

if [ $local_mode = 0 ]; then exec "$app" "${args[@]+"${args[@]}"}"; fi

# --- The local demo -----------------------------------------------------------
# Each app started with --local registers in "$ready.apps"; the run that
# started the servers stops them once none of the registered apps runs.
# The demo's accounts and the second app's profile live in the user's data
# folder, made once and the owner's alone; what only this run needs (the
# ready file and the register of apps) is removed when the servers stop.
demo="${XDG_DATA_HOME:-$HOME/.local/share}/Veltrano/local-demo"
second="$demo/second-profile"
(umask 077 && mkdir -p "$second")
ready="${VELTRANO_LOCAL_READY:-}"
owner=0
servers=""
if [ -z "$ready" ] || [ ! -s "$ready" ]; then
  ready="$(mktemp -t veltrano-local.XXXXXX)"
  owner=1
  "$bin/veltrano_local_servers" --ready-file "$ready" --data-dir "$demo" &
  servers=$!
  for _ in $(seq 100); do [ -s "$ready" ] && break; kill -0 "$servers" 2>/dev/null || break; sleep 0.1; done
  if [ ! -s "$ready" ]; then
    echo "run.sh: the local demo servers did not start (see the lines above)."
    kill "$servers" 2>/dev/null || true
    rm -f "$ready"
    exit 1
  fi
fi
apps="$ready.apps"
mkdir -p "$apps"
touch "$apps/$$"

cleanup() {
  rm -f "$apps/$$"
  [ $owner = 1 ] || return 0
  # A second Ctrl-C while waiting stops the servers at once.
  trap 'kill "$servers" 2>/dev/null || true; rm -rf "$ready" "$apps"; exit 130' INT TERM
  local waiting=0
  while :; do
    local alive=0
    for f in "$apps"/*; do
      [ -e "$f" ] || continue
      if kill -0 "$(basename "$f")" 2>/dev/null; then alive=1; else rm -f "$f"; fi
    done
    [ $alive = 0 ] && break
    if [ $waiting = 0 ]; then echo "run.sh: the local servers stay up until the other apps exit (Ctrl-C stops them now)."; waiting=1; fi
    sleep 1
  done
  kill "$servers" 2>/dev/null || true
  rm -rf "$ready" "$apps"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ $owner = 1 ]; then
  echo "run.sh: start a second app on these servers, with a profile folder of its own, with:"
  printf '  VELTRANO_LOCAL_READY=%q scripts/run.sh --local --profile %q\n' "$ready" "$second"
fi
origin="$(sed -n 1p "$ready")"
port="$(sed -n 2p "$ready")"
site="$(sed -n 's/^site=//p' "$ready")"
bridge="$(sed -n 's/^bridge=//p' "$ready")"
export VELTRANO_PLATFORM_ORIGIN="$origin"
if [ -n "$site" ]; then export VELTRANO_MAKER_SITE="$site"; fi
# The DMR link goes to the demo's bridge whatever server the settings name.
if [ -n "$bridge" ]; then export VELTRANO_DMR_BRIDGE="$bridge"; fi
status=0
"$app" --platform-url "$origin" --voice-host 127.0.0.1 --voice-port "$port" "${args[@]+"${args[@]}"}" || status=$?
exit $status
