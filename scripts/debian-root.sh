# SPDX-License-Identifier: MIT
# Debian roots made with debootstrap, for scripts/test-in-debian11.sh and
# scripts/test-in-debian12.sh; sourced. They need root: the callers run
# themselves again through sudo.

cache=${XDG_CACHE_HOME:-$HOME/.cache}/jtag-uart-sender

# The first Debian archive in apt's sources here: the URIs of deb822 files,
# then the one-line entries.
debian_mirror() {
    local uri
    for uri in $(
        sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null
        sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
            /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
    ); do
        case $uri in */debian | */debian/) echo "${uri%/}"; return 0 ;; esac
    done
    return 1
}

# make_root SUITE DIR: a minimal Debian SUITE in DIR, unless DIR is there
# already. Made in a folder of its own and renamed when complete, so that an
# interrupted run never leaves a half-made root to be reused.
make_root() {
    local suite=$1 dir=$2 mirror
    [ -d "$dir" ] && return 0
    scripts/install-deps.sh roots
    mirror=$(debian_mirror) || { echo "no Debian mirror in /etc/apt/sources.list(.d)" >&2; exit 2; }
    echo "making a Debian $suite root in $dir from $mirror" >&2
    mkdir -p "$(dirname "$dir")"
    rm -rf "$dir.new"
    debootstrap --variant=minbase "$suite" "$dir.new" "$mirror" >"$dir.new.log" 2>&1 ||
        { tail -n 20 "$dir.new.log" >&2; echo "debootstrap failed: $dir.new.log" >&2; exit 1; }
    # debootstrap writes no /etc/hosts, which every Debian system has; the
    # tests look up localhost.
    printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$dir.new/etc/hosts"
    # A package's service would start in the host's network and outlive the
    # run (ser2net's listens on TCP ports): as in any chroot, none starts.
    printf '#!/bin/sh\nexit 101\n' >"$dir.new/usr/sbin/policy-rc.d"
    chmod 755 "$dir.new/usr/sbin/policy-rc.d"
    rm -rf "$dir.new/var/cache/apt/archives"/*.deb
    mv "$dir.new" "$dir"
    rm -f "$dir.new.log"
}

# run_in_root DIR [FROM:TO[:ro]...] -- COMMAND...: runs COMMAND as root in
# the root DIR, with an empty environment but PATH, HOME and LANG
# (COMMAND may begin with NAME=VALUE words), and each host folder FROM seen
# at TO, read-only with :ro. The mounts live in a mount namespace of their
# own, so that they all go when the command ends, however it ends. The root
# is bound onto itself so that its / is a mount point, as a test that gives
# a child a private mount namespace needs. /proc is the root's own, /dev
# (with its pseudo-terminals) the host's, /tmp a fresh tmpfs, and
# /etc/resolv.conf the host's of today, for apt.
run_in_root() {
    local dir=$1 binds=()
    shift
    while [ "$1" != -- ]; do
        binds+=("$1")
        shift
    done
    shift
    cp /etc/resolv.conf "$dir/etc/resolv.conf"
    unshare --mount --propagation private -- bash -euo pipefail -c '
        root=$1 count=$2
        shift 2
        mount --bind "$root" "$root"
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs tmpfs "$root/tmp"
        for ((i = 0; i < count; i++)); do
            IFS=: read -r from to mode <<<"$1"
            shift
            mkdir -p "$root$to"
            mount --bind "$from" "$root$to"
            [ "$mode" != ro ] || mount -o remount,bind,ro "$root$to"
        done
        exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
    ' run_in_root "$dir" "${#binds[@]}" "${binds[@]}" "$@"
}
