#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian 12 machine; packages already
# present are left alone. With `fuzz`, also what the fuzz stage of scripts/test.sh builds
# with (clang and its libFuzzer runtime), which nothing else uses. Installing needs root: run
# as another user, it says so at once (and does nothing when everything is already there).
# pure-ftpd, a third FTP server for the FTP tests, is not installed but unpacked into
# build-peers/pure-ftpd at the top of the tree (once: nothing is done when it is there):
# Debian's FTP servers conflict with one another as packages, so installing it would remove
# vsftpd. When it cannot be had, the tests that use it say why and are skipped.
#   setup.sh [fuzz]
set -euo pipefail
peers="$(cd "$(dirname "$0")/.." && pwd)/build-peers"

packages=(
    cmake ninja-build g++ make pkg-config         # the build
    libgtest-dev libgmock-dev libbenchmark-dev    # the tests and the benchmark
    locales tzdata python3                        # what the tests read and run
    python3-pyftpdlib vsftpd                      # the FTP servers of the FTP tests
    libsodium23 libssl3 libcap2 libpam0g          # what the unpacked pure-ftpd links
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

# pure-ftpd's daemon and user tool from its package, unpacked into build-peers/pure-ftpd.
unpack_pure_ftpd() {
    [ -x "$peers/pure-ftpd/usr/sbin/pure-ftpd" ] && return 0
    echo "    unpacking pure-ftpd into $peers/pure-ftpd"
    local work
    work=$(mktemp -d)
    # Run as root, apt fetches as its own user, which must be able to write there.
    [ "$(id -u)" -ne 0 ] || chown _apt "$work" 2>/dev/null || true
    if (cd "$work" && apt-get download -qq pure-ftpd) &&
        dpkg-deb -x "$work"/pure-ftpd_*.deb "$work/root"; then
        mkdir -p "$peers"
        rm -rf "$peers/pure-ftpd"
        mv "$work/root" "$peers/pure-ftpd"
    else
        echo "warning: pure-ftpd could not be fetched; the FTP tests that use it will be skipped" >&2
    fi
    rm -rf "$work"
}

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "    every package needed is installed"
    unpack_pure_ftpd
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
unpack_pure_ftpd
