#!/bin/sh
# Runs an OpenWrt procd init script's start_service and service_triggers
# against stand-ins of the procd helpers and prints the calls they make, one
# per line, for comparison with the expected service definition.
#   procd_shim.sh INIT-SCRIPT
set -eu
script=$1

procd_open_instance() { echo open_instance "$@"; }
procd_close_instance() { echo close_instance "$@"; }
procd_set_param() { echo set_param "$@"; }
procd_add_reload_trigger() { echo reload_trigger "$@"; }

# shellcheck source=/dev/null
. "$script"
start_service
service_triggers
echo "START=$START STOP=$STOP USE_PROCD=$USE_PROCD"
