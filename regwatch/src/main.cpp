/*
 * Program entry: passes the arguments to run_regwatch and returns its status.
 */
#include "daemon.h"

int main(int argc, char **argv)
{
    return regwatch::run_regwatch(argc, argv);
}
