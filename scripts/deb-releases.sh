#!/bin/sh
# Builds the Debian package for each release named (default: bookworm trixie) in a clean tree of
# that release, and checks it in another:
#   scripts/deb-releases.sh [RELEASE...]
# For each RELEASE it
#  - makes two trees from Debian's archive with mmdebstrap, once, in $GAUGELET_TREES (default
#    /var/tmp/gaugelet-trees; remove one to have it made anew): RELEASE-build, a build system,
#    and RELEASE-base.tar.gz, the minimal system that piuparts and the start-up check begin from;
#  - in the build tree installs the source package's Build-Depends and builds the source and
#    binary packages with scripts/deb.sh, versioned VERSION+debN for Debian N (so that a system
#    moved to the next release takes that release's package), then runs that release's lintian on
#    them: an error or a warning fails;
#  - runs piuparts from the minimal system: install, removal and purge, and the upgrade from an
#    earlier version (the same package under a lower version: no earlier one is in an archive);
#  - installs the package into a copy of the minimal system and starts it there
#    (`gaugelet --selftest-load` and `gaugelet --status`).
# The packages and logs go to build/deb-RELEASE. Runs as root: the trees hold files of several
# owners. The trees are entered with bubblewrap (pivot_root), which leaves them their own /tmp.
set -eu
umask 022
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TREES=${GAUGELET_TREES:-/var/tmp/gaugelet-trees}
MIRROR=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
SECURITY=${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
[ "$(id -u)" -eq 0 ] || {
    echo "deb-releases.sh: run as root (sudo $0 $*)" >&2
    exit 1
}
[ $# -gt 0 ] || set -- bookworm trixie

# step NAME COMMAND...: runs COMMAND, its output into the release's log, and reports its time.
step() {
    name=$1
    shift
    started=$(date +%s)
    echo "== $release: $name" >>"$log"
    if ! "$@" >>"$log" 2>&1; then
        tail -n 30 "$log" >&2
        echo "deb-releases.sh: $release: $name failed; the whole log is $log" >&2
        exit 1
    fi
    echo "$release: $name: $(($(date +%s) - started)) s"
}

# tree VARIANT PACKAGES TARGET: a tree of $release from the archive, made beside TARGET and moved
# there when complete, so that a run cut short leaves none.
tree() {
    [ -e "$3" ] && return 0
    rm -rf "$3.new"
    case "$3" in *.tar.gz) new="$3.new.tar.gz" ;; *) new="$3.new" ;; esac
    mmdebstrap --variant="$1" ${2:+--include="$2"} "$release" "$new" \
        "deb $MIRROR $release main" "deb $MIRROR $release-updates main" \
        "deb $SECURITY $release-security main"
    mv "$new" "$3"
}

# enter TREE COMMAND...: runs COMMAND as root in TREE, with the source read-only at /src and the
# output folder at /out.
enter() {
    dir=$1
    shift
    bwrap --bind "$dir" / --dev /dev --proc /proc --perms 1777 --tmpfs /tmp \
        --ro-bind /etc/resolv.conf /etc/resolv.conf --ro-bind "$ROOT" /src --bind "$out" /out \
        --unshare-pid --unshare-ipc --unshare-uts --die-with-parent --cap-add ALL \
        --setenv HOME /root --setenv DEBIAN_FRONTEND noninteractive "$@"
}

# The build: Build-Depends from the archive, then the packages with the release's number in
# their version, compiled through ccache with a cache kept beside the tree.
build() {
    mkdir -p "$TREES/$release-ccache"
    enter "$TREES/$release-build" --bind "$TREES/$release-ccache" /ccache \
        --setenv CCACHE_DIR /ccache --setenv CMAKE_C_COMPILER_LAUNCHER ccache \
        --setenv CMAKE_CXX_COMPILER_LAUNCHER ccache --setenv JOBS "${JOBS:-$(nproc)}" sh -euc '
        apt-get update -qq
        apt-get build-dep -y -qq /src
        GAUGELET_DEB_SUFFIX=+deb$(cut -d. -f1 /etc/debian_version) /src/scripts/deb.sh /out'
}

lint() {
    enter "$TREES/$release-build" sh -c 'lintian --version && lintian --fail-on error,warning \
        --tag-display-limit 0 --info /out/deb/gaugelet_*.changes'
}

# An earlier version for piuparts to upgrade from, in a local archive it binds into its tree.
piuparts_test() {
    repo="$out/earlier"
    rm -rf "$repo"
    mkdir -p "$repo/pkg"
    dpkg-deb -R "$deb" "$repo/pkg"
    sed -i "s/^Version: .*/Version: $version~1/" "$repo/pkg/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$repo/pkg" "$repo/gaugelet_$version~1.deb"
    rm -rf "$repo/pkg"
    (cd "$repo" && dpkg-scanpackages . >Packages)
    # debconf of Debian 13 leaves its temporary folder behind after configuring the dependencies,
    # whatever the package; it is not ours.
    piuparts --basetgz="$TREES/$release-base.tar.gz" --distribution="$release" --mirror="$MIRROR" \
        --bindmount="$repo" --extra-repo="deb [trusted=yes] file://$repo ./" \
        --ignore=/var/cache/debconf/tmp.ci/ --tmpdir="$TREES" "$deb"
}

# The package installed into a copy of the minimal system, started as a user would.
start() {
    system=$(mktemp -d "$TREES/$release-installed.XXXXXX")
    trap 'rm -rf "$system"' EXIT
    tar -C "$system" -xzf "$TREES/$release-base.tar.gz"
    # apt's output goes to the log only; what the program prints to started.txt as well.
    enter "$system" sh -euc '
        apt-get update -qq >&2
        apt-get install -y -qq "/out/$(basename "$1")" >&2
        mkdir -m 700 /tmp/home
        export HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/home
        echo "gaugelet --selftest-load:"
        gaugelet --selftest-load
        echo "gaugelet --status:"
        gaugelet --status' sh "$deb" | tee "$out/started.txt"
    rm -rf "$system"
    trap - EXIT
}

for release in "$@"; do
    out="$ROOT/build/deb-$release"
    log="$out/log.txt"
    rm -rf "$out"
    mkdir -p "$out"
    step "build tree" tree buildd debhelper,lintian,ccache,ca-certificates "$TREES/$release-build"
    step "minimal tree" tree minbase "" "$TREES/$release-base.tar.gz"
    step "packages built" build
    deb=$(ls "$out"/gaugelet_*.deb)
    version=$(dpkg-deb -f "$deb" Version)
    step "lintian" lint
    step "piuparts" piuparts_test
    step "installed and started" start
    echo "$release: $deb"
done
