#!/bin/sh
# Makes the release tarball of the committed tree (HEAD) and what the feed's
# packages need to build from it:
#   OUTDIR/alarmcast-VERSION.tar.gz         the sources, top directory alarmcast-VERSION/,
#                                           with the file VERSION
#   OUTDIR/alarmcast-VERSION.tar.gz.sha256  its hash, as sha256sum writes it
#   OUTDIR/release.mk                       RELEASE_VERSION, PKG_SOURCE, PKG_SOURCE_URL,
#                                           PKG_HASH: copied into openwrt/ of the
#                                           published feed, the packages build from
#                                           the tarball (doc/router.md)
# VERSION comes from scripts/version.sh. The tarball is the same for the same
# commit (git archive keeps the commit's time; gzip -n writes no name or time).
#   dist.sh OUTDIR [URL]    URL: where the tarball will be published
set -eu
out=${1:?usage: dist.sh OUTDIR [URL]}
url=${2:-}
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(sh "$top/scripts/version.sh")
name=alarmcast-$version
mkdir -p "$out"
out=$(cd "$out" && pwd)

if ! git -C "$top" diff --quiet HEAD --; then
    echo "dist.sh: uncommitted changes are not in the tarball (it is made from HEAD)" >&2
fi
# The tarball carries its version in VERSION (scripts/version.sh reads it).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "$version" >"$work/VERSION"
git -C "$top" archive --format=tar --prefix="$name/" --add-file="$work/VERSION" HEAD |
    gzip -n -9 >"$out/$name.tar.gz"
(cd "$out" && sha256sum "$name.tar.gz" >"$name.tar.gz.sha256")
hash=$(cut -d ' ' -f 1 "$out/$name.tar.gz.sha256")
{
    echo "# The release $version of the feed's sources (scripts/dist.sh)."
    if [ -z "$url" ]; then
        echo "# No download address was given: put $name.tar.gz into the build"
        echo "# tree's dl/ directory, or set PKG_SOURCE_URL."
    fi
    echo "RELEASE_VERSION:=$version"
    echo "PKG_SOURCE:=$name.tar.gz"
    echo "PKG_SOURCE_URL:=$url"
    echo "PKG_HASH:=$hash"
} >"$out/release.mk"
echo "$out/$name.tar.gz"
echo "sha256 $hash"
