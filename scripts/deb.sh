#!/bin/sh
# Builds the Debian packages of this source tree for the release this machine runs, the Debian
# way: dpkg-buildpackage with the source package in debian/.
#   scripts/deb.sh OUT_DIR
# It builds from a copy of the tree in OUT_DIR/deb (dpkg-buildpackage writes into the tree and
# beside it), leaves the source package, the debugging symbols' package and the build's records
# there, and copies the binary package into OUT_DIR. Prints that package's path.
# JOBS limits the build's parallel jobs (default: one per processor).
# With GAUGELET_BUILT=DIR it packages the build folder DIR as it is (see debian/rules), without
# the source package: the packaging test's way to package the build it tests quickly.
# GAUGELET_DEB_SUFFIX (+deb12, for example) is added to the version, with a changelog entry for
# this machine's release: scripts/deb-releases.sh builds one package for each release.
set -eu
umask 022
ROOT=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
OUT=$(cd "$1" && pwd)

version=$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -SVersion)
work="$OUT/deb"
src="$work/gaugelet-$version"
rm -rf "$work"
mkdir -p "$src"
what="-us -uc"
if [ -n "${GAUGELET_BUILT:-}" ]; then
    cp -a "$ROOT/debian" "$src/"
    what="$what -b"
else
    # The tree without version control, build folders (those CMake configured) and the output.
    for entry in "$ROOT"/* "$ROOT"/.[!.]*; do
        [ -e "$entry" ] || continue
        case "$entry" in "$ROOT/.git" | "$OUT" | "$OUT"/*) continue ;; esac
        case "$OUT/" in "$entry"/*) continue ;; esac
        [ -f "$entry/CMakeCache.txt" ] && continue
        cp -a "$entry" "$src/"
    done
fi

if [ -n "${GAUGELET_DEB_SUFFIX:-}" ]; then
    . /etc/os-release
    entry="$work/changelog"
    {
        echo "gaugelet ($version$GAUGELET_DEB_SUFFIX) $VERSION_CODENAME; urgency=medium"
        echo
        echo "  * Built for $PRETTY_NAME."
        echo
        echo " -- $(dpkg-parsechangelog -l "$ROOT/debian/changelog" -SMaintainer)  $(date -R)"
        echo
        cat "$ROOT/debian/changelog"
    } >"$entry"
    mv "$entry" "$src/debian/changelog"
    version=$version$GAUGELET_DEB_SUFFIX
fi

(cd "$src" && dpkg-buildpackage $what -J"${JOBS:-auto}" >"$work/build.log" 2>&1) || {
    tail -n 40 "$work/build.log" >&2
    echo "deb.sh: dpkg-buildpackage failed; the whole log is $work/build.log" >&2
    exit 1
}
deb=$(ls "$work"/gaugelet_"$version"_*.deb)
cp "$deb" "$OUT/"
echo "$OUT/$(basename "$deb")"
