#!/usr/bin/env bash
# Sets up and runs the app: installs what is missing, builds, starts Veltrano.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
app="$root/build/default/src/Veltrano/veltrano"
if [ ! -x "$app" ]; then
  echo "run.sh: the Veltrano app is not built yet: this stage of the project has the"
  echo "real-time core, the platform client core and their tests. Run scripts/test.sh to see them work."
  exit 0
fi
exec "$app" "$@"
