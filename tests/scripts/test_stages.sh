#!/usr/bin/env bash
# The fuzz stage and the test command's summary on small trees of their own: scripts/fuzz.sh
# prints its phases and leaves the count of the targets it ran, or why it ran none, for the
# summary; scripts/test.sh shows what each stage left in its summary line (a test tree's
# count included), and asks scripts/setup.sh for what the tests need, and for the fuzz
# stage's compiler only when that stage runs.
#   test_stages.sh <top directory of the tree>
set -uo pipefail
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/expect.sh"

# A clang++ that builds the fuzz script's probe (or fails, as where none is installed).
mkdir -p "$work/clang-good" "$work/clang-bad"
printf '#!/bin/sh\nwhile [ $# -gt 0 ]; do [ "$1" = -o ] && : >"$2"; shift; done\n' \
    >"$work/clang-good/clang++"
printf '#!/bin/sh\nexit 1\n' >"$work/clang-bad/clang++"
chmod +x "$work/clang-good/clang++" "$work/clang-bad/clang++"

# fuzz_tree <dir> <command of the second target> <command of the fuzz_targets build>: the
# fuzz script, the summary script, a setup script that installs nothing, and a project of two
# fuzz targets and one test the fuzz stage leaves out.
fuzz_tree() {
    local dir=$1
    mkdir -p "$dir/scripts"
    cp "$top/scripts/fuzz.sh" "$top/scripts/ctest_summary.sh" "$dir/scripts/"
    printf '#!/bin/sh\necho "setup: $*"\n' >"$dir/scripts/setup.sh"
    chmod +x "$dir/scripts/setup.sh"
    cat >"$dir/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(fuzzed NONE)
enable_testing()
add_custom_target(fuzz_targets COMMAND $3)
add_test(NAME fuzz_a COMMAND true)
add_test(NAME fuzz_b COMMAND $2)
add_test(NAME not_fuzz COMMAND false)
set_tests_properties(fuzz_a fuzz_b PROPERTIES LABELS fuzz)
CMAKE
}

# fuzz_in <dir> <clang dir>: the fuzz script of the tree, and the note it leaves.
fuzz_in() {
    local rc
    rm -f "$work/note"
    (cd "$1" && PATH="$2:$PATH" KEST_STAGE_NOTE=$work/note ./scripts/fuzz.sh)
    rc=$?
    echo "note: $(cat "$work/note" 2>/dev/null)"
    return "$rc"
}

# name | clang | second target | build | exit | output
cases=(
    "targets pass           | good | true  | true  | 0 | note: built; 2 tests run, 0 failed"
    "phases shown           | good | true  | true  | 0 | ==> running each fuzz target"
    "setup asked for clang  | good | true  | true  | 0 | setup: fuzz"
    "a target fails         | good | false | true  | 1 | note: built; 2 tests run, 1 failed: fuzz_b"
    "the build fails        | good | true  | false | 1 | note: build failed, no targets run"
    "no clang with libFuzzer | bad | true  | true  | 0 | note: skipped: clang++ with libFuzzer is not available"
)
i=0
for row in "${cases[@]}"; do
    fields "$row" name clang second build want text
    i=$((i + 1))
    dir=$work/fuzz$i
    fuzz_tree "$dir" "$second" "$build"
    expect "fuzz: $name" "$want" "$text" fuzz_in "$dir" "$work/clang-$clang"
done

# The test command on stand-in stages and a project of two tests, one failing: its summary
# carries what each stage left, and the fuzz stage's compiler is asked of setup.sh only with
# that stage.
dir=$work/stages
mkdir -p "$dir/scripts"
cp "$top/scripts/test.sh" "$top/scripts/ctest_summary.sh" "$dir/scripts/"
cat >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(suite NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME fails COMMAND false)
CMAKE
printf '#!/bin/sh\necho "setup: [$*]"\n' >"$dir/scripts/setup.sh"
printf '#!/bin/sh\nexit 0\n' >"$dir/scripts/format.sh"
printf '#!/bin/sh\necho "built; 27 tests run, 0 failed" >"$KEST_STAGE_NOTE"\n' >"$dir/scripts/fuzz.sh"
printf '#!/bin/sh\necho "2 files missing" >"$KEST_STAGE_NOTE"\nexit 1\n' \
    >"$dir/scripts/archive_check.sh"
chmod +x "$dir/scripts/"*.sh
stages() { "$dir/scripts/test.sh" "$@"; }
expect "test: setup without the fuzz stage" 0 "setup: [test]" stages format
expect "test: setup with the fuzz stage" 0 "setup: [test fuzz]" stages format fuzz
expect "test: the fuzz stage's note" 0 "fuzz: passed (built; 27 tests run, 0 failed)" stages fuzz
expect "test: a failed stage's note" 1 "archive: FAILED (2 files missing)" stages format archive
expect "test: a test tree's count" 1 "asan: FAILED (built; 2 tests run, 1 failed: fails)" stages asan

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
