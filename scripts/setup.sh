#!/bin/sh
# Installs the Debian packages Gaugelet needs (Debian 12 and 13, and Ubuntu releases with the
# same packages). Only missing packages are installed; sudo is used when not running as root.
#   scripts/setup.sh run    building and running the app: compiler, CMake, Ninja, the libraries
#   scripts/setup.sh test   the above and the test rig: Xvfb, real tray hosts (trayer, sway with
#                           waybar, GNOME Shell with its AppIndicator extension, gtk-sni-tray),
#                           Weston, D-Bus tools, a keyring, the AT-SPI registry and its Python
#                           reader, clang for the fuzz targets, the pinned formatter
#   scripts/setup.sh deb    building and running, and building the Debian package
set -eu
SET=${1:-run}

RUN_PACKAGES="
build-essential cmake ninja-build pkg-config g++
nlohmann-json3-dev libsimdjson-dev libcurl4-openssl-dev libssl-dev libexpat1-dev
qt6-base-dev qt6-wayland libgl-dev libxcb1-dev libglib2.0-dev libcanberra-dev
"

# clang and libclang-rt-dev name the release's own clang (14 on Debian 12, 19 on Debian 13). The
# formatter is pinned (another version may lay out the same code differently) at one version both
# releases offer; see scripts/check-format.sh. debhelper builds the package that the packaging
# test checks; mmdebstrap, piuparts and bubblewrap make and enter the clean trees of each release
# (scripts/test-in-release.sh, scripts/deb-releases.sh).
TEST_PACKAGES="
libgtest-dev libgmock-dev libcpp-httplib-dev openssl
gnome-keyring libsecret-tools dbus dbus-x11 python3 python3-dbus python3-gi
xvfb xauth trayer xdotool imagemagick x11-utils weston
sway waybar xwayland grim gir1.2-gtk-4.0
gnome-shell gnome-shell-extension-appindicator dconf-service dconf-gsettings-backend
libglib2.0-bin util-linux haskell-gtk-sni-tray-utils haskell-status-notifier-item-utils
at-spi2-core python3-pyatspi
clang libclang-rt-dev clang-format-19
dpkg-dev desktop-file-utils lintian librsvg2-bin debhelper mmdebstrap piuparts bubblewrap
"

case $SET in
run) PACKAGES=$RUN_PACKAGES ;;
test) PACKAGES="$RUN_PACKAGES $TEST_PACKAGES" ;;
deb) PACKAGES="$RUN_PACKAGES dpkg-dev debhelper" ;;
*)
    echo "usage: $0 run|test|deb" >&2
    exit 2
    ;;
esac

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
echo "Installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
