#!/usr/bin/env bash
# scripts/archive_check.sh on a small checkout of its own: the archive holds the working tree's
# tracked files, changes not yet committed included, and its checks run without git; a header
# the built tree read but git does not have fails it, and so does a misformatted change; run
# from an archive it has nothing to do. Its last line, which it leaves for the test command's
# summary, says what it checked, or that it checked nothing. Needs git (to make the checkout):
# without it the test ends as skipped (exit 77).
#   test_archive.sh <top directory of the tree>
set -uo pipefail
top=$1
. "$(dirname "$0")/expect.sh"
if ! command -v git >/dev/null; then
    printf '%s: Skipped\n%s: no checkout to archive\n' "${BASH_SOURCE[0]##*/}" "$(no_git)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir=$work/checkout
git() { command git -C "$dir" -c user.name=test -c user.email=test@localhost "$@"; }

mkdir -p "$dir/scripts" "$dir/src"
cp "$top/scripts/archive_check.sh" "$top/scripts/format.sh" "$top/scripts/ctest_summary.sh" \
    "$dir/scripts/"
cp "$top/.clang-format" "$dir/"
printf 'int f();\n' >"$dir/src/a.h"
printf '#include "src/a.h"\n\nint f()\n{\n    return 1;\n}\n' >"$dir/src/a.cpp"
# The archive's own tests of its scripts: here, one that sees no git and no .git, and is told
# that git is hidden.
cat >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(archived CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
include_directories(${CMAKE_SOURCE_DIR})
add_library(a STATIC src/a.cpp)
enable_testing()
add_test(NAME scripts_no_git
         COMMAND sh -c "! command -v git && test ! -e .git && test -n \"\${KEST_GIT_HIDDEN}\""
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
CMAKE
printf '/build*/\n' >"$dir/.gitignore"
git init -q && git add . && git commit -qm tree
cmake -S "$dir" -B "$dir/build-x" -G Ninja >/dev/null && cmake --build "$dir/build-x" >/dev/null ||
    { echo "FAILED: the small tree does not build"; exit 1; }

# The archive check of the small tree, compared with its built tree, and the line it leaves for
# the test command's summary.
archive() {
    local rc
    rm -f "$work/note"
    KEST_STAGE_NOTE=$work/note "$dir/scripts/archive_check.sh" build-x
    rc=$?
    echo "note: $(cat "$work/note")"
    return "$rc"
}

expect "every file tracked" 0 "note: in the archive of 8 files: format passed, configuration \
passed, scripts' tests: 1 tests run, 0 failed; build-x: 2 files compared, 0 missing" archive
# A new header, included by a change not yet committed.
printf 'int g();\n' >"$dir/src/b.h"
printf '#include "src/b.h"\n' >>"$dir/src/a.h"
cmake --build "$dir/build-x" >/dev/null
expect "a header not added" 1 "not in the archive (not added to git?): src/b.h" archive
expect "a header not added: the note" 1 "build-x: 3 files compared, 1 missing" archive
git add src/b.h
expect "a header added, not committed" 0 "3 files compared, 0 missing" archive
printf 'int  f( ){return 1;}\n' >>"$dir/src/a.cpp"
expect "a misformatted change not committed" 1 "not formatted: src/a.cpp" archive
expect "a misformatted change: the note" 1 "note: in the archive of 9 files: format FAILED," archive
git checkout -q -- src/a.cpp
rm -rf "$dir/.git"
expect "from an archive" 0 "note: nothing checked: not a git checkout" archive

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
