#!/usr/bin/env bash
# Installs what is missing on a fresh Debian 12 machine; packages already present are left
# alone. Installing needs root: run as another user, it says so at once (and does nothing when
# everything is already there).
#
#   setup.sh             what the build needs (scripts/run.sh): compilers, CMake, Ninja and
#                        the libraries the system links
#   setup.sh test        also what the tests need (scripts/test.sh): GoogleTest, the format
#                        check, the programs the tests talk to (two FTP servers, PostgreSQL,
#                        a telnet client, curl), and pure-ftpd, a third FTP server, unpacked
#                        into build-peers/pure-ftpd (once: nothing is done when it is there;
#                        Debian's FTP servers conflict with one another as packages, so
#                        installing it would remove vsftpd; when it cannot be had, the tests
#                        that use it say why and are skipped)
#   setup.sh fuzz        also clang and its libFuzzer runtime (the fuzz stage), which nothing
#                        else uses; `test fuzz` gives both
#   setup.sh purge       purges what the set-up installed when run from this clone, as listed
#                        in its build-peers/installed-packages (apt-get asks first); says so,
#                        and purges nothing, when the list is missing or empty
#
# No service starts while it installs, and every service a package it installed brings is
# disabled afterwards (the tests start instances of their own), with or without a running
# service manager. Every package it installed, those pulled in with them included, is added
# to build-peers/installed-packages, which `setup.sh purge` removes exactly.
set -euo pipefail
peers="$(cd "$(dirname "$0")/.." && pwd)/build-peers"
record=$peers/installed-packages
# The scripts' tests name a file of their own here, leaving the machine's alone.
policy=${KEST_POLICY_RC:-/usr/sbin/policy-rc.d}

packages=(
    cmake ninja-build g++ pkg-config   # the build, and pkg-config for a program built on it
    libsqlite3-dev unixodbc-dev        # what the data layer links
)
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev    # the tests and the benchmarks
    locales tzdata python3                        # what the tests read and run
    python3-pyftpdlib vsftpd                      # the FTP servers of the FTP tests
    libsodium23 libssl3 libcap2 libpam0g          # what the unpacked pure-ftpd links
    postgresql-15 odbc-postgresql unixodbc sqlite3  # the database tests
    clang-format curl telnet                      # the format check; the consoles' clients
)
usage() {
    echo "usage: $0 [test] [fuzz] | $0 purge" >&2
    exit 2
}
tests=false
purge=false
for word in "$@"; do
    case "$word" in
    purge) purge=true ;;
    test)
        tests=true
        packages+=("${test_packages[@]}")
        ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    *) usage ;;
    esac
done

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

installed() {
    dpkg-query -W -f='${Package} ${Status}\n' 2>/dev/null | awk '/ install ok installed$/ { print $1 }' |
        sort -u
}

# The services the packages named bring: their systemd units (a service by its plain name,
# as its init script is named) and init scripts.
services_of() {
    local package
    for package in "$@"; do
        dpkg -L "$package" 2>/dev/null || true
    done | sed -n -e 's#^/\(usr/\)\{0,1\}lib/systemd/system/\([^/@]*\)\.service$#\2#p' \
        -e 's#^/\(usr/\)\{0,1\}lib/systemd/system/\([^/@]*\.\(socket\|timer\)\)$#\2#p' \
        -e 's#^/etc/init\.d/\([^/]*\)$#\1#p' | sort -u
}

# Keeps a service from running: stopped and disabled where systemd runs; where it does not,
# disabled for when it would, and its init script stopped. Never fails: a machine may have no
# service manager at all.
keep_off() {
    local name=$1 state
    state=$(systemctl is-system-running 2>/dev/null) || true
    if command -v systemctl >/dev/null && [ -n "$state" ] && [ "$state" != offline ]; then
        systemctl disable --now --quiet "$name" 2>/dev/null || true
        return 0
    fi
    if command -v systemctl >/dev/null; then
        systemctl disable --quiet "$name" >/dev/null 2>&1 || true
    elif command -v update-rc.d >/dev/null && [[ "$name" != *.* ]]; then
        update-rc.d "$name" disable >/dev/null 2>&1 || true
    fi
    if [[ "$name" != *.* ]] && command -v service >/dev/null &&
        service "$name" status >/dev/null 2>&1; then
        service "$name" stop >/dev/null 2>&1 || true
    fi
    return 0
}

# Purges what the list names; what is still installed after (the purge declined, or failed)
# stays listed.
purge_installed() {
    if [ ! -s "$record" ]; then
        echo "error: nothing to purge: $record is missing or empty; it lists what $0 installed" \
            "when run from this clone, so run the purge from the clone that installed" >&2
        exit 1
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "error: purging needs root; run 'sudo $0 purge'" >&2
        exit 1
    fi
    local rc=0
    mapfile -t listed <"$record"
    apt-get purge "${listed[@]}" || rc=$?
    comm -12 <(sort -u "$record") <(installed) >"$record.new"
    mv "$record.new" "$record"
    exit "$rc"
}
if [ "$purge" = true ]; then
    [ $# -eq 1 ] || usage
    purge_installed
fi

mapfile -t missing < <(comm -23 <(printf '%s\n' "${packages[@]}" | sort -u) <(installed))
if [ ${#missing[@]} -eq 0 ]; then
    echo "    every package needed is installed"
    [ "$tests" = false ] || unpack_pure_ftpd
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "error: installing ${missing[*]} needs root; run 'sudo $0${*:+ $*}' once, then run this again" >&2
    exit 1
fi
echo "    installing: ${missing[*]}"
before=$(mktemp)
installed >"$before"
# A policy that lets no service start while the packages install, unless the machine has one.
own_policy=false
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# No service starts while scripts/setup.sh installs.\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    own_policy=true
fi
cleanup() {
    [ "$own_policy" = false ] || rm -f "$policy"
    rm -f "$before"
}
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
mapfile -t added < <(comm -13 "$before" <(installed))
mkdir -p "$peers"
{
    [ -f "$record" ] && cat "$record"
    printf '%s\n' "${added[@]}"
} | sort -u | sed '/^$/d' >"$record.new"
mv "$record.new" "$record"
for service in $(services_of "${added[@]}"); do
    echo "    keeping $service from running as a system service"
    keep_off "$service"
done
[ "$tests" = false ] || unpack_pure_ftpd
