#!/bin/sh
# Runs an OpenWrt procd init script's start_service and service_triggers
# against stand-ins of the procd helpers, of the UCI helpers of
# /lib/functions.sh (config_load, config_get, config_get_bool,
# config_foreach, over named sections) and of mkdir, and prints the calls
# they make, one per line, for comparison with the expected service
# definition.
#   procd_shim.sh INIT-SCRIPT CONFIG-DIR
set -eu
script=$1
config_dir=$2

procd_open_instance() { echo open_instance "$@"; }
procd_close_instance() { echo close_instance "$@"; }
procd_set_param() { echo set_param "$@"; }
procd_add_reload_trigger() { echo reload_trigger "$@"; }
mkdir() { printf 'mkdir'; printf " '%s'" "$@"; echo; }

config_file=""
config_load() { config_file=$config_dir/$1; }
# Prints the value of OPTION in the section named SECTION (quotes removed).
uci_value() { # SECTION OPTION
    awk -v section="$1" -v option="$2" '
    $1 == "config" { name = $3; gsub(/'\''/, "", name); next }
    $1 == "option" && $2 == option && name == section {
        value = $0; sub(/^[ \t]*option[ \t]+[^ \t]+[ \t]+/, "", value); gsub(/'\''/, "", value)
        print value; exit
    }' "$config_file"
}
config_get() { # VARIABLE SECTION OPTION [DEFAULT]
    _value=$(uci_value "$2" "$3")
    eval "$1=\${_value:-\${4:-}}"
}
config_get_bool() { # VARIABLE SECTION OPTION [DEFAULT]
    config_get _bool "$2" "$3" "${4:-0}"
    case $_bool in
    1 | on | true | yes | enabled) _bool=1 ;;
    *) _bool=0 ;;
    esac
    eval "$1=\$_bool"
}
config_foreach() { # FUNCTION TYPE
    awk -v type="$2" '$1 == "config" && $2 == type { gsub(/'\''/, "", $3); print $3 }' "$config_file" >"$config_file.sections"
    while read -r _section; do
        "$1" "$_section"
    done <"$config_file.sections"
}

# shellcheck source=/dev/null
. "$script"
start_service
service_triggers
echo "START=$START STOP=$STOP USE_PROCD=$USE_PROCD"
