#!/bin/sh
# Times single runs of the tool under Wine (persistent wineserver), then sets
# the tool's xllTest beside the VBScript an administrator would otherwise run
# (scripts/bench/xlltest.vbs under Wine's cscript), both against the stand-in,
# and prints one table. Speed goals are read from here, never from a test.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/common.sh"
PACKAGES="$PACKAGES hyperfine time jq"
ensure_packages
build x64
build x86 demo-addin
RUN="$ROOT/build/bench"
STATE="$RUN/standin-state"
mkdir -p "$STATE"
# A previous run leaves 1,000 add-ins listed; these single runs start from none.
rm -f "$STATE/state.txt" "$STATE/journal.txt"
wine_up "$RUN/prefix"
state=$(winepath -w "$STATE")
wine "$ROOT/build/x64/bin/excel-standin.exe" /regserver "$state" </dev/null >/dev/null 2>&1
tool="$ROOT/build/x64/bin/addin-tool.exe"
# While no instance runs, xllTest answers from the user's add-in list in the
# registry; the rows that time a started instance ask for it explicitly.
automation="env ADDIN_TOOL_DETECT=automation"
cd "$ROOT"
hyperfine --warmup 2 --runs 20 -N -i \
    "wine $tool xlTest" \
    "wine $tool xlQuit" \
    "wine $tool" \
    "$automation wine $tool xllTest Demo.xll"
/usr/bin/time -v wine "$tool" xlTest 2>&1 >/dev/null | grep -E "Elapsed|Maximum resident"

# --- Side by side with the script the tool replaces ---------------------------

standin="$ROOT/build/x64/bin/excel-standin.exe"
empty="$ROOT/build/x64/bin/empty-program.exe"
journal="$STATE/journal.txt"
OUT="$RUN/results"
rm -rf "$OUT"
mkdir -p "$OUT"
script=$(winepath -w "$ROOT/scripts/bench/xlltest.vbs")
# hyperfine -N splits words itself: a Windows path needs quotes for its backslashes.
peer="wine cscript //nologo '$script'"
peer_floor="wine cscript //nologo '$(winepath -w "$ROOT/scripts/bench/empty.vbs")'"

if [ ! -f "$WINEPREFIX/drive_c/windows/system32/cscript.exe" ]; then
    log "no cscript.exe in the Wine prefix"; exit 1
fi

# write_state <n>: n listed add-ins; the last one, the one looked for, is
# installed, so both contenders walk the whole list and exit 0.
write_state() {
    awk -v n="$1" 'BEGIN {
        for (i = 1; i <= n; i++)
            printf "addin %d C:\\addins\\AddIn%04d.xll\r\n", (n - i) % 2 == 0, i
    }' >"$STATE/state.txt"
}
target() { printf 'AddIn%04d.xll' "$1"; }

# Member calls in the journal (start and exit lines are the server's own).
calls() {
    if [ -f "$journal" ]; then grep -cvE '^(start|exit) ' "$journal" || true; else echo 0; fi
}

# exit_code <command...>: the low 8 bits Wine hands back.
exit_code() { "$@" </dev/null >/dev/null 2>&1 && echo 0 || echo $?; }

# measure <name> <warmup> <runs> <command>: one hyperfine, its JSON in $OUT;
# the journal is cleared before each run, so afterwards it holds the last run's.
measure() {
    hyperfine --style basic -N --warmup "$2" --runs "$3" \
        --prepare "rm -f $journal" --export-json "$OUT/$1.json" "$4" >&2
    calls >"$OUT/$1.calls"
}

# The peer must answer what the tool answers, for an installed add-in and not.
write_state 10
for name in AddIn0010.xll addin0009.XLL; do  # installed, not installed
    a=$(exit_code $automation wine "$tool" xllTest "$name")
    b=$(exit_code wine cscript //nologo "$script" "$name")
    if [ $((a == 0)) -ne $((b == 0)) ]; then
        log "cscript disagrees on $name: tool exit $a, script exit $b"; exit 1
    fi
done

# The whole list walk is a cross-process call per member access; 1,000 add-ins
# take tens of seconds a run, so fewer runs there.
runs_for() {
    case $1 in
        10) warm=1 runs=10 ;;
        100) warm=1 runs=5 ;;
        *) warm=0 runs=3 ;;
    esac
}

# xllInstall of the demo add-in, added afresh each run. Its file checks come
# before the application is touched; their cost is the difference between a
# file refused after all of them (the x86 demo: Mark of the Web, DLL headers,
# the registered application's bitness) and a missing one (refused at once).
demo=$(winepath -w "$ROOT/build/x64/bin/Demo.xll")
demo_x86=$(winepath -w "$ROOT/build/x86/bin/Demo.xll")
# measure_install <name> <warmup> <runs> <command> [-i]: from no listed add-in
# each run; -i when the run is to fail.
measure_install() {
    hyperfine --style basic -N ${5:-} --warmup "$2" --runs "$3" \
        --prepare "rm -f $journal $STATE/state.txt" --export-json "$OUT/$1.json" "$4" >&2
    calls >"$OUT/$1.calls"
}
measure_install install-launched-tool 1 10 "wine $tool xllInstall '$demo'"
measure_install install-missing-tool 2 20 "wine $tool xllInstall 'C:\\missing\\Demo.xll'" -i
measure_install install-refused-tool 2 20 "wine $tool xllInstall '$demo_x86'" -i
# A process start drowns the checks; timed alone, in one process, they show.
timer="$ROOT/build/x64/bin/check-timer.exe"
checks_passed=$(wine "$timer" "$demo" 1000 </dev/null | cut -d' ' -f1)
checks_refused=$(wine "$timer" "$demo_x86" 1000 </dev/null | cut -d' ' -f1)
# The dependency check on a PATH of 1,000 existing folders, each probed for
# every name not found before it: the tests' Dependent.xll with its DLLs
# beside it, and without them (its first DLL looked for in every folder).
dependent_dir="$RUN/dependent"
rm -rf "$dependent_dir"
mkdir -p "$dependent_dir/with" "$dependent_dir/without"
cp "$ROOT/build/x64/bin/Dependent.xll" "$ROOT"/build/x64/bin/dependencies/*.dll "$dependent_dir/with/"
cp "$ROOT/build/x64/bin/Dependent.xll" "$dependent_dir/without/"
# Short folder names: a Windows environment block holds at most 32,767
# characters a variable. Wine puts WINEPATH before the PATH it gives a program.
path_dir=$(mktemp -d /tmp/pXXXX)
trap 'rm -rf "$path_dir"; wine_down' EXIT INT TERM
long_path=$(for i in $(seq 1 1000); do mkdir "$path_dir/$i"; printf 'Z:%s\n' "$path_dir/$i" | tr / '\\'; done | paste -sd ';')
dep_with=$(winepath -w "$dependent_dir/with/Dependent.xll")
dep_without=$(winepath -w "$dependent_dir/without/Dependent.xll")
checks_dependent=$(wine "$timer" "$dep_with" 1000 </dev/null | cut -d' ' -f1)
checks_dependent_off=$(ADDIN_TOOL_DEPENDENCY_CHECK=0 wine "$timer" "$dep_with" 1000 </dev/null | cut -d' ' -f1)
checks_long_path=$(WINEPATH="$long_path" wine "$timer" "$dep_with" 100 </dev/null | cut -d' ' -f1)
checks_long_path_missing=$(WINEPATH="$long_path" wine "$timer" "$dep_without" 100 </dev/null | cut -d' ' -f1)
measure_install install-long-path-refused-tool 1 10 "env 'WINEPATH=$long_path' wine $tool xllInstall '$dep_without'" -i

for n in 10 100 1000; do
    runs_for "$n"
    write_state "$n"
    measure "launched-$n-tool" "$warm" "$runs" "$automation wine $tool xllTest $(target "$n")"
    measure "launched-$n-peer" "$warm" "$runs" "$peer $(target "$n")"
done

# A user's own instance, in the running object table: the tool attaches to it.
# Wine's VBScript has no GetObject(, progid), so the script still starts one.
start_user() {
    rm -f "$journal"
    wine "$standin" /user /state "$state" </dev/null >/dev/null 2>&1 &
    user_pid=$!
    tries=0
    until grep -q '^start mode=user' "$journal" 2>/dev/null \
            && [ "$(exit_code wine "$tool" xlTest)" -eq 0 ]; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] || { log "the user instance did not start"; exit 1; }
        sleep 0.2
    done
    sleep 1  # its window comes just before its entry in the running object table
}
start_user
for n in 10 100 1000; do
    runs_for "$n"
    write_state "$n"
    measure "attached-$n-tool" "$warm" "$runs" "wine $tool xllTest $(target "$n")"
    if grep -q '^start mode=com' "$journal"; then
        log "the tool started an instance instead of attaching"; exit 1
    fi
    measure "attached-$n-peer" "$warm" "$runs" "$peer $(target "$n")"
done
# Close requests end it, and the hidden instances the script left behind.
wine "$tool" xlQuit </dev/null >/dev/null 2>&1 || true
wait "$user_pid" || true

# xllTest with no instance running: the answer from the user's add-in list in
# the registry beside today's start of an instance, in one hyperfine run. A
# started instance writes the list as it quits: one run started on purpose
# writes it for this state; then each run of the tool is tried until one
# starts nothing, once the instances of the runs before have ended.
write_state 10
$automation wine "$tool" xllTest "$(target 10)" </dev/null >/dev/null 2>&1
tries=0
while :; do
    rm -f "$journal"
    registry_exit=$(exit_code wine "$tool" xllTest "$(target 10)")
    [ -f "$journal" ] || break
    tries=$((tries + 1))
    [ $tries -lt 60 ] || { log "an instance is still running"; exit 1; }
    sleep 0.5
done
if [ "$registry_exit" -ne 0 ]; then
    log "the registry answer missed the add-in (exit $registry_exit)"; exit 1
fi
hyperfine --style basic -N --warmup 2 --runs 20 --prepare "rm -f $journal" \
    --export-json "$OUT/registry.json" \
    "wine $tool xllTest $(target 10)" "$automation wine $tool xllTest $(target 10)" >&2

# xllInstall attached, to an instance listing no add-ins: the first run adds
# and installs the demo, the others find it installed.
rm -f "$STATE/state.txt"
start_user
measure install-attached-tool 1 10 "wine $tool xllInstall '$demo'"
wine "$tool" xlQuit </dev/null >/dev/null 2>&1 || true
wait "$user_pid" || true

# The floor: starting any program, the script host, and the tool's cheapest command.
measure floor-empty-tool 2 20 "wine $empty"
measure floor-empty-peer 2 20 "$peer_floor"
hyperfine --style basic -N -i --warmup 2 --runs 20 --prepare "rm -f $journal" \
    --export-json "$OUT/floor-xltest-tool.json" "wine $tool xlTest" >&2
calls >"$OUT/floor-xltest-tool.calls"

mean() { jq -r '.results[0].mean' "$OUT/$1.json"; }
# row <label> <tool result> [peer result]
row() {
    t=$(mean "$1")
    if [ -n "${3:-}" ]; then
        p=$(mean "$3")
        awk -v l="$2" -v t="$t" -v p="$p" -v ct="$(cat "$OUT/$1.calls")" -v cp="$(cat "$OUT/$3.calls")" \
            'BEGIN { printf "| %s | %.3f s | %.3f s | %.2fx | %s | %s |\n", l, t, p, p / t, ct, cp }'
    else
        awk -v l="$2" -v t="$t" -v ct="$(cat "$OUT/$1.calls")" \
            'BEGIN { printf "| %s | %.3f s | n/a | n/a | %s | n/a |\n", l, t, ct }'
    fi
}

{
    echo
    echo "xllTest of the last listed add-in: addin-tool.exe vs scripts/bench/xlltest.vbs"
    echo "(cscript), under Wine against the stand-in, $(date +%F). Ratio = script / tool."
    echo
    echo "| Work | Tool mean | Script mean | Ratio | Member calls, tool | Member calls, script |"
    echo "|---|---|---|---|---|---|"
    for mode in launched attached; do
        for n in 10 100 1000; do
            row "$mode-$n-tool" "$n add-ins, $mode" "$mode-$n-peer"
        done
    done
    row floor-empty-tool "floor: empty program / empty script" floor-empty-peer
    row floor-xltest-tool "floor: xlTest, no instance"
    row install-launched-tool "xllInstall demo, launched"
    row install-attached-tool "xllInstall demo, attached"
    row install-refused-tool "xllInstall x86 demo, refused after every file check"
    row install-missing-tool "xllInstall missing file, refused at once"
    row install-long-path-refused-tool "xllInstall Dependent.xll, its DLL in none of 1,000 PATH folders"
    echo
    echo "Calls: member calls in the stand-in's journal, one run each; the tool also asks"
    echo "GetIDsOfNames before each call (not journaled). The stand-in appends a journal"
    echo "line per call, a cost both contenders carry alike."
    echo "Attached: the tool attaches to a running user instance. Wine's VBScript has no"
    echo "GetObject(, progid), so the script starts and quits its own instance there too."
    echo
    echo "xllTest of the last of 10 listed add-ins, no instance running: the answer from"
    echo "the user's add-in list in the registry vs ADDIN_TOOL_DETECT=automation (starts one)."
    echo
    echo "| Registry | Automation | Ratio |"
    echo "|---|---|---|"
    jq -r '"| \(.results[0].mean * 1000 | floor) ms | \(.results[1].mean * 1000 | floor) ms | \(.results[1].mean / .results[0].mean * 10 | floor / 10)x |"' \
        "$OUT/registry.json"
    echo
    echo "xllInstall's file checks alone, in one process, mean of 1,000 rounds (tools/check-timer):"
    echo "${checks_passed} us for the x64 demo (every check passes), ${checks_refused} us for the x86 demo"
    echo "(refused after every check, the registry and the application's header included)."
    echo "The tests' Dependent.xll, its DLLs beside it: ${checks_dependent} us (${checks_dependent_off} us with"
    echo "ADDIN_TOOL_DEPENDENCY_CHECK=0). On a PATH of 1,000 folders (mean of 100 rounds):"
    echo "${checks_long_path} us with its DLLs, ${checks_long_path_missing} us refused (its DLL looked for in every folder)."
}
