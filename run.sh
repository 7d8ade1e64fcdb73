#!/bin/sh
# Runs addin-tool.exe under Wine with the arguments given, e.g.
#   ./run.sh xllInstall build/x64/bin/Demo.xll
# On Linux the tool talks to the project's stand-in automation server, which
# this script registers as Excel.Application in its own Wine prefix; on
# Windows the tool drives the installed spreadsheet application.
set -eu
ROOT=$(cd "$(dirname "$0")" && pwd)
. "$ROOT/scripts/common.sh"
ensure_packages
build x64 addin-tool
build x64 excel-standin
# The demo add-in in both bitnesses: build/x64/bin/Demo.xll, build/x86/bin/Demo.xll.
build x64 demo-addin
build x86 demo-addin
RUN="$ROOT/build/run"
mkdir -p "$RUN/standin-state"
wine_up "$RUN/prefix"
state=$(winepath -w "$RUN/standin-state" 2>/dev/null)
wine "$ROOT/build/x64/bin/excel-standin.exe" /regserver "$state" </dev/null >/dev/null 2>&1
status=0
wine "$ROOT/build/x64/bin/addin-tool.exe" "$@" </dev/null || status=$?
echo >&2  # the result line has no line break of its own
# Wine hands Linux only the low 8 bits: 254 is -2, 255 is -1.
exit $status
