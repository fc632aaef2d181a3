#!/usr/bin/env bash
# Sets up and runs the app: installs what is missing, builds, starts Veltrano.
#
#   scripts/run.sh [--local] [app options...]
#
# --local also starts a platform and voice server on 127.0.0.1 with demo
# accounts and points the app at them (start a second app the same way, with
# VELTRANO_LOCAL_READY set to the first run's ready file, to talk between
# the two). App options: --screenshot FILE renders the window offscreen after
# start-up and exits; --size WxH.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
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

if [ $local_mode = 1 ]; then
  ready="${VELTRANO_LOCAL_READY:-}"
  if [ -z "$ready" ] || [ ! -s "$ready" ]; then
    ready="$(mktemp -t veltrano-local.XXXXXX)"
    "$bin/veltrano_local_servers" --ready-file "$ready" &
    servers=$!
    trap 'kill $servers 2>/dev/null || true; rm -f "$ready"' EXIT
    for _ in $(seq 50); do [ -s "$ready" ] && break; sleep 0.1; done
    echo "run.sh: a second app can use these servers: VELTRANO_LOCAL_READY=$ready scripts/run.sh --local"
  fi
  origin="$(sed -n 1p "$ready")"
  port="$(sed -n 2p "$ready")"
  export VELTRANO_PLATFORM_ORIGIN="$origin"
  "$app" --platform-url "$origin" --voice-host 127.0.0.1 --voice-port "$port" "${args[@]+"${args[@]}"}"
  exit $?
fi
exec "$app" "${args[@]+"${args[@]}"}"
