#!/usr/bin/env bash
# The test command: installs what is missing, then configures, builds and runs
# every test: the normal build (warnings as errors, benchmarks built but not
# judged), the real-time core under ASan+UBSan and under TSan, the keychain's
# and the view model's tests under ASan+UBSan (asan-qt: only those tests and
# the libraries they need are built), and a short libFuzzer run of every fuzz
# target.
#
#   scripts/test.sh            everything
#   scripts/test.sh default    only the named presets (default asan asan-qt tsan fuzz)
#
# Each preset's build folder is configured only when it is not yet; the
# builds run VELTRANO_JOBS jobs (default: the cores, fewer where memory is
# short). The summary counts the tests passed, skipped (a test that found
# its machine lacking, e.g. no X server, and the disabled) and failed, per
# preset and in all.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
cd "$root"
source scripts/lib.sh
jobs="$(veltrano_jobs)"

bash scripts/install-deps.sh

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(default asan asan-qt tsan fuzz)

# Tests never touch the real home folder or the user's session services.
sandbox="$(mktemp -d /tmp/veltrano-test.XXXXXX)"
trap 'rm -rf "$sandbox"' EXIT
export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_DATA_HOME="$sandbox/data" \
       XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER DISPLAY WAYLAND_DISPLAY || true
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

failed=()
passed_total=0
skipped_total=0
failed_total=0
summaries=()
run_preset() {
  local p="$1"
  echo "=== preset $p: configure"
  veltrano_configure "$root" "$p"
  echo "=== preset $p: build ($jobs jobs)"
  cmake --build --preset "$p" -j "$jobs"
  echo "=== preset $p: test"
  local runner=()
  # ThreadSanitizer of this toolchain cannot map its shadow memory with the
  # kernel's full address-space randomisation; run its tests without it.
  if [ "$p" = tsan ] && command -v setarch >/dev/null; then runner=(setarch "$(uname -m)" -R); fi
  local log="$sandbox/ctest-$p.log"
  # pipefail: the pipeline fails when ctest does.
  "${runner[@]}" ctest --preset "$p" 2>&1 | tee "$log" || failed+=("$p")
  local counts passed skipped bad
  counts="$(veltrano_ctest_counts "$log")"
  if [ -n "$counts" ]; then
    read -r passed skipped bad <<<"$counts"
    passed_total=$((passed_total + passed))
    skipped_total=$((skipped_total + skipped))
    failed_total=$((failed_total + bad))
    summaries+=("preset $p: $passed passed, $skipped skipped, $bad failed")
  fi
}

for p in "${presets[@]}"; do
  run_preset "$p"
done

for s in "${summaries[@]+"${summaries[@]}"}"; do echo "$s"; done
if [ ${#failed[@]} -ne 0 ]; then
  echo "test.sh: failures in presets: ${failed[*]}"
  echo "total: ${passed_total} passed, ${skipped_total} skipped, ${failed_total} failed"
  exit 1
fi
echo "test.sh: all presets green (${presets[*]})"
echo "total: ${passed_total} passed, ${skipped_total} skipped, ${failed_total} failed"
