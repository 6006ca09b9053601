#!/bin/sh
# Fill a private sysroot with Debian's mipsel builds of json-c, libzmq (and
# the libraries libzmq needs at run time), libmodbus, libmosquitto (with its
# TLS and resolver libraries) and GoogleTest, for the
# cross build of cmake/toolchain-mipsel.cmake.
#
#   scripts/mipsel-sysroot.sh DIR
#
# Installing these as mipsel packages through dpkg multiarch is refused on a
# Debian 12 host that carries security updates: libc6-dev:mipsel needs a
# linux-libc-dev:mipsel of the same version as the host's, and
# bookworm-security has no mipsel builds. So the .deb files are downloaded
# with apt (into a private package index; dpkg gets no foreign architecture
# and the host's packages stay as they are) and unpacked with dpkg-deb -x.
# The C library and libstdc++ come from the cross toolchain instead.
set -eu

[ $# -eq 1 ] || { echo "usage: $0 SYSROOT-DIR" >&2; exit 2; }
mkdir -p "$1"
sysroot=$(cd "$1" && pwd)
stamp=$sysroot/.complete

# Development packages; their runtime closure is added below.
dev_packages="libjson-c-dev libzmq3-dev libgtest-dev libgmock-dev libmodbus-dev libmosquitto-dev"
runtime_roots="libjson-c5 libzmq5 libmodbus5 libmosquitto1"
# Provided by the cross toolchain (libc6-mipsel-cross, libstdc++6-mipsel-cross, ...).
toolchain_packages="libc6 libgcc-s1 libstdc++6 libatomic1 gcc-12-base"

# The stamp holds the package lists it was made from: a sysroot made from
# other lists (an older checkout) is emptied and made again.
contents="dev: $dev_packages; runtime: $runtime_roots"
if [ -f "$stamp" ]; then
    if [ "$(cat "$stamp")" = "$contents" ]; then
        echo "mipsel sysroot: $sysroot is complete"
        exit 0
    fi
    echo "mipsel sysroot: the package lists changed, refreshing $sysroot"
    find "$sysroot" -mindepth 1 -delete
fi

work=$sysroot.work
rm -rf "$work"
mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/debs"
apt_opts="-q -o APT::Architectures::=amd64 -o APT::Architectures::=mipsel
          -o Dir::State::Lists=$work/lists -o Dir::Cache=$work
          -o Dir::Cache::archives=$work/archives -o APT::Sandbox::User=root"

# shellcheck disable=SC2086 # the option list is split on purpose
apt-get $apt_opts update >/dev/null

# Runtime closure of the libraries, without what the toolchain provides.
roots=""
for p in $runtime_roots; do roots="$roots $p:mipsel"; done
# shellcheck disable=SC2086
runtime=$(apt-cache $apt_opts depends --recurse --no-recommends --no-suggests \
              --no-conflicts --no-breaks --no-replaces --no-enhances --no-pre-depends $roots |
          sed -n 's/^\([a-z0-9][a-z0-9.+-]*\):mipsel$/\1/p' | sort -u)
wanted=""
for p in $dev_packages $runtime; do
    case " $toolchain_packages " in *" $p "*) continue ;; esac
    wanted="$wanted $p:mipsel"
done

echo "mipsel sysroot: downloading$wanted"
# shellcheck disable=SC2086
(cd "$work/debs" && apt-get $apt_opts download $wanted >/dev/null)

for deb in "$work"/debs/*.deb; do
    dpkg-deb -x "$deb" "$sysroot"
done

# libzmq.pc lists Requires.private that only the -dev closure would bring
# (krb5, libsodium, openpgm, norm, libbsd); pkg-config checks them even for
# --cflags. Empty stubs satisfy it: the shared libzmq links them itself.
mkdir -p "$sysroot/stub-pkgconfig"
for req in $(sed -n 's/^Requires.private:\(.*\)/\1/p' \
                 "$sysroot/usr/lib/mipsel-linux-gnu/pkgconfig/libzmq.pc" |
             tr ',' ' ' | sed 's/[<>=][<>=]* *[^ ]*//g'); do
    [ -f "$sysroot/usr/lib/mipsel-linux-gnu/pkgconfig/$req.pc" ] && continue
    printf 'Name: %s\nDescription: stub\nVersion: 99\n' "$req" >"$sysroot/stub-pkgconfig/$req.pc"
done

rm -rf "$work"
printf '%s\n' "$contents" >"$stamp"
echo "mipsel sysroot: $sysroot ready"
