#!/usr/bin/env bash
# test.sh - the test command: install what is missing, build the `dev` preset
# (clang, Debug, AddressSanitizer + UBSan, fuzzers) with warnings as errors,
# run every test, then run each libFuzzer target for a short bounded time.
#
#   FUZZ_BUDGET=seconds   total fuzzing time, shared by the targets (default 180)
#   VERBOSE=1             the full output on the terminal as well
#
# The terminal gets one line per stage, the failures with an excerpt of their
# output, and a last line `N passed, N failed[, N skipped]`.  Everything the
# stages print goes to build/dev/test.log (its path is printed first).
#
# What is counted as a test: each test ctest runs (every GoogleTest case is
# one, through gtest_discover_tests; every shell test of tests/ is one; the
# second run of the unit, API and platform tests with ORVO_FORCE_SCALAR=1,
# scalar.unit, scalar.api and scalar.platform, is one each), the threaded
# unit tests under ThreadSanitizer (one), and each fuzzer run.  A ctest test that skips itself (exit 77, or a GoogleTest
# GTEST_SKIP) counts as skipped.  A failed configure or build counts as one
# failed test, and nothing else then runs.
#
# The fuzzers run in a scratch directory on a throwaway copy of their seeds
# (fuzz/seeds/<name>/) plus the shared corpus (../shared/corpus) when present,
# so the tree is never modified.  Inputs that crash are kept under
# build/dev/fuzz-findings/.  Exits non-zero when anything fails.
set -euo pipefail

cd "$(dirname "$(readlink -f "$0")")/.."
root=$PWD
verbose=${VERBOSE:-0}

mkdir -p build/dev
log=$root/build/dev/test.log
: > "$log"
echo "test: full output in $log"

# Runs a command with its output in the log (and on the terminal too with
# VERBOSE=1); returns the command's status.
logged() {
    if [ "$verbose" = 1 ]; then
        "$@" 2>&1 | tee -a "$log"
        return "${PIPESTATUS[0]}"
    fi
    "$@" >> "$log" 2>&1
}
# One line on the terminal and in the log.
say() {
    echo "$*"
    [ "$verbose" = 1 ] || echo "$*" >> "$log"
}

passed=0
failed=0
skipped=0
failures=()   # "name" entries, in the order met
excerpts=$(mktemp "${TMPDIR:-/tmp}/orvo-test-excerpts.XXXXXX")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvo-fuzz.XXXXXX")
trap 'rm -rf "$scratch" "$excerpts"' EXIT

finish() {
    if [ "$failed" -gt 0 ]; then
        echo
        echo "failed:"
        printf '  %s\n' "${failures[@]}"
        echo
        cat "$excerpts"
        echo "(full output in $log)"
    fi
    local line="$passed passed, $failed failed"
    [ "$skipped" -gt 0 ] && line+=", $skipped skipped"
    [ "$verbose" = 1 ] || echo "$line" >> "$log"
    echo "$line"
    exit $((failed > 0))
}

# A stage that must succeed before any test runs: on failure its errors (or
# the end of its output) are shown and counted as one failed test.
stage() {
    local name=$1
    shift
    local start
    start=$(wc -l < "$log")
    if ! logged "$@"; then
        failed=$((failed + 1))
        failures+=("$name")
        {
            echo "== $name"
            tail -n +"$((start + 1))" "$log" | grep -E -m 30 -A 3 'error:|FAILED:|CMake Error' ||
                tail -n +"$((start + 1))" "$log" | tail -n 30
            echo
        } >> "$excerpts"
        finish
    fi
}

say "== setup, configure and build (dev preset, warnings as errors)"
stage setup bash scripts/setup.sh
stage configure cmake --preset dev -DORVO_WERROR=ON
stage build cmake --build --preset dev

# ctest: the results come from its JUnit report, which also holds each
# failed test's output.
junit=$root/build/dev/ctest-results.xml
rm -f "$junit"
say "== ctest ($(ctest --preset dev -N | sed -n 's/^Total Tests: //p') tests)"
logged ctest --preset dev --output-junit "$junit" || true
if [ -f "$junit" ]; then
    # Counts on standard output; failed tests' names to a file, their output
    # to the excerpts.
    read -r p f s < <(python3 - "$junit" "$excerpts" 2> "$scratch/ctest-failed" <<'EOF'
import sys
import xml.etree.ElementTree as ET

cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
passed = failed = skipped = 0
with open(sys.argv[2], "a") as excerpts:
    for case in cases:
        status = case.get("status", "run")
        skip = case.find("skipped")
        # A test that skipped itself (exit 77, GTEST_SKIP) or is disabled;
        # one ctest could not run at all (no executable) is a failure.
        if status == "disabled" or (skip is not None and skip.get("message", "").startswith("SKIP")):
            skipped += 1
        elif status != "run" or case.find("failure") is not None or case.find("error") is not None:
            failed += 1
            name = case.get("name")
            out = case.findtext("system-out") or ""
            # GoogleTest's frame lines say nothing about the failure.
            noise = ("Running main() from", "Note: Google Test filter", "[==========]", "[----------]",
                     "[  PASSED  ] 0 tests", "[  FAILED  ] 1 test, listed below", " 1 FAILED TEST")
            lines = [l[:300] for l in out.rstrip().splitlines() if l.strip() and not l.startswith(noise)]
            excerpts.write("== " + name + "\n")
            excerpts.write("\n".join(lines[-30:]) + "\n\n")
            print(name, file=sys.stderr)
        else:
            passed += 1
print(passed, failed, skipped)
EOF
    ) || true
    [ -n "${s:-}" ] || { p=0; f=1; s=0; echo "ctest (results unreadable)" >> "$scratch/ctest-failed"; }
    passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + s))
    while read -r name; do failures+=("$name"); done < "$scratch/ctest-failed"
else
    failed=$((failed + 1))
    failures+=("ctest (no results written)")
    { echo "== ctest"; tail -n 30 "$log"; echo; } >> "$excerpts"
fi

# The unit, platform and API tests once more under ThreadSanitizer (a build
# of their own): any data race between the core's bands, the callers'
# threads or the platform's workers fails them.
say "== thread sanitizer: the unit, platform and API tests"
tsanStart=$(wc -l < "$log")
if logged cmake --preset tsan -DORVO_WERROR=ON && logged cmake --build --preset tsan &&
    TSAN_OPTIONS="halt_on_error=1 exitcode=66" logged build/tsan/tests/orvo_unit_tests &&
    TSAN_OPTIONS="halt_on_error=1 exitcode=66" logged build/tsan/tests/orvo_platform_tests &&
    TSAN_OPTIONS="halt_on_error=1 exitcode=66" logged build/tsan/tests/orvo_api_tests; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    failures+=("thread sanitizer")
    { echo "== thread sanitizer"; tail -n +"$((tsanStart + 1))" "$log" | grep -E -m 40 -A 8 \
        'error:|FAILED|ThreadSanitizer' || tail -n 30 "$log"; echo; } >> "$excerpts"
fi

fuzzers=()
for f in build/dev/fuzz/*_fuzzer; do
    [ -f "$f" ] && [ -x "$f" ] && fuzzers+=("$f")
done

if [ ${#fuzzers[@]} -gt 0 ]; then
    budget=${FUZZ_BUDGET:-180}
    per=$(( budget / ${#fuzzers[@]} ))
    [ "$per" -gt 20 ] && per=20
    [ "$per" -lt 5 ] && per=5
    extra=()
    [ -d ../shared/corpus ] && extra+=("$(readlink -f ../shared/corpus)")
    findings="$root/build/dev/fuzz-findings"

    for f in "${fuzzers[@]}"; do
        name=$(basename "$f")
        work="$scratch/$name"
        mkdir -p "$work/corpus" "$work/artifacts"
        [ -d "fuzz/seeds/$name" ] && cp -R "fuzz/seeds/$name/." "$work/corpus/"
        if (cd "$work" && "$root/$f" -max_total_time="$per" -rss_limit_mb=2048 -timeout=10 \
                -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
                "$work/corpus" "${extra[@]}" > "$work/log" 2>&1); then
            runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
            say "== fuzz $name: ${runs:-?} runs in ${per}s"
            passed=$((passed + 1))
        else
            mkdir -p "$findings/$name"
            cp -R "$work/artifacts/." "$findings/$name/" 2>/dev/null || true
            say "== fuzz $name FAILED: inputs kept in build/dev/fuzz-findings/$name/"
            failed=$((failed + 1))
            failures+=("fuzz $name")
            { echo "== fuzz $name"; tail -n 30 "$work/log" | cut -c 1-300; echo; } >> "$excerpts"
        fi
        { echo "== fuzz $name"; cat "$work/log"; } >> "$log"
    done
else
    say "== no fuzzers in build/dev/fuzz"
fi

finish
