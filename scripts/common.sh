# Shared by run.sh and scripts/test.sh: toolchain, builds, and a private
# Wine session (prefix, persistent wineserver, X display).

# The caller sets ROOT, the project folder.
: "${ROOT:?set ROOT before sourcing common.sh}"
# wine64-preloader is only suggested by Debian's wine64, but without it the
# loader cannot reserve the address ranges Wine needs before Linux lays out
# the process at random: now and then a program then ends with status 1
# before its first instruction, and with WINEDEBUG=-all it says nothing.
PACKAGES="cmake make openssl osslsigncode g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine64-preloader xvfb xauth googletest"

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
    # Xvfb picks a free display itself and writes its number once it listens.
    # Not a number chosen here by looking for lock files: two sessions started
    # together (several people share the machine) can choose the same one;
    # one Xvfb then fails, both sessions draw on the other, and when its
    # owner ends it kills it, and the windows of the other session's running
    # test with it.
    displayfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$displayfile" </dev/null >/dev/null 2>&1 &
    XVFB_PID=$!
    trap wine_down EXIT INT TERM
    n=""
    tries=0
    while [ -z "$n" ] && [ $tries -lt 100 ] && kill -0 "$XVFB_PID" 2>/dev/null; do
        sleep 0.1
        n=$(head -n 1 "$displayfile")
        tries=$((tries + 1))
    done
    rm -f "$displayfile"
    if [ -z "$n" ]; then
        log "Xvfb did not start"; exit 1
    fi
    export DISPLAY=":$n"
    # Service processes inherit our stdio unless it is pointed elsewhere; a
    # test runner then waits on pipes that never close.
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1
    # A crash must end the process at once, with its exception code as exit
    # code. Wine's unhandled-exception filter reads AeDebug's Debugger and
    # Auto: without a Debugger value it starts "winedbg --auto", whose crash
    # dialog waits for a click that never comes on this display, and with
    # Auto 0 it asks first in a message box. An empty Debugger names nothing
    # to start, so the start fails and the process ends.
    aedebug=$(mktemp --suffix=.reg)
    {
        printf 'REGEDIT4\r\n'
        for key in 'HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
                   'HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug'; do
            printf '\r\n[%s]\r\n"Debugger"=""\r\n"Auto"="1"\r\n' "$key"
        done
    } >"$aedebug"
    wine regedit /S "$(winepath -w "$aedebug")" </dev/null >/dev/null 2>&1
    rm -f "$aedebug"
}

wine_down() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
}
