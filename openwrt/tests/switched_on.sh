#!/bin/sh
# Prints a default configuration file as an operator switches it on: the
# option enabled set to 1, and the commented example sections (lines
# "#config ..." and the "#<TAB>option ..." lines below them) taken in.
# Commented options inside a live section stay commented.
#   switched_on.sh CONFIG-FILE
set -eu
awk '
/^#config / { example = 1; sub(/^#/, ""); print; next }
example && /^#\t/ { sub(/^#/, ""); print; next }
{ example = 0 }
/^\toption enabled / { print "\toption enabled '\''1'\''"; next }
{ print }
' "$1"
