# Shared by run.sh and scripts/test.sh: toolchain, builds, and a private
# Wine session (prefix, persistent wineserver, X display).

# The caller sets ROOT, the project folder.
: "${ROOT:?set ROOT before sourcing common.sh}"
PACKAGES="cmake make g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth googletest"

log() { printf '%s\n' "$*" >&2; }

ensure_packages() {
    missing=""
    for p in $PACKAGES; do
        dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    log "installing:$missing"
    if [ "$(id -u)" -ne 0 ]; then
        log "run as root (or install:$missing)"; exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

# build <x86|x64> [targets...]
build() {
    arch=$1; shift
    dir="$ROOT/build/$arch"
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$arch.cmake" \
            -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    if [ $# -gt 0 ]; then
        for t in "$@"; do cmake --build "$dir" -j"$(nproc)" --target "$t" >/dev/null; done
    else
        cmake --build "$dir" -j"$(nproc)" >/dev/null
    fi
}

# wine_up <prefix dir>: one persistent wineserver and an X display for the
# session, so each Windows process starts in milliseconds.
wine_up() {
    export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$n"
    trap wine_down EXIT INT TERM
    # Service processes inherit our stdio unless it is pointed elsewhere; a
    # test runner then waits on pipes that never close.
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1
    # A crash must end the process, not wait in the debugger.
    for key in 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
               'HKLM\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug'; do
        wine reg delete "$key" /v Debugger /f </dev/null >/dev/null 2>&1 || true
    done
}

wine_down() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
}
