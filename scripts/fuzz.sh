#!/usr/bin/env bash
# The fuzz stage: installs clang with its libFuzzer runtime when missing (Debian 12, through
# scripts/setup.sh), builds the fuzz targets of tests/fuzz in their own tree (build-fuzz) and
# runs each for a few seconds from its seed corpus (CTest label `fuzz`). Without clang it says
# so and skips. It prints a line starting with "==>" at the start of each phase and ends with
# its outcome in one line, which it also writes to the file $KEST_STAGE_NOTE names (the
# summary of scripts/test.sh): the targets run and failed, or why none ran.
#   KEST_FUZZ_SECONDS=600 ./scripts/fuzz.sh           # longer runs
#   KEST_FUZZ_SECONDS=600 ./scripts/fuzz.sh -R vdcp   # ... of some targets (ctest options)
set -uo pipefail
cd "$(dirname "$0")/.."

# outcome <text>: the stage's outcome, on the terminal and for the summary.
outcome() {
    echo "fuzz: $*"
    [ -z "${KEST_STAGE_NOTE:-}" ] || echo "$*" >"$KEST_STAGE_NOTE"
}

echo "==> installing clang and its libFuzzer runtime when missing"
# Where that fails (another user than root), the probe below tells whether they are there.
./scripts/setup.sh fuzz
probe=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$probe" "$log"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' \
    >"$probe/probe.cpp"
if ! command -v clang++ >/dev/null ||
    ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
    outcome "skipped: clang++ with libFuzzer is not available"
    exit 0
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
echo "==> configuring the fuzz tree (build-fuzz)"
# -O1 with line tables only: quicker to build, and what libFuzzer's traces need.
if ! cmake -S . -B build-fuzz -G Ninja -DKEST_FUZZ=ON -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" "${launcher[@]}" >/dev/null; then
    outcome "configuration failed, no targets run"
    exit 1
fi
echo "==> building the fuzz targets (build-fuzz)"
if ! cmake --build build-fuzz --target fuzz_targets -- -l "$(nproc)"; then
    outcome "build failed, no targets run"
    exit 1
fi
echo "==> running each fuzz target from its seed corpus"
ctest --test-dir build-fuzz -L fuzz -j "$(nproc)" --output-on-failure "$@" | tee "$log"
rc=${PIPESTATUS[0]}
outcome "built; $(./scripts/ctest_summary.sh "$log" build-fuzz)"
exit "$rc"
