#!/bin/sh
# Makes an Ed25519 key pair for signing releases.
#   scripts/release-keygen.sh PRIVATE_KEY_FILE
# writes the private key to PRIVATE_KEY_FILE (readable by its owner only; the file must not exist
# yet and must lie outside this source tree) and prints the public key: the line to put into
# packaging/release-keys.pub, from where it is built into the program.
set -eu
ROOT="$(cd "$(dirname "$0")/.." && pwd -P)"
. "$ROOT/scripts/signing.sh"

if [ "$#" -ne 1 ]; then
    echo "usage: $0 PRIVATE_KEY_FILE" >&2
    exit 2
fi
KEY="$1"
if [ -e "$KEY" ] || [ -L "$KEY" ]; then
    echo "release: $KEY exists already; a key is never overwritten" >&2
    exit 1
fi
if [ ! -d "$(dirname "$KEY")" ]; then
    echo "release: the folder of $KEY does not exist" >&2
    exit 1
fi
signing_key_outside "$KEY"

umask 077
openssl genpkey -algorithm ed25519 -out "$KEY"
signing_public_key "$KEY"
echo
