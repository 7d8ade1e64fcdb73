#!/bin/sh
# Builds both targets and runs every test under Wine (x64; this kernel cannot
# run 32-bit Windows programs). Installs what is missing first.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/common.sh"
ensure_packages
log "building x86"; build x86
log "building x64"; build x64
wine_up "$ROOT/build/x64/wineprefix"
cd "$ROOT/build/x64"
status=0
ctest --output-on-failure "$@" || status=$?
exit $status
