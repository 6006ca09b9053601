/*
 * Entry point: passes the command line to run_alarmcast and returns its exit status.
 */
#include "daemon.h"
#include "zmq_tsan_suppressions.h"

int main(int argc, char **argv)
{
    return run_alarmcast(argc, argv);
}
