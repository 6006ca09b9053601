#!/bin/sh
# Footprint of the deliverables on the router and on the build host: stripped
# release (-Os, section GC) sizes of alarmcast, wirepost, regwatch, iecwatch, our ubusd
# and libtelvane.a for x86_64 and mipsel, their shared-library dependencies, and
# the resident memory of each daemon a second after its start. Not a test.
#
#   bench/footprint/footprint.sh [BUILD-ROOT]      (default: build/)
#
# Builds BUILD-ROOT/footprint-x86_64 and BUILD-ROOT/footprint-mipsel (the
# latter with scripts/mipsel-sysroot.sh and cmake/toolchain-mipsel.cmake) and
# prints the report, which it also writes to BUILD-ROOT/footprint.txt.
#
# With OPENWRT_PLATFORM_SOURCES set to a directory holding the sources of
# OpenWrt's libubox, ubus and uci and their build.sh PREFIX script, those are
# built for mipsel too, and the daemons are linked against them as shared
# libraries, as on a router: the sizes on the router are then measured,
# alarmcast with and without its MQTT uplink. Without it that section is
# left out and only the estimate after the map is printed.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
root=${1:-$top/build}
mkdir -p "$root"
root=$(cd "$root" && pwd)
report=$root/footprint.txt
programs="alarmcast wirepost regwatch iecwatch ubusd"

# build_tree ARCH [cmake args...]: the programs and libtelvane, or the
# daemons alone where the platform libraries are the system's (no ubusd).
build_tree() {
    arch=$1; shift
    cmake -S "$top" -B "$root/footprint-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF -DBUILD_TOOLS=OFF -DBUILD_BENCH=OFF "$@" >/dev/null
    targets="$programs telvane"
    case " $* " in *" -DUSE_SYSTEM_OPENWRT_LIBS=ON "*) targets="alarmcast wirepost regwatch iecwatch" ;; esac
    # shellcheck disable=SC2086 # a list of targets
    cmake --build "$root/footprint-$arch" --target $targets >/dev/null
}

artifact() { # ARCH NAME: path of the built program or archive
    case $2 in
    telvane) find "$root/footprint-$1" -name libtelvane.a | head -n 1 ;;
    *) find "$root/footprint-$1" -type f -name "$2" -perm -u+x | head -n 1 ;;
    esac
}

# Strips a copy (programs: all symbols; the archive: debug information, as a
# staged library keeps its symbol table) and prints its size in bytes.
stripped_size() { # ARCH STRIP-PROGRAM NAME
    src=$(artifact "$1" "$3")
    dst=$root/footprint-stripped/$1/$(basename "$src")
    mkdir -p "$(dirname "$dst")"
    cp "$src" "$dst"
    case $3 in
    telvane) "$2" --strip-debug "$dst" ;;
    *) "$2" --strip-all "$dst" ;;
    esac
    stat -c %s "$dst"
}

# mipsel builds of OpenWrt's platform libraries into BUILD-ROOT/openwrt-mipsel,
# with a toolchain file that finds them beside the sysroot. Prints the
# toolchain file's path.
build_platform_mipsel() {
    prefix=$root/openwrt-mipsel
    toolchain=$root/openwrt-mipsel.cmake
    printf 'include(%s)\nlist(APPEND CMAKE_FIND_ROOT_PATH %s)\nset(CMAKE_PREFIX_PATH /)\n' \
        "$top/cmake/toolchain-mipsel.cmake" "$prefix" >"$toolchain"
    CMAKE_TOOLCHAIN_FILE=$toolchain MIPSEL_SYSROOT=$root/mipsel-sysroot \
        bash "$OPENWRT_PLATFORM_SOURCES/build.sh" "$prefix" >&2
    echo "$toolchain"
}

needed() { # ARCH NAME: the NEEDED entries, comma separated
    readelf -d "$(artifact "$1" "$2")" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd, -
}

# Resident memory (VmRSS) of each daemon 1 s after start, next to a private
# ubusd, on the default configuration files switched on with their examples
# (openwrt/tests/switched_on.sh). Native only: under qemu user
# mode the resident set is the emulator's. The daemons run in a network
# namespace of their own: the default files name example LAN addresses.
# regwatch's examples are a TCP device (unreachable there) and a serial one
# (no such port), so that both poll threads exist.
resident() { # ARCH
    unshare -n sh -s "$root/footprint-$1" "$top/openwrt" <<'INNER'
set -eu
tree=$1 feed=$2
tmp=$(mktemp -d)
pids=""
trap 'for p in $pids; do kill -TERM $p 2>/dev/null || true; done; sleep 0.2; rm -rf "$tmp"' EXIT
mkdir "$tmp/conf"
sh "$feed/tests/switched_on.sh" "$feed/alarmcast/files/alarmcast.config" >"$tmp/conf/alarmcast"
sh "$feed/tests/switched_on.sh" "$feed/alarmcast/files/sms.config" >"$tmp/conf/sms"
sh "$feed/tests/switched_on.sh" "$feed/alarmcast/files/regwatch.config" >"$tmp/conf/regwatch"
printf "\nconfig regwatch 'run'\n\toption state_file '%s'\n" "$tmp/notified" >>"$tmp/conf/regwatch"
sh "$feed/tests/switched_on.sh" "$feed/alarmcast/files/iecwatch.config" >"$tmp/conf/iecwatch"
export UBUS_SOCKET=$tmp/ubus.sock
find_prog() { find "$tree" -type f -name "$1" -perm -u+x | head -n 1; }
"$(find_prog ubusd)" -s "$UBUS_SOCKET" >/dev/null 2>&1 &
pids="$!"
ubusd_pid=$!
i=0
until [ -S "$UBUS_SOCKET" ] || [ $i -ge 50 ]; do sleep 0.1; i=$((i + 1)); done
"$(find_prog alarmcast)" -p "$tmp/conf" >/dev/null 2>&1 &
alarmcast_pid=$!
"$(find_prog wirepost)" -p "$tmp/conf" >/dev/null 2>&1 &
wirepost_pid=$!
"$(find_prog regwatch)" -p "$tmp/conf" >/dev/null 2>&1 &
regwatch_pid=$!
"$(find_prog iecwatch)" -p "$tmp/conf" >/dev/null 2>&1 &
iecwatch_pid=$!
pids="$pids $alarmcast_pid $wirepost_pid $regwatch_pid $iecwatch_pid"
sleep 1
for p in ubusd:$ubusd_pid alarmcast:$alarmcast_pid wirepost:$wirepost_pid regwatch:$regwatch_pid \
         iecwatch:$iecwatch_pid; do
    rss=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/${p#*:}/status" 2>/dev/null || true)
    threads=$(sed -n 's/^Threads:[[:space:]]*\([0-9]*\)/\1/p' "/proc/${p#*:}/status" 2>/dev/null || true)
    private=$(awk '/^Private_(Clean|Dirty):/ { n += $2 } END { if (NR) print n }' \
                  "/proc/${p#*:}/smaps_rollup" 2>/dev/null || true)
    echo "${p%%:*} ${rss:-exited} ${private:--} ${threads:--}"
done
INNER
}

# Relinks a program with a map file and prints its code and data bytes by
# origin ("BYTES ORIGIN" lines, largest first).
origins() { # ARCH NAME
    tree=$root/footprint-$1
    cmd=$(ninja -C "$tree" -t commands "$2" | tail -n 1 | sed 's/^: && //; s/ && :$//')
    (cd "$tree" && eval "$cmd -Wl,-Map=$tree/$2.map")
    awk -f "$top/bench/footprint/map_origins.awk" "$tree/$2.map" | sort -rn
}

# On OpenWrt libubox, libubus and libuci are shared libraries; here our own
# are linked in statically. The difference is their share of each program.
host_layer_share() { # ARCH NAME: bytes from libubox.a, libubus.a, libuci.a
    origins "$1" "$2" | awk '$2 == "libubox.a" || $2 == "libubus.a" || $2 == "libuci.a" { n += $1 }
                             END { print n + 0 }'
}

build_tree x86_64
"$top/scripts/mipsel-sysroot.sh" "$root/mipsel-sysroot" >/dev/null
build_tree mipsel -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mipsel.cmake" \
    -DMIPSEL_SYSROOT="$root/mipsel-sysroot"
on_router=""
if [ -n "${OPENWRT_PLATFORM_SOURCES:-}" ]; then
    toolchain=$(build_platform_mipsel)
    for mqtt in ON OFF; do
        build_tree "mipsel-openwrt-mqtt-$mqtt" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DMIPSEL_SYSROOT="$root/mipsel-sysroot" -DUSE_SYSTEM_OPENWRT_LIBS=ON \
            -DCMAKE_PREFIX_PATH=/ -DBUILD_MQTT=$mqtt
    done
    on_router=yes
fi

{
    echo "Stripped sizes (bytes), release build (-Os, -ffunction-sections, --gc-sections)"
    printf '%-14s %10s %10s\n' "" x86_64 mipsel
    for name in $programs telvane; do
        label=$name
        [ "$name" = telvane ] && label=libtelvane.a
        printf '%-14s %10s %10s\n' "$label" \
            "$(stripped_size x86_64 strip "$name")" \
            "$(stripped_size mipsel mipsel-linux-gnu-strip "$name")"
    done
    echo
    echo "Code and data by origin, mipsel (bytes, kept sections before stripping; with"
    echo "link-time optimisation the origins are the link's partitions)"
    for name in alarmcast wirepost regwatch iecwatch; do
        printf '%s: %s\n' "$name" "$(origins mipsel "$name" | awk '{ printf "%s%s %s", sep, $2, $1; sep = ", " }')"
    done
    # The estimate subtracts the host libraries' share of the link map, which
    # a link-time optimised program no longer shows: it stands in only where
    # the sizes on the router's own libraries are not measured.
    if [ -z "$on_router" ]; then
        echo
        echo "Stripped size without our libubox/libubus/libuci (shared libraries on OpenWrt; estimate)"
        printf '%-14s %10s %10s\n' "" x86_64 mipsel
        for name in alarmcast wirepost regwatch iecwatch; do
            printf '%-14s %10s %10s\n' "$name" \
                $(($(stripped_size x86_64 strip "$name") - $(host_layer_share x86_64 "$name"))) \
                $(($(stripped_size mipsel mipsel-linux-gnu-strip "$name") - $(host_layer_share mipsel "$name")))
        done
    fi
    if [ -n "$on_router" ]; then
        echo
        echo "Stripped size on the router (bytes; mipsel, OpenWrt's libubox, libubus, libuci shared)"
        printf '%-14s %10s %10s\n' "" bytes KiB
        for name in alarmcast-mqtt alarmcast wirepost regwatch iecwatch; do
            tree=mipsel-openwrt-mqtt-OFF
            [ "$name" = alarmcast ] || tree=mipsel-openwrt-mqtt-ON
            bytes=$(stripped_size "$tree" mipsel-linux-gnu-strip "${name%-mqtt}")
            printf '%-14s %10s %10s\n' "$name" "$bytes" $((bytes / 1024))
        done
    fi
    echo
    echo "Shared-library dependencies (NEEDED)"
    for arch in x86_64 mipsel; do
        for name in $programs; do
            printf '%-8s %-10s %s\n' "$arch" "$name" "$(needed "$arch" "$name")"
        done
    done
    echo
    echo "Resident memory 1 s after start (KiB, x86_64; private: not shared with other processes)"
    printf '%-14s %10s %10s %10s\n' "" resident private threads
    if unshare -n true 2>/dev/null; then
        resident x86_64 | while read -r name rss private threads; do
            printf '%-14s %10s %10s %10s\n' "$name" "$rss" "$private" "$threads"
        done
    else
        echo "(not measured: no network namespace available)"
    fi
} | tee "$report"
