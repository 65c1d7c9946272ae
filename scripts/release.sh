#!/bin/sh
# Packs an installed Gaugelet.app into the release image and writes the signed manifest next to it.
#   scripts/release.sh BUNDLE OUTDIR [PRIVATE_KEY_FILE]
# produces OUTDIR/updates/Gaugelet-VERSION.tar and OUTDIR/updates/gaugelet-linux.json; publish
# OUTDIR's content below the update server's base URL. The manifest is signed with the maker's
# Ed25519 private key, named by the third argument or else by GAUGELET_RELEASE_KEY; it must lie
# outside this source tree, BUNDLE and OUTDIR, and be readable by its owner only.
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd -P)"
. "$ROOT/scripts/signing.sh"

if [ "$#" -ne 2 ] && [ "$#" -ne 3 ]; then
    echo "usage: $0 BUNDLE OUTDIR [PRIVATE_KEY_FILE]" >&2
    exit 2
fi
BUNDLE="$1"
OUTDIR="$2"
KEY="${3:-${GAUGELET_RELEASE_KEY:-}}"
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

if [ -z "$KEY" ]; then
    echo "release: no signing key; give its file as the third argument or in GAUGELET_RELEASE_KEY" >&2
    echo "release: (scripts/release-keygen.sh makes a key pair)" >&2
    exit 1
fi
if [ ! -f "$KEY" ]; then
    echo "release: the signing key $KEY is not a file" >&2
    exit 1
fi
mkdir -p "$OUTDIR/updates"
signing_key_outside "$KEY" "$BUNDLE" "$OUTDIR"
case "$(stat -L -c %a "$KEY")" in
    *00) ;;
    *)
        echo "release: the signing key $KEY can be read by others; chmod 600 it" >&2
        exit 1
        ;;
esac
PUBLIC="$(signing_public_key "$KEY")"
if ! grep -qxF "$PUBLIC" "$ROOT/packaging/release-keys.pub"; then
    echo "release: warning: the public key $PUBLIC is not in packaging/release-keys.pub;" \
        "programs built from this tree will refuse this release" >&2
fi

IMAGE="Gaugelet-$VERSION.tar"
# Reproducible: fixed order, owner and times.
tar -C "$(dirname "$BUNDLE")" --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime='2001-01-01 00:00:00Z' -cf "$OUTDIR/updates/$IMAGE.partial" Gaugelet.app
mv "$OUTDIR/updates/$IMAGE.partial" "$OUTDIR/updates/$IMAGE"

SHA256="$(sha256sum "$OUTDIR/updates/$IMAGE" | cut -d ' ' -f 1)"
SIZE="$(stat -c %s "$OUTDIR/updates/$IMAGE")"

# The signed text binds the version, the image's path below the base URL, its digest and its
# size, one field a line after a fixed first line that no other use of the key shares. None of
# the fields can hold a line break, so one text never reads as two different releases.
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
printf 'gaugelet-release-signature-v2\nversion %s\nfile %s\nsha256 %s\nsize %s\n' \
    "$VERSION" "updates/$IMAGE" "$SHA256" "$SIZE" > "$WORK/signed"
openssl pkeyutl -sign -inkey "$KEY" -rawin -in "$WORK/signed" -out "$WORK/signature"
# Checked once against the public half before anything is published.
openssl pkey -in "$KEY" -pubout -out "$WORK/public.pem"
openssl pkeyutl -verify -pubin -inkey "$WORK/public.pem" -rawin -in "$WORK/signed" \
    -sigfile "$WORK/signature" >/dev/null
SIGNATURE="$(base64 -w0 < "$WORK/signature")"

MANIFEST="$OUTDIR/updates/gaugelet-linux.json"
cat > "$MANIFEST.partial" <<JSON
{
  "latest": {
    "version": "$VERSION",
    "file": "updates/$IMAGE",
    "sha256": "$SHA256",
    "size": $SIZE,
    "signature": "$SIGNATURE"
  }
}
JSON
mv "$MANIFEST.partial" "$MANIFEST"
echo "$OUTDIR/updates/$IMAGE"
echo "$MANIFEST"
