#!/bin/sh
# Runs an OpenWrt procd init script's start_service and service_triggers
# against stand-ins of the procd helpers (procd_add_validation included), of
# the UCI helpers of /lib/functions.sh (config_load, config_get,
# config_get_bool, config_foreach, over named sections), of uci_load_validate
# (the data types the init scripts use) and of mkdir, and prints the calls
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
# Prints the value of OPTION in the section named SECTION (quotes and a
# trailing comment removed).
uci_value() { # SECTION OPTION
    awk -v section="$1" -v option="$2" '
    $1 == "config" { name = $3; gsub(/'\''/, "", name); next }
    $1 == "option" && $2 == option && name == section {
        value = $0; sub(/^[ \t]*option[ \t]+[^ \t]+[ \t]+/, "", value)
        # A quoted value ends at its quote (a comment may follow).
        if (value ~ /^'\''/) { value = substr(value, 2); sub(/'\''.*$/, "", value) }
        else sub(/[ \t].*$/, "", value)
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
config_foreach() { # FUNCTION TYPE [ARGUMENT...]: FUNCTION SECTION ARGUMENT... per section
    _function=$1 _type=$2
    shift 2
    awk -v type="$_type" '$1 == "config" && $2 == type { gsub(/'\''/, "", $3); print $3 }' \
        "$config_file" >"$config_file.sections.$_type"
    while read -r _section; do
        "$_function" "$_section" "$@" </dev/null
    done <"$config_file.sections.$_type"
}

# Whether VALUE is of DATATYPE: the types of procd's validation that the
# init scripts use. An unknown type ends the run.
valid() { # DATATYPE VALUE
    case $1 in
    string) return 0 ;;
    bool)
        case $2 in 0 | 1 | on | off | true | false | yes | no | enabled | disabled) return 0 ;; esac
        return 1 ;;
    uinteger) case $2 in '' | *[!0-9]*) return 1 ;; esac ;;
    port) valid uinteger "$2" && [ "$2" -le 65535 ] ;;
    float) printf '%s\n' "$2" | grep -Eqx -- '-?[0-9]+(\.[0-9]+)?' ;;
    host) case $2 in '' | *[!A-Za-z0-9.:-]*) return 1 ;; esac ;;
    ip4addr)
        printf '%s\n' "$2" | grep -Eqx '([0-9]{1,3}\.){3}[0-9]{1,3}' || return 1
        for _octet in $(printf '%s\n' "$2" | tr . ' '); do [ "$_octet" -le 255 ] || return 1; done ;;
    'range('*)
        _bounds=${1#range(}
        _bounds=${_bounds%)}
        valid uinteger "$2" && [ "$2" -ge "${_bounds%,*}" ] && [ "$2" -le "${_bounds#*,}" ] ;;
    'or('*)
        _choices=${1#or(}
        printf '%s\n' "${_choices%)}" | tr , '\n' | grep -qx "\"$2\"" ;;
    *) echo "procd_shim.sh: no stand-in for the data type $1" >&2; exit 2 ;;
    esac
}

# uci_load_validate PACKAGE TYPE SECTION CALLBACK SPEC...: checks each set
# option of SPEC (OPTION:DATATYPE[:DEFAULT]), says which are bad and runs
# CALLBACK SECTION RESULT (0 or 1). Run by procd_add_validation (no section)
# it prints the specs instead.
describing=""
uci_load_validate() {
    _package=$1 _type=$2 _section=$3 _callback=$4
    shift 4
    if [ -n "$describing" ]; then
        echo "validate $_package $_type $*"
        return 0
    fi
    _result=0
    for _spec in "$@"; do
        _option=${_spec%%:*}
        _datatype=${_spec#*:}
        _datatype=${_datatype%:*}
        _value=$(uci_value "$_section" "$_option")
        [ -z "$_value" ] || valid "$_datatype" "$_value" || {
            echo "validation: $_package.$_section.$_option '$_value' is no $_datatype"
            _result=1
        }
    done
    "$_callback" "$_section" "$_result"
}
procd_add_validation() {
    echo add_validation "$@"
    describing=1
    # procd calls the function without arguments, which the init script
    # then passes on unset.
    set +u
    "$@"
    set -u
    describing=""
}

# shellcheck source=/dev/null
. "$script"
start_service
service_triggers
echo "START=$START STOP=$STOP USE_PROCD=$USE_PROCD"
