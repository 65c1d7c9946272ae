#!/bin/sh
# Makes a clean tree of a Debian release with Debian's own tool (mmdebstrap), from Debian's
# archive, for building and testing there:
#   scripts/release-tree.sh RELEASE DIR     (RELEASE: bookworm, trixie, ...)
# The tree has apt, make and the archive's sources for RELEASE and its updates; everything else
# is installed inside it (scripts/setup.sh). An existing tree is kept; remove DIR for a new one.
# Runs as root (mmdebstrap's root mode, where the tree's files belong to their real owners).
set -eu
[ $# -eq 2 ] || { echo "usage: $0 RELEASE DIR" >&2; exit 2; }
RELEASE=$1
DIR=$2
MIRROR=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
SECURITY=${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}

if [ -d "$DIR" ]; then
    echo "release tree: keeping $DIR"
    exit 0
fi
[ "$(id -u)" -eq 0 ] || { echo "release-tree.sh: run as root (sudo $0 $*)" >&2; exit 1; }

if ! command -v mmdebstrap >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq mmdebstrap
fi

# Made beside its place and moved there when complete: a run that was cut short leaves no tree.
rm -rf "$DIR.new"
mkdir -p "$(dirname "$DIR")"
mmdebstrap --variant=apt --include=make,ca-certificates \
    "$RELEASE" "$DIR.new" \
    "deb $MIRROR $RELEASE main" \
    "deb $MIRROR $RELEASE-updates main" \
    "deb $SECURITY $RELEASE-security main"
mv "$DIR.new" "$DIR"
