// Version query, debug functions and the success path of the memory wrappers.
#include "captured_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <gtest/gtest.h>

#include <telvane/lib_memory.h>
#include <telvane/telvane_common.h>

// Expects the major, minor and patch fields of the library's version record to read 2, 2 and 1.
TEST(Runtime, VersionIs221)
{
    Telvane_VersionInfo v = Telvane_getLibraryVersionInfo();
    EXPECT_EQ(v.major, 2);
    EXPECT_EQ(v.minor, 2);
    EXPECT_EQ(v.patch, 1);
}

// Stdout and stderr are captured across both calls, first with debug output on and then with it
// off, and both must stay empty; the first call also passes a string, an int and a null pointer to
// the format directives.
TEST(Runtime, DebugOutputPrintsNothingEvenWhenEnabled)
{
    testsupport::CapturedStdout out;
    testsupport::CapturedStderr err;
    Telvane_enableDebugOutput(true);
    telvane_debug_print("%s %d %p\n", "text", 42, static_cast<void *>(nullptr));
    Telvane_enableDebugOutput(false);
    telvane_debug_print("plain\n");
    EXPECT_EQ(err.take(), "");
    EXPECT_EQ(out.take(), "");
}

TEST(Runtime, BlocksAreThePlatformAllocatorsOwn)
{
    auto *a = static_cast<unsigned char *>(Memory_malloc(16));
    ASSERT_NE(a, nullptr);
    std::free(a); // a Memory_malloc block goes back with free

    auto *b = static_cast<unsigned char *>(std::calloc(4, 4));
    ASSERT_NE(b, nullptr);
    Memory_free(b); // and a calloc block with Memory_free

    auto *c = static_cast<unsigned char *>(Memory_calloc(8, 32));
    ASSERT_NE(c, nullptr);
    // Memory_calloc(8, 32) must hand back 8 x 32 = 256 octets, each zero.
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(c[i], 0) << "octet " << i;
    std::memset(c, 0x5A, 256);
    // Every octet is set to 0x5A first, so d[255] (the last octet of the old size) shows whether
    // the contents survive growth to 1024.
    auto *d = static_cast<unsigned char *>(Memory_realloc(c, 1024));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d[255], 0x5A);
    Memory_free(d);

    // A null pointer must be accepted and the call must return without a crash.
    Memory_free(nullptr);
}
