# Shell functions shared by the release scripts for the maker's Ed25519 signing key; sourced, not run.
# ROOT must name the source tree.

# Refuses (exits) when the key file at $1 would be inside the source tree or inside one of the
# folders that follow (the bundle that is packed, the published folder): a private key in any of
# them is as good as public. Links are resolved on both sides, and a hard link to the key inside a
# folder counts as the key itself, since tar packs its content.
signing_key_outside() {
    key_path="$(readlink -f -- "$1")" || { echo "release: cannot resolve $1" >&2; exit 1; }
    key_file="$1"
    shift
    for inside in "$ROOT" "$@"; do
        inside="$(readlink -f -- "$inside")" || continue
        case "$key_path/" in
            "$inside"/*)
                echo "release: the private key $key_file lies inside $inside; keep it outside the project, the bundle and the published folder" >&2
                exit 1
                ;;
        esac
        if [ "$inside" != "$ROOT" ] && [ -e "$key_path" ] && [ -d "$inside" ] &&
            [ -n "$(find "$inside" -samefile "$key_path" -print -quit 2>/dev/null)" ]; then
            echo "release: the private key $key_file has a hard link inside $inside; keep it outside the project, the bundle and the published folder" >&2
            exit 1
        fi
    done
}

# Prints the Ed25519 public key of the private key file $1 as base64 of its 32 raw bytes, the form
# packaging/release-keys.pub holds; fails for any other kind of key.
signing_public_key() {
    der="$(openssl pkey -in "$1" -pubout -outform DER | od -An -v -tx1 | tr -d ' \n')" || return 1
    # The fixed prefix of an Ed25519 public key in its DER form, then the 32 key bytes.
    case "$der" in
        302a300506032b6570032100*) ;;
        *) echo "release: $1 is not an Ed25519 private key" >&2; return 1 ;;
    esac
    [ "${#der}" -eq 88 ] || { echo "release: $1 is not an Ed25519 private key" >&2; return 1; }
    openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64 -w0
}
