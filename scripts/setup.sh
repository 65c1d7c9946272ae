#!/bin/sh
# Installs the Debian packages that building, running and testing Gaugelet need.
# Only packages that are missing are installed; sudo is used when not running as root.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config g++
nlohmann-json3-dev libsimdjson-dev libgtest-dev libgmock-dev libcpp-httplib-dev
libcurl4-openssl-dev libssl-dev openssl libexpat1-dev
qt6-base-dev libgl-dev libxcb1-dev
libglib2.0-dev gnome-keyring libsecret-tools
libcanberra-dev dbus dbus-x11 python3 python3-dbus python3-gi
xvfb xauth trayer xdotool imagemagick x11-utils weston qt6-wayland
sway waybar xwayland grim gir1.2-gtk-4.0
gnome-shell gnome-shell-extension-appindicator dconf-service dconf-gsettings-backend
libglib2.0-bin util-linux haskell-gtk-sni-tray-utils haskell-status-notifier-item-utils
clang-14 libclang-rt-14-dev clang-format-14
dpkg-dev desktop-file-utils lintian librsvg2-bin
"
# Building the Debian package (make deb, the packaging test) and checking it in clean trees of
# each release (scripts/deb-releases.sh).
PACKAGES="$PACKAGES debhelper mmdebstrap piuparts bubblewrap"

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
