/* Library version and the (compiled-out) debug output. */
#ifndef TELVANE_COMMON_H
#define TELVANE_COMMON_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int major;
    int minor;
    int patch;
} Telvane_VersionInfo;

/* Ignores its arguments and prints nothing: the library has no debug output. */
void telvane_debug_print(const char *format, ...);

/* Accepted for interface stability; changes nothing. */
void Telvane_enableDebugOutput(bool value);

/* Returns 2.2.1. */
Telvane_VersionInfo Telvane_getLibraryVersionInfo(void);

#ifdef __cplusplus
}
#endif

#endif
