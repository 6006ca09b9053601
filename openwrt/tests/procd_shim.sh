#!/bin/sh
# Runs an OpenWrt procd init script's start_service and service_triggers
# against stand-ins of the procd helpers (procd_add_validation included), of
# the UCI helpers of /lib/functions.sh (config_load, config_get,
# config_get_bool, config_foreach, over named sections), of uci_load_validate
# (each set option checked by the platform's validate_data) and of mkdir, chgrp, chown and chmod, and
# prints the calls they make, one per line, for comparison with the expected
# service definition.
#   procd_shim.sh INIT-SCRIPT CONFIG-DIR VALIDATE-DATA
set -eu
script=$1
config_dir=$2
validate_data=$3

procd_open_instance() { echo open_instance "$@"; }
procd_close_instance() { echo close_instance "$@"; }
procd_set_param() { echo set_param "$@"; }
procd_add_reload_trigger() { echo reload_trigger "$@"; }
procd_add_jail() { echo add_jail "$@"; }
procd_add_jail_mount() { echo jail_mount "$@"; }
procd_add_jail_mount_rw() { echo jail_mount_rw "$@"; }
# Commands that change the file system: printed, not run.
for command in mkdir chgrp chown chmod; do
    eval "$command() { printf '$command'; printf \" '%s'\" \"\$@\"; echo; }"
done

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
# The words it knows, in lower case only; any other value gives the default.
config_get_bool() { # VARIABLE SECTION OPTION [DEFAULT]
    config_get _bool "$2" "$3"
    case $_bool in
    1 | on | true | yes | enabled) _bool=1 ;;
    0 | off | false | no | disabled) _bool=0 ;;
    *) _bool=${4:-0} ;;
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

# Whether VALUE is of DATATYPE, as the platform's validate_data decides it
# (the program procd's validation runs; its verdict goes to standard error).
valid() { # DATATYPE VALUE
    "$validate_data" "$1" "$2" 2>/dev/null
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
