#!/bin/sh
# Soak, run by hand (not in CI): install, test and uninstall an add-in N times
# in a row (default 200), each run launching the stand-in automation server.
# Afterwards no stand-in may be left running, and every launched instance's
# journal must end with it holding no objects. Usage: scripts/soak.sh [N]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/common.sh"
ROUNDS=${1:-200}
ensure_packages
build x64 addin-tool
build x64 excel-standin
build x64 demo-addin
RUN="$ROOT/build/soak"
rm -rf "$RUN"
mkdir -p "$RUN/standin-state" "$RUN/addins"
wine_up "$RUN/prefix"
bin="$ROOT/build/x64/bin"
state=$(winepath -w "$RUN/standin-state")
wine "$bin/excel-standin.exe" /regserver "$state" </dev/null >/dev/null 2>&1
# A real XLL: the tool refuses a file that is not a DLL, and the stand-in loads it.
cp "$bin/Demo.xll" "$RUN/addins/Soak.xll"
addin=$(winepath -w "$RUN/addins/Soak.xll")
journal="$RUN/standin-state/journal.txt"
failures=0
# Every run launches: xllTest would otherwise answer from the add-in list the
# instance before it wrote to the registry as it quit.
export ADDIN_TOOL_DETECT=automation

# check <what> <expected output> <expected status> <output> <status>
check() {
    if [ "$4" != "$2" ] || [ "$5" -ne "$3" ]; then
        log "round $round: $1 gave '$4' (exit $5), expected '$2' (exit $3)"
        failures=$((failures + 1))
    fi
}

# The launched instance writes its exit line last; wait for it (30 s at most).
instance_ended() {
    n=0
    while [ $n -lt 300 ]; do
        last=$(tail -n 1 "$journal" 2>/dev/null | tr -d '\r')
        case "$last" in exit*) echo "$last"; return 0 ;; esac
        sleep 0.1; n=$((n + 1))
    done
    echo "no exit line"
}

# run <what> <expected output> <expected status> <command...>
run() {
    what=$1 want=$2 code=$3; shift 3
    : >"$journal"
    status=0
    out=$(wine "$bin/addin-tool.exe" "$@" </dev/null 2>"$RUN/stderr") || status=$?
    check "$what" "$want" "$code" "$out" "$status"
    if [ -s "$RUN/stderr" ]; then
        log "round $round: $what wrote to stderr"; failures=$((failures + 1))
    fi
    ended=$(instance_ended)
    if [ "$ended" != "exit held=0 reason=quit" ]; then
        log "round $round: $what: the instance ended with '$ended'"; failures=$((failures + 1))
    fi
    cat "$journal" >>"$RUN/journal-all.txt"
}

start=$(date +%s)
round=1
while [ $round -le "$ROUNDS" ]; do
    run xllInstall "Success" 0 xllInstall "$addin"
    run xllTest "Success: add in IS installed" 0 xllTest Soak.xll
    run xllUninstall "Success" 0 xllUninstall Soak.xll
    [ $((round % 20)) -eq 0 ] && log "round $round of $ROUNDS, $failures failures, $(( $(date +%s) - start )) s"
    round=$((round + 1))
done
elapsed=$(( $(date +%s) - start ))

sleep 2
# This soak's own stand-in only: other Wine sessions may run theirs.
left=$(ps -eo pid=,args= | grep -F "$(winepath -w "$bin")\\excel-standin" | grep -v grep || true)
if [ -n "$left" ]; then
    log "stand-in processes left running: $left"; failures=$((failures + 1))
fi
starts=$(grep -c '^start mode=com' "$RUN/journal-all.txt" || true)
clean=$(grep -c '^exit held=0 reason=quit' "$RUN/journal-all.txt" || true)
log "$ROUNDS rounds ($((ROUNDS * 3)) runs) in $elapsed s: $starts instances launched, $clean ended holding nothing, $failures failures"
[ "$failures" -eq 0 ] && [ "$starts" -eq $((ROUNDS * 3)) ] && [ "$clean" -eq "$starts" ]
