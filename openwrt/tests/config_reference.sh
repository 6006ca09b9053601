#!/bin/sh
# Every option that a shipped default configuration file sets or shows
# commented out is described in the configuration reference, in the part of
# its package.
#   config_reference.sh REFERENCE (CONFIG-FILE PACKAGE)...
set -eu
reference=$1
shift
status=0
while [ $# -ge 2 ]; do
    config=$1 package=$2
    shift 2
    # The reference's part of the package: from its heading to the next one.
    part=$(awk -v head="## Package \`$package\`" '
        $0 == head { inside = 1; next }
        inside && /^## / { inside = 0 }
        inside { print }
    ' "$reference")
    if [ -z "$part" ]; then
        echo "$reference: no part for the package $package" >&2
        status=1
        continue
    fi
    options=$(sed -n 's/^#\{0,1\}[[:space:]]*option[[:space:]]\{1,\}\([A-Za-z0-9_]\{1,\}\).*/\1/p' "$config" |
        sort -u)
    for option in $options; do
        case "$part" in
        *"\`$option\`"*) ;;
        *)
            echo "$reference: option $option of $config (package $package) is not described" >&2
            status=1
            ;;
        esac
    done
done
exit $status
