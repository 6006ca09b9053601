/*
 * Passes the command line to run_wirepost and exits with its status.
 */
#include "daemon.h"

int main(int argc, char **argv)
{
    return run_wirepost(argc, argv);
}
