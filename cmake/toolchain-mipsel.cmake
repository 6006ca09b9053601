# Cross build for 32-bit little-endian MIPS (o32, mips32r2, hard float) with
# Debian's g++-mipsel-linux-gnu; tests run under qemu user mode.
#
#   scripts/mipsel-sysroot.sh build/mipsel-sysroot
#   cmake -S . -B build/mipsel -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mipsel.cmake \
#         -DMIPSEL_SYSROOT=build/mipsel-sysroot
#
# MIPSEL_SYSROOT is the private sysroot that scripts/mipsel-sysroot.sh fills
# from Debian's mipsel packages (json-c, libzmq and their runtime deps,
# GoogleTest). The C library and libstdc++ come from the cross toolchain in
# /usr/mipsel-linux-gnu. binfmt_misc is not relied on: every target program
# runs through CMAKE_CROSSCOMPILING_EMULATOR, and tests that start programs of
# their own prefix them with TEST_EMULATOR (cmake/TestEmulator.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

set(MIPSEL_TOOLCHAIN_ROOT /usr/mipsel-linux-gnu)
if(NOT MIPSEL_SYSROOT)
  if(DEFINED ENV{MIPSEL_SYSROOT})
    set(MIPSEL_SYSROOT "$ENV{MIPSEL_SYSROOT}")
  else()
    get_filename_component(MIPSEL_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/mipsel-sysroot" ABSOLUTE)
  endif()
endif()
get_filename_component(MIPSEL_SYSROOT "${MIPSEL_SYSROOT}" ABSOLUTE)
set(MIPSEL_SYSROOT "${MIPSEL_SYSROOT}" CACHE PATH "Private sysroot of unpacked mipsel packages")
# try_compile projects re-read this file: hand the value on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MIPSEL_SYSROOT)
if(NOT EXISTS "${MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu")
  message(FATAL_ERROR "No mipsel sysroot at ${MIPSEL_SYSROOT}: run scripts/mipsel-sysroot.sh first")
endif()

set(CMAKE_FIND_ROOT_PATH ${MIPSEL_TOOLCHAIN_ROOT} ${MIPSEL_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Library directories of the sysroot: the packages split their files between
# /usr/lib and /lib.
set(_mipsel_libdirs ${MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu ${MIPSEL_SYSROOT}/lib/mipsel-linux-gnu)
list(JOIN _mipsel_libdirs ":" _mipsel_ld_path)

include_directories(SYSTEM ${MIPSEL_SYSROOT}/usr/include)
# The transitive deps of libzmq (libsodium, krb5, ...) are found at link time
# only through -rpath-link. (This file is read more than once: set, not append.)
list(TRANSFORM _mipsel_libdirs PREPEND "-Wl,-rpath-link," OUTPUT_VARIABLE _mipsel_rpath_link)
list(JOIN _mipsel_rpath_link " " _mipsel_rpath_link)
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_mipsel_rpath_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_mipsel_rpath_link}")
# No libatomic here, as in an OpenWrt SDK: the project links it to the
# targets that need it (cmake/Atomics.cmake).

# -L finds the loader and libc of the toolchain; -E hands the sysroot's library
# path to the target program only (not to qemu itself).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel -L ${MIPSEL_TOOLCHAIN_ROOT} -E LD_LIBRARY_PATH=${_mipsel_ld_path})

# pkg-config looks only into the sysroot. The .pc stubs that the sysroot
# script writes satisfy libzmq's Requires.private without the -dev closure.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${MIPSEL_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu/pkgconfig:${MIPSEL_SYSROOT}/usr/share/pkgconfig:${MIPSEL_SYSROOT}/stub-pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
