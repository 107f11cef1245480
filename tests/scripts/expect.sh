# What the scripts' tests share, sourced by them.
#
# fields <row> <name...>: splits a table row at '|' into the named variables, each trimmed of
# blanks (the last takes the rest of the row).
fields() {
    # Names of their own, as the caller's variables are set through them.
    local fields_rest=$1 fields_value
    shift
    while [ $# -gt 0 ]; do
        fields_value=$fields_rest
        [ $# -gt 1 ] && fields_value=${fields_rest%%|*}
        fields_rest=${fields_rest#*|}
        fields_value=${fields_value#"${fields_value%%[! ]*}"}
        printf -v "$1" '%s' "${fields_value%"${fields_value##*[! ]}"}"
        shift
    done
}
#
# expect <case> <exit: 0 or 1> <text the output holds> <command...>: runs the command (in a
# subshell), prints "ok: <case>" or the failure with the command's output, and counts the
# failures in `failures`.
failures=0
expect() {
    local name=$1 want=$2 text=$3 out rc
    shift 3
    out=$("$@" 2>&1)
    rc=$?
    [ "$rc" -ne 0 ] && rc=1
    if [ "$rc" != "$want" ] || [[ "$out" != *"$text"* ]]; then
        echo "FAILED: $name: exit $rc (wanted $want), output lacks \"$text\":"
        echo "$out" | sed 's/^/    /'
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}

# no_git: why git cannot be had, for a skip reason: the archive stage hides it from what it runs
# (KEST_GIT_HIDDEN set); anywhere else it is not installed.
no_git() {
    if [ -n "${KEST_GIT_HIDDEN:-}" ]; then
        echo "git is hidden by the archive stage, which checks the archive without it"
    else
        echo "git is not installed"
    fi
}
