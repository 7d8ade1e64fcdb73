#!/bin/sh
# Runs one test program under the emulator (wine) for CTest and, when it
# fails, says how it ended: a program that dies before it writes anything
# (a DLL that fails to load, a process ended from outside) otherwise leaves
# CTest nothing to show. Wine hands Linux only the low 8 bits of the exit
# code, so a status here is one byte of it.
#
# A server ended by force leaves Wine's COM service its class registration
# and running-object-table entry, and every later start in the session then
# fails with "RPC server unavailable": one fault would show as many. So the
# Wine session is restarted after a program that ended a server by force
# (the support code notes it in ADDIN_TESTS_FORCED_END_FILE) or that failed
# (it may have left anything behind). Restarting after every program would
# cost about 1.8 s each, most of the suite's time again.
forced="${TMPDIR:-/tmp}/addin-tests-forced-end.$$"
rm -f "$forced"
# The prefix's drive Z: is the Linux root.
ADDIN_TESTS_FORCED_END_FILE="Z:$(printf '%s' "$forced" | tr / '\\')"
export ADDIN_TESTS_FORCED_END_FILE
started=$(date +%s.%N)
"$@"
status=$?
ended=$(date +%s.%N)
if [ "$status" -ne 0 ]; then
    case $status in
        1) meaning="a test failed, or the process was ended from outside with code 1" ;;
        5) meaning="0xC0000005? an access violation" ;;
        53) meaning="0xC0000135? a DLL it imports was not found" ;;
        66) meaning="0xC0000142? a DLL failed to initialise" ;;
        123) meaning="0xC000007B? a DLL of the wrong bitness" ;;
        253) meaning="0xC00000FD? a stack overflow" ;;
        *) if [ "$status" -gt 128 ]; then meaning="maybe the emulator killed by signal $((status - 128))"; else meaning="see the test program"; fi ;;
    esac
    printf 'test program ended with exit status %s (%s) after %s s: %s\n' "$status" "$meaning" \
        "$(awk "BEGIN { printf \"%.3f\", $ended - $started }")" "$*" >&2
fi
if { [ -e "$forced" ] || [ "$status" -ne 0 ]; } && command -v wineserver >/dev/null 2>&1; then
    why="it failed"
    [ -e "$forced" ] && why="it ended a server by force"
    printf 'restarting the Wine session: %s\n' "$why" >&2
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    # Services started by the session's first program inherit its stdio, and
    # CTest would wait on pipes that never close: start them here, as the
    # session's set-up does (scripts/common.sh).
    wineserver -p </dev/null >/dev/null 2>&1
    "$1" wineboot </dev/null >/dev/null 2>&1
fi
rm -f "$forced"
exit "$status"
