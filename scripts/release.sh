#!/bin/sh
# Builds both targets from scratch and packs the release:
#   dist/addin-tool-<version>-windows-x86.zip
#   dist/addin-tool-<version>-windows-x64.zip
#   dist/SHA256SUMS
# Each zip holds addin-tool.exe, addin-install.cmd, addin-uninstall.cmd,
# USAGE.txt, LICENSE.txt and THIRD-PARTY-NOTICES.txt. Installs what is
# missing first.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/scripts/common.sh"
PACKAGES="cmake make g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix strip-nondeterminism"
ensure_packages
DIST="$ROOT/dist"
rm -rf "$DIST"
mkdir -p "$DIST"
# The files' dates in the zips: the commit's, so a rebuild packs the same.
stamp=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || echo 315532800)
for arch in x86 x64; do
    dir="$ROOT/build/release-$arch"
    rm -rf "$dir"
    log "building $arch"
    cmake -S "$ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$arch.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DADDIN_TOOL_TESTS=OFF \
        -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target addin-tool >/dev/null
    (cd "$dir" && cpack -G ZIP -B "$dir/package" >/dev/null)
    mv "$dir"/package/*.zip "$DIST/"
    log "$(sha256sum "$dir/bin/addin-tool.exe" | cut -d' ' -f1)  addin-tool.exe ($arch)"
done
# The executables come out the same from every clean build; the zips also
# carry file times and access times, set here to the commit's.
strip-nondeterminism -T "$stamp" "$DIST"/*.zip >/dev/null
(cd "$DIST" && sha256sum -- *.zip >SHA256SUMS)

# What was made is what the README promises.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$ROOT/build/release-x86/CMakeCache.txt")
for arch in x86 x64; do
    zip="$DIST/addin-tool-$version-windows-$arch.zip"
    [ -f "$zip" ] || { log "missing: $zip"; exit 1; }
    listing=$(cmake -E tar tf "$zip" | LC_ALL=C sort | tr '\n' ' ')
    [ "$listing" = "LICENSE.txt THIRD-PARTY-NOTICES.txt USAGE.txt addin-install.cmd addin-tool.exe addin-uninstall.cmd " ] \
        || { log "$zip holds: $listing"; exit 1; }
done
[ "$(wc -l <"$DIST/SHA256SUMS")" -eq 2 ] && (cd "$DIST" && sha256sum --quiet -c SHA256SUMS) \
    || { log "SHA256SUMS does not match the zips"; exit 1; }
cat "$DIST/SHA256SUMS"
