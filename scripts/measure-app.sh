#!/usr/bin/env bash
# Measures the real app under a private X server and PulseAudio with the local
# servers: CPU idle, talking and receiving, frames drawn, memory, the Live
# Activity card's memory and app-to-app mouth-to-ear (bench/app_measure.py).
#
#   scripts/measure-app.sh [--age-minutes 10] [--json FILE] [...]
#
# A benchmark: it judges nothing and runs for a few minutes (plus the age).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
cd "$root"
source scripts/lib.sh
jobs="$(veltrano_jobs)"
bash scripts/install-deps.sh
veltrano_configure "$root" default
cmake --build --preset default -j "$jobs" --target veltrano veltrano_local_servers glintcard
exec python3 bench/app_measure.py --build-dir "$root/build/default" "$@"
