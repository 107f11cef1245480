#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine; packages already
# present are left alone. With `fuzz`, also what the fuzz stage of scripts/test.sh builds
# with (clang and its libFuzzer runtime), which nothing else uses. Installing needs root: run
# as another user, it says so at once (and does nothing when everything is already there).
#   setup.sh [fuzz]
set -euo pipefail

packages=(
    cmake ninja-build g++ make pkg-config         # the build
    libgtest-dev libgmock-dev libbenchmark-dev    # the tests and the benchmark
    locales tzdata python3                        # what the tests read and run
    python3-pyftpdlib vsftpd                      # the FTP servers of the FTP tests
    postgresql-15 odbc-postgresql unixodbc unixodbc-dev libsqlite3-dev sqlite3  # databases
    clang-format curl telnet                      # the format check; the consoles' clients
)
case "${1:-}" in
"") ;;
fuzz) packages+=(clang libclang-rt-dev) ;;
*)
    echo "usage: $0 [fuzz]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "    every package needed is installed"
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "error: installing ${missing[*]} needs root; run 'sudo $0${1:+ $1}' once, then run this again" >&2
    exit 1
fi
echo "    installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
