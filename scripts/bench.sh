#!/bin/sh
# Times single runs of the tool under Wine (persistent wineserver), and the
# whole test suite. Speed goals are read from here, never from a test.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/common.sh"
PACKAGES="$PACKAGES hyperfine time"
ensure_packages
build x64
RUN="$ROOT/build/bench"
mkdir -p "$RUN/standin-state"
wine_up "$RUN/prefix"
state=$(winepath -w "$RUN/standin-state")
wine "$ROOT/build/x64/bin/excel-standin.exe" /regserver "$state" </dev/null >/dev/null 2>&1
tool="$ROOT/build/x64/bin/addin-tool.exe"
cd "$ROOT"
hyperfine --warmup 2 --runs 20 -N -i \
    "wine $tool xlTest" \
    "wine $tool xlQuit" \
    "wine $tool" \
    "wine $tool xllTest Demo.xll"
/usr/bin/time -v wine "$tool" xlTest 2>&1 >/dev/null | grep -E "Elapsed|Maximum resident"
