/*
 * Entry point: hands the command line over and returns the exit status.
 */
#include "daemon.h"

int main(int argc, char **argv)
{
    return iecwatch::run_iecwatch(argc, argv);
}
