#!/usr/bin/env bash
# The set-up script against stand-ins of the package tools and the service manager: the main
# job's set-up installs no server; the tests' installs their peers with no service started
# meanwhile and keeps each service of a package it installed from running (stopped where a
# service manager runs, disabled either way), and leaves alone what was there before; every
# package it installed, with what came along, is recorded for an exact removal, which its purge
# makes from that list alone, and refuses, saying why, in a clone with none.
#   test_setup.sh <top directory of the tree>
set -uo pipefail
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/expect.sh"

# The stand-ins keep the machine in $FAKE: `installed` (one package a line), `log` (what was
# asked of them), `systemd` (what `systemctl is-system-running` says) and files.<package>
# (what the package brings).
bin=$work/bin
mkdir -p "$bin"
cat >"$bin/dpkg-query" <<'EOF'
#!/bin/sh
sed 's/$/ install ok installed/' "$FAKE/installed"
EOF
cat >"$bin/dpkg" <<'EOF'
#!/bin/sh
[ "$1" = -L ] && cat "$FAKE/files.$2" 2>/dev/null
exit 0
EOF
# Installing vsftpd pulls in a library; the policy in force is noted with every install. A purge
# removes what it names, unless the user declines it ($FAKE/decline).
cat >"$bin/apt-get" <<'EOF'
#!/bin/sh
case "$1" in
update) ;;
purge)
    shift
    [ -e "$FAKE/decline" ] && exit 1
    echo "purge: $*" >>"$FAKE/log"
    for p in "$@"; do
        grep -vx "$p" "$FAKE/installed" >"$FAKE/left"
        mv "$FAKE/left" "$FAKE/installed"
    done
    ;;
download) : >pure-ftpd_1_amd64.deb ;;
install)
    shift 4
    "$KEST_POLICY_RC" >/dev/null 2>&1
    echo "install (policy $?): $*" >>"$FAKE/log"
    for p in "$@"; do
        echo "$p" >>"$FAKE/installed"
        [ "$p" = vsftpd ] && echo libwrap-fake >>"$FAKE/installed"
    done
    ;;
esac
exit 0
EOF
cat >"$bin/dpkg-deb" <<'EOF'
#!/bin/sh
mkdir -p "$3/usr/sbin" && printf '#!/bin/sh\n' >"$3/usr/sbin/pure-ftpd" && chmod +x "$3/usr/sbin/pure-ftpd"
EOF
cat >"$bin/systemctl" <<'EOF'
#!/bin/sh
if [ "$1" = is-system-running ]; then cat "$FAKE/systemd"; exit 0; fi
echo "systemctl $*" >>"$FAKE/log"
EOF
cat >"$bin/service" <<'EOF'
#!/bin/sh
echo "service $*" >>"$FAKE/log"
[ "$2" = status ] && [ "$1" = vsftpd ]
EOF
printf '#!/bin/sh\necho "${FAKE_UID:-0}"\n' >"$bin/id"
chmod +x "$bin"/*

all_build="cmake g++ libsqlite3-dev ninja-build pkg-config unixodbc-dev"

# setup_in <dir> <systemd state> <installed before> <uid> <setup arguments...>: the script
# on a machine of stand-ins; what it printed, then what was asked and recorded.
setup_in() {
    local dir=$1 state=$2 before=$3 uid=$4 rc
    shift 4
    mkdir -p "$dir/scripts" "$dir/fake"
    cp "$top/scripts/setup.sh" "$dir/scripts/"
    : >"$dir/fake/installed"
    [ -z "$before" ] || printf '%s\n' $before >"$dir/fake/installed"
    echo "$state" >"$dir/fake/systemd"
    printf '/lib/systemd/system/vsftpd.service\n/etc/init.d/vsftpd\n/usr/sbin/vsftpd\n' \
        >"$dir/fake/files.vsftpd"
    printf '/lib/systemd/system/postgresql.service\n/lib/systemd/system/postgresql@.service\n' \
        >"$dir/fake/files.postgresql-15"
    : >"$dir/fake/log"
    PATH="$bin:$PATH" FAKE=$dir/fake FAKE_UID=$uid KEST_POLICY_RC=$dir/policy-rc.d \
        "$dir/scripts/setup.sh" "$@"
    rc=$?
    cat "$dir/fake/log"
    echo "recorded: $(tr '\n' ' ' <"$dir/build-peers/installed-packages" 2>/dev/null)"
    echo "policy left: $([ -e "$dir/policy-rc.d" ] && echo yes || echo no)"
    echo "pure-ftpd: $([ -x "$dir/build-peers/pure-ftpd/usr/sbin/pure-ftpd" ] && echo yes || echo no)"
    return "$rc"
}

# name | systemd | installed before | uid | arguments | exit | the output holds | nor this
cases=(
    "the build's set-up installs the build's packages | offline | | 0 | | 0 | install (policy 101): $all_build |"
    "the build's set-up installs no server | offline | | 0 | | 0 | pure-ftpd: no | vsftpd"
    "the tests' set-up installs the peers | offline | | 0 | test | 0 | postgresql-15 | "
    "no service starts while they install | offline | | 0 | test | 0 | install (policy 101) | "
    "its own policy is gone after | offline | | 0 | test | 0 | policy left: no | "
    "with systemd: stopped and disabled | running | | 0 | test | 0 | systemctl disable --now --quiet vsftpd | systemctl disable --quiet vsftpd"
    "a degraded systemd runs too | degraded | | 0 | test | 0 | systemctl disable --now --quiet postgresql | "
    "without systemd: disabled, a running init script stopped | offline | | 0 | test | 0 | service vsftpd stop | --now"
    "a template unit is not named | running | | 0 | test | 0 | disable --now --quiet postgresql | postgresql@"
    "a server there before is left alone | running | vsftpd | 0 | test | 0 | postgresql | vsftpd"
    "what was installed is recorded | offline | cmake | 0 | test | 0 | libwrap-fake | recorded: cmake"
    "the tests' set-up unpacks pure-ftpd | offline | | 0 | test | 0 | pure-ftpd: yes | "
    "nothing missing, nothing installed | offline | $all_build | 1000 | | 0 | every package needed is installed | install"
    "another user is told to run it as root | offline | | 1000 | test | 1 | needs root; run 'sudo | install"
    "a word it does not know | offline | | 0 | tests | 1 | usage: | install"
)
i=0
for row in "${cases[@]}"; do
    fields "$row" name state before uid args want text absent
    i=$((i + 1))
    # shellcheck disable=SC2086 # the arguments are words
    expect "setup: $name" "$want" "$text" setup_in "$work/tree$i" "$state" "$before" "$uid" $args
    if [ -n "$absent" ] && grep -qF -- "$absent" "$work/tree$i/fake/log"; then
        echo "FAILED: setup: $name: \"$absent\" was asked:"
        sed 's/^/    /' "$work/tree$i/fake/log"
        failures=$((failures + 1))
    fi
done

# purge_in <dir> <listed> <installed> <uid> <decline: yes or no> [more words]: the purge in a
# clone whose list holds `listed` ("none": no list); what it printed, then what was asked and
# what stays listed and installed.
purge_in() {
    local dir=$1 listed=$2 before=$3 uid=$4 decline=$5 rc
    mkdir -p "$dir/scripts" "$dir/fake" "$dir/build-peers"
    cp "$top/scripts/setup.sh" "$dir/scripts/"
    printf '%s\n' $before >"$dir/fake/installed"
    [ "$listed" = none ] || printf '%s\n' $listed | sed '/^$/d' >"$dir/build-peers/installed-packages"
    [ "$decline" = no ] || : >"$dir/fake/decline"
    : >"$dir/fake/log"
    PATH="$bin:$PATH" FAKE=$dir/fake FAKE_UID=$uid "$dir/scripts/setup.sh" purge "${@:6}"
    rc=$?
    cat "$dir/fake/log"
    echo "listed: [$(paste -sd ' ' "$dir/build-peers/installed-packages" 2>/dev/null)]" \
        "installed: [$(paste -sd ' ' "$dir/fake/installed")]"
    return "$rc"
}

# name | listed | installed before | uid | declined | exit | the output holds
purges=(
    "the purge removes what this clone's set-up installed | libwrap-fake vsftpd | cmake vsftpd libwrap-fake | 0 | no | 0 | purge: libwrap-fake vsftpd"
    "what it removed is listed no more; the rest stays | libwrap-fake vsftpd | cmake vsftpd libwrap-fake | 0 | no | 0 | listed: [] installed: [cmake]"
    "a declined purge keeps the list | vsftpd | vsftpd | 0 | yes | 1 | listed: [vsftpd]"
    "a clone with no list says so | none | cmake | 0 | no | 1 | nothing to purge: "
    "an empty list says so | | cmake | 0 | no | 1 | run the purge from the clone that installed"
    "another user is told to run it as root | vsftpd | vsftpd | 1000 | no | 1 | purging needs root"
)
for row in "${purges[@]}"; do
    fields "$row" name listed before uid decline want text
    i=$((i + 1))
    expect "setup: $name" "$want" "$text" purge_in "$work/tree$i" "$listed" "$before" "$uid" "$decline"
    if [ "$want" != 0 ] && grep -q '^purge' "$work/tree$i/fake/log" && [ "$decline" = no ]; then
        echo "FAILED: setup: $name: a purge was asked"
        failures=$((failures + 1))
    fi
done
expect "setup: purge takes no other word" 1 "usage:" purge_in "$work/purge-usage" vsftpd vsftpd 0 no test

# A policy the machine has is the one in force while they install, and stays.
mkdir -p "$work/own"
printf '#!/bin/sh\nexit 0\n' >"$work/own/policy-rc.d"
chmod +x "$work/own/policy-rc.d"
expect "setup: a machine's own policy is kept" 0 "install (policy 0)" setup_in "$work/own" offline "" 0 test
grep -q "exit 0" "$work/own/policy-rc.d" || { echo "FAILED: the machine's policy was changed"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
