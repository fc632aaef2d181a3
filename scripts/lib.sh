# What run.sh, test.sh and measure-app.sh share: the build's job count, the
# configure step when it is needed, and the reading of ctest's summary.
# Sourced, not run.

# The job count for the build: VELTRANO_JOBS when set (a whole number from 1),
# else the machine's cores, fewer where memory is short.
veltrano_jobs() {
  if [ -n "${VELTRANO_JOBS:-}" ]; then
    if [[ "$VELTRANO_JOBS" =~ ^[1-9][0-9]{0,3}$ ]]; then
      echo "$VELTRANO_JOBS"
      return 0
    fi
    echo "${0##*/}: VELTRANO_JOBS must be a whole number from 1 (it is \"$VELTRANO_JOBS\")" >&2
    return 1
  fi
  veltrano_default_jobs "$(nproc 2>/dev/null || echo 1)" \
    "$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || true)"
}

# veltrano_default_jobs CORES AVAILABLE_MEMORY_KB: one job a core, but no more
# than one per 1.5 GB of available memory (the largest of the project's
# compilers take about 0.9 GB, a link more), at least one. Without a memory
# figure, one a core.
veltrano_default_jobs() {
  local cores="${1:-1}" memory_kb="${2:-}" jobs
  [[ "$cores" =~ ^[0-9]+$ ]] && [ "$cores" -ge 1 ] || cores=1
  jobs="$cores"
  if [[ "$memory_kb" =~ ^[0-9]+$ ]]; then
    local by_memory=$((memory_kb / (1536 * 1024)))
    [ "$by_memory" -lt "$jobs" ] && jobs="$by_memory"
  fi
  [ "$jobs" -ge 1 ] || jobs=1
  echo "$jobs"
}

# veltrano_configure ROOT PRESET: configures the preset's build folder only
# when it needs it: it is not configured yet (no CMakeCache.txt or no
# build.ninja: a configure that did not finish), its cache belongs to
# another source folder (a copied or moved tree), or CMakePresets.json
# changed since this function last configured it. Otherwise the build
# re-runs CMake itself when a CMakeLists.txt changed.
veltrano_configure() {
  local root="$1" preset="$2"
  local dir="$root/build/$preset"
  local stamp="$dir/.veltrano-presets"
  if [ -f "$dir/CMakeCache.txt" ] && [ -f "$dir/build.ninja" ] &&
     grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$dir/CMakeCache.txt" &&
     cmp -s "$root/CMakePresets.json" "$stamp"; then
    return 0
  fi
  # A cache of another source folder cannot be configured over.
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$dir/CMakeCache.txt"; then
    echo "${0##*/}: build/$preset was configured for another source folder; configuring it afresh"
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  echo "${0##*/}: configuring build/$preset"
  cmake --preset "$preset" >/dev/null
  cp "$root/CMakePresets.json" "$stamp"
}

# veltrano_ctest_counts LOG: "PASSED SKIPPED FAILED" of one ctest run's
# output. ctest counts a skipped test (exit code 77, a skip message) among
# the passed in its "N% tests passed, F tests failed out of T" line and
# lists it, with the disabled ones it leaves out of T, under "The following
# tests did not run:"; a test that could not start ("Not Run") is among
# the failed. Nothing when the log has no summary line.
veltrano_ctest_counts() {
  awk '
    /tests passed, [0-9]+ tests? failed out of [0-9]+/ {
      total = $NF; failed = $4; found = 1
    }
    /^The following tests did not run:/ { in_list = 1; next }
    in_list && /^[ \t]+[0-9]+ - .*\((Skipped|Disabled)\)[ \t]*$/ {
      if ($0 ~ /\(Skipped\)[ \t]*$/) skipped_in_total++; else disabled++
      next
    }
    in_list { in_list = 0 }
    END {
      if (found) print total - failed - skipped_in_total, skipped_in_total + disabled, failed
    }
  ' "$1"
}
