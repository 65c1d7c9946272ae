#!/bin/sh
# Builds and tests this checkout in a clean tree of a Debian release, the way a newcomer would
# there: the test set-up, the build, then the format check and the normal build's tests (with
# --all also the sanitizer build and the fuzz targets).
#   scripts/test-in-release.sh [--all|--prepare] RELEASE [TREE]     (e.g. trixie; run as root)
# --prepare stops after the tree and its set-up (downloading and unpacking, mostly), which can run
# beside another build.
# TREE (default /var/tmp/gaugelet-release-trees/RELEASE) is made once by scripts/release-tree.sh
# and kept for later runs; the sources are copied to /root/gaugelet in it (a private folder, as a
# fresh clone in a 0700 home is) and built there. The tree is entered with bubblewrap, which
# switches root with pivot_root: a chrooted process may not make user namespaces, which the
# tests do. The tests run without the machine's network, in a network namespace of their own: its
# loopback and abstract sockets (ports, X displays) are not shared with any other run.
set -eu
MODE=""
case "${1:-}" in
--all | --prepare)
    MODE=$1
    shift
    ;;
esac
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 [--all|--prepare] RELEASE [TREE]" >&2; exit 2; }
RELEASE=$1
TREE=${2:-/var/tmp/gaugelet-release-trees/$RELEASE}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "test-in-release.sh: run as root (sudo $0 $*)" >&2; exit 1; }

if ! command -v bwrap >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq bubblewrap
fi

step_started=0
step() {
    step_started=$(date +%s)
    echo "== $RELEASE: $1 =="
}
took() {
    echo "== $RELEASE: $1 took $(($(date +%s) - step_started)) s =="
}

step "tree"
"$ROOT/scripts/release-tree.sh" "$RELEASE" "$TREE"
took "tree"

# The checkout as git sees it (tracked and new files, without what .gitignore leaves out, such as
# build folders), staged beside the tree's copy. Only files that differ are replaced there, and they
# get the time of the copy: a checkout's own file times may be older than the kept build folders'
# last build, which would then keep stale objects.
SRC="$TREE/root/gaugelet"
STAGE="$TREE/root/gaugelet.incoming"
rm -rf "$STAGE"
mkdir -p "$SRC" "$STAGE"
if git -C "$ROOT" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$ROOT" ls-files -z -c -o --exclude-standard | (cd "$ROOT" && tar --null -T - -cf -) | tar -C "$STAGE" -xf -
else
    tar -C "$ROOT" --exclude='./build*' -cf - . | tar -C "$STAGE" -xf -
fi
(cd "$STAGE" && find . ! -type d) | while IFS= read -r f; do
    if ! cmp -s "$STAGE/$f" "$SRC/$f" || [ "$(stat -c %a "$STAGE/$f")" != "$(stat -c %a "$SRC/$f")" ]; then
        mkdir -p "$(dirname "$SRC/$f")"
        cp -P --remove-destination "$STAGE/$f" "$SRC/$f"
    fi
done
(cd "$SRC" && find . -path './build*' -prune -o ! -type d -print) | while IFS= read -r f; do
    [ -e "$STAGE/$f" ] || [ -L "$STAGE/$f" ] || rm -f "$SRC/$f"
done
rm -rf "$STAGE"

# Runs a command in the tree as its root, with all capabilities (the tests act as a second user
# and make namespaces), private /tmp (mode 1777, or apt's download user cannot use it), /run,
# /dev and process ids. NET=host shares the machine's network (for apt); otherwise only a
# loopback of its own.
in_tree() {
    set -- /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" "$@"
    if [ "${NET:-}" = host ]; then
        set -- --ro-bind /etc/resolv.conf /etc/resolv.conf "$@"
    else
        set -- --unshare-net "$@"
    fi
    bwrap --bind "$TREE" / --proc /proc --dev /dev --perms 1777 --tmpfs /dev/shm --ro-bind /sys /sys \
        --perms 1777 --tmpfs /tmp --tmpfs /run --unshare-pid --unshare-ipc --unshare-uts \
        --hostname "gaugelet-$RELEASE" --cap-add ALL --die-with-parent --chdir /root/gaugelet "$@"
}

# A set-up cut short (a stopped run) leaves dpkg interrupted in the kept tree, and apt refuses to
# go on until it is finished: finish it first.
step "set-up"
NET=host in_tree sh -c 'dpkg --configure -a && ./scripts/setup.sh test'
took "set-up"
[ "$MODE" = --prepare ] && exit 0

step "build"
in_tree make build SET=test
took "build"

step "tests"
if [ "$MODE" = --all ]; then
    in_tree ./scripts/run-tests.sh build
else
    in_tree ./scripts/run-tests.sh --normal build
fi
took "tests"
