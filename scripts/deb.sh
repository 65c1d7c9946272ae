#!/bin/sh
# Builds the Debian package from a build folder that is already built:
#   scripts/deb.sh BUILD_DIR OUT_DIR
# The bundle goes to /usr/lib/gaugelet/Gaugelet.app, /usr/bin/gaugelet links to its executable
# (which finds its core library through its run path, $ORIGIN, and its interface module through
# /proc/self/exe), the launcher entry and icon go
# below /usr/share. dpkg-shlibdeps computes the library dependencies. Prints the package's path.
set -eu
umask 022
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$1" && pwd)
mkdir -p "$2"
OUT=$(cd "$2" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pkg="$work/debian/gaugelet" # where dpkg-shlibdeps expects a package's files
mkdir -p "$work/debian"
mkdir -m 755 "$pkg"

DESTDIR="$pkg" GAUGELET_INSTALL_DATADIR=/usr/share \
    cmake --install "$BUILD" --prefix /usr/lib/gaugelet >/dev/null
app="$pkg/usr/lib/gaugelet/Gaugelet.app"
# Stripped as Debian's own packages are (debugging data stays in the build folder).
strip --remove-section=.comment --remove-section=.note "$app/Contents/MacOS/gaugelet"
for library in libgaugelet-core.so gaugelet-ui.so gaugelet-dbus.so; do
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$app/Contents/MacOS/$library"
    chmod 644 "$app/Contents/MacOS/$library" # a library, not a program
done

# The package manager keeps this copy current, so the program must never replace it itself.
plist="$app/Contents/Info.plist"
sed 's|^</dict>$|\t<key>GaugeletPackageManager</key>\n\t<string>dpkg</string>\n</dict>|' "$plist" >"$work/Info.plist"
grep -q '<key>GaugeletPackageManager</key>' "$work/Info.plist"
cat "$work/Info.plist" >"$plist"

mkdir -p "$pkg/usr/bin"
ln -s ../lib/gaugelet/Gaugelet.app/Contents/MacOS/gaugelet "$pkg/usr/bin/gaugelet"

version=$(sed -n '/<key>CFBundleShortVersionString<\/key>/{n;s|.*<string>\(.*\)</string>.*|\1|p;}' "$plist")
changelog_version=$(sed -n '1s/^gaugelet (\([^)]*\)).*/\1/p' "$ROOT/packaging/debian/changelog")
if [ "$version" != "$changelog_version" ]; then
    echo "deb.sh: version $version has no entry in packaging/debian/changelog (top: $changelog_version)" >&2
    exit 1
fi

doc="$pkg/usr/share/doc/gaugelet"
mkdir -p "$doc" "$pkg/usr/share/man/man1"
cp "$ROOT/packaging/debian/copyright" "$doc/copyright"
gzip -9n <"$ROOT/packaging/debian/changelog" >"$doc/changelog.gz"
gzip -9n <"$ROOT/packaging/debian/gaugelet.1" >"$pkg/usr/share/man/man1/gaugelet.1.gz"

# dpkg-shlibdeps reads the package list from a debian/control in its working folder and finds
# the package's root by its DEBIAN folder.
mkdir -p "$pkg/DEBIAN"
printf 'Source: gaugelet\n\nPackage: gaugelet\nArchitecture: any\n' >"$work/debian/control"
bin=debian/gaugelet/usr/lib/gaugelet/Gaugelet.app/Contents/MacOS
# The core library is the package's own: found through the run path, it adds no dependency.
depends=$(cd "$work" && dpkg-shlibdeps -O "$bin/gaugelet" "$bin/libgaugelet-core.so" "$bin/gaugelet-ui.so" \
    "$bin/gaugelet-dbus.so" |
    sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ]
# The libraries the program opens only when a service is first used are in no ELF dependency
# list; they are named here (7.85 brought the protocol options the HTTP client sets; libssl3 holds
# the libcrypto that digests and signatures open).
depends="$depends, libcurl4 (>= 7.85.0), libssl3 (>= 3.0.0), libcanberra0 (>= 0.30)"

arch=$(dpkg --print-architecture)
cat >"$pkg/DEBIAN/control" <<CONTROL
Package: gaugelet
Version: $version
Architecture: $arch
Maintainer: Velmora <gaugelet@velmora.app>
Installed-Size: $(du -sk "$pkg/usr" | cut -f1)
Depends: $depends
Suggests: gnome-shell-extension-appindicator
Section: utils
Priority: optional
Description: tray gauge of AI-assistant usage limits
 Gaugelet sits in the system tray and shows how much of your AI-assistant
 subscription limits is spent: the ChatGPT / Codex rate-limit windows and
 the Claude plan windows, each as a percentage with the time it resets. It
 reads what the providers' own tools leave on the machine and asks their
 usage endpoints.
 .
 On GNOME the tray icon needs the AppIndicator extension.
CONTROL
(cd "$pkg" && find usr -type f -exec md5sum {} + | sort -k 2) >"$pkg/DEBIAN/md5sums"
chmod 644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"

deb="$OUT/gaugelet_${version}_${arch}.deb"
# xz at level 3: a fraction of the default level's time (seconds, not a minute, for a sanitizer
# build) for a slightly larger package.
dpkg-deb --root-owner-group -Zxz -z3 --build "$pkg" "$deb" >/dev/null
echo "$deb"
