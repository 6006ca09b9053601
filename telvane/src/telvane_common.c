/*
 * Debug printing and its on/off switch ignore their arguments and do nothing; the version is
 * constant.
 */
#include <telvane/telvane_common.h>

void telvane_debug_print(const char *format, ...)
{
    (void)format;
}

void Telvane_enableDebugOutput(bool value)
{
    (void)value;
}

Telvane_VersionInfo Telvane_getLibraryVersionInfo(void)
{
    Telvane_VersionInfo info = {2, 2, 1};

    return info;
}
