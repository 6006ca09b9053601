#!/bin/sh
# Prints the version of the source tree as the packages carry it: the last
# tag vX.Y.Z, followed by .N when HEAD is N commits past it (1.2.0, 1.2.0.7).
# Without any such tag: the project version of CMakeLists.txt followed by the
# number of all commits. Numbers and dots only, so that both opkg and apk
# order the versions as the commits follow each other.
# Unpacked from a release tarball, the tree has no history of its own (it
# may even lie inside another checkout): the tarball's VERSION file says it.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$top/VERSION" ]; then
    cat "$top/VERSION"
    exit 0
fi
if tag=$(git -C "$top" describe --tags --abbrev=0 --match 'v[0-9]*' 2>/dev/null); then
    base=${tag#v}
    count=$(git -C "$top" rev-list --count "$tag..HEAD")
else
    base=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
    count=$(git -C "$top" rev-list --count HEAD)
fi
[ -n "$base" ] || { echo "version.sh: no version in $top/CMakeLists.txt" >&2; exit 1; }
if [ "$count" -eq 0 ]; then
    echo "$base"
else
    echo "$base.$count"
fi
