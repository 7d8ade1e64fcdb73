#!/bin/sh
# Runs one test program under the emulator (wine) for CTest and, when it
# fails, says how it ended: a program that dies before it writes anything
# (a DLL that fails to load, a process ended from outside) otherwise leaves
# CTest nothing to show. Wine hands Linux only the low 8 bits of the exit
# code, so a status here is one byte of it.
started=$(date +%s.%N)
"$@"
status=$?
if [ "$status" -ne 0 ]; then
    ended=$(date +%s.%N)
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
exit "$status"
