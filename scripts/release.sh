#!/bin/sh
# Packs an installed Gaugelet.app into the release image and writes the manifest next to it.
#   scripts/release.sh BUNDLE OUTDIR
# produces OUTDIR/updates/Gaugelet-VERSION.tar and OUTDIR/updates/gaugelet-linux.json; publish
# OUTDIR's content below the update server's base URL.
set -eu

if [ "$#" -ne 2 ]; then
    echo "usage: $0 BUNDLE OUTDIR" >&2
    exit 2
fi
BUNDLE="$1"
OUTDIR="$2"
PLIST="$BUNDLE/Contents/Info.plist"

if [ "$(basename "$BUNDLE")" != "Gaugelet.app" ] || [ ! -f "$PLIST" ]; then
    echo "release: $BUNDLE is not an installed Gaugelet.app" >&2
    exit 1
fi

# The string that follows the CFBundleShortVersionString key.
VERSION="$(tr -d '\n\r' < "$PLIST" \
    | sed -n 's:.*<key>CFBundleShortVersionString</key>[[:space:]]*<string>\([^<]*\)</string>.*:\1:p')"
case "$VERSION" in
    ''|.*|*.|*..*|*[!0-9.]*)
        echo "release: no usable CFBundleShortVersionString in $PLIST" >&2
        exit 1
        ;;
esac

mkdir -p "$OUTDIR/updates"
IMAGE="Gaugelet-$VERSION.tar"
# Reproducible: fixed order, owner and times.
tar -C "$(dirname "$BUNDLE")" --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime='2001-01-01 00:00:00Z' -cf "$OUTDIR/updates/$IMAGE.partial" Gaugelet.app
mv "$OUTDIR/updates/$IMAGE.partial" "$OUTDIR/updates/$IMAGE"

SHA256="$(sha256sum "$OUTDIR/updates/$IMAGE" | cut -d ' ' -f 1)"
SIZE="$(stat -c %s "$OUTDIR/updates/$IMAGE")"

MANIFEST="$OUTDIR/updates/gaugelet-linux.json"
cat > "$MANIFEST.partial" <<JSON
{
  "latest": {
    "version": "$VERSION",
    "file": "updates/$IMAGE",
    "sha256": "$SHA256",
    "size": $SIZE
  }
}
JSON
mv "$MANIFEST.partial" "$MANIFEST"
echo "$OUTDIR/updates/$IMAGE"
echo "$MANIFEST"
