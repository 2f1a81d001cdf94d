#!/bin/sh
# Fuzzes the WAV reader for a given time (ASan + UBSan, libFuzzer, clang).
#   scripts/fuzz.sh [SECONDS [WORKERS]]    default: 60 seconds, 1 worker
# Builds into build-fuzz, writes the seed corpus into build-fuzz/seeds and grows the corpus in
# build-fuzz/corpus. A crash, hang or leak stops the run and leaves its input in
# build-fuzz/artifacts/ (exit status non-zero); a finding is kept as a case of the reader's
# malformed-image table in tests/wave/.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
workers=${2:-1}
build=${FUZZ_BUILD:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DBREVITONE_SANITIZE=address -DBREVITONE_FUZZ=ON -DBREVITONE_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target reader_fuzz reader_fuzz_seeds >/dev/null

"$build/fuzz/reader_fuzz_seeds" "$build/seeds"
mkdir -p "$build/corpus" "$build/artifacts"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/"
[ "$workers" -gt 1 ] && set -- "$@" -fork="$workers"
exec "$build/fuzz/reader_fuzz" "$@" "$build/corpus" "$build/seeds"
