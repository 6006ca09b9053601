# 64-bit atomics. Targets without 8-byte atomic instructions (32-bit MIPS of
# ath79 and ramips, 32-bit PowerPC, ARMv5) compile a std::atomic<int64_t>
# into calls of __atomic_load_8, __atomic_store_8, __atomic_fetch_add_8 and
# so on, which only libatomic defines; other targets need no library. A
# toolchain adds no -latomic by itself (OpenWrt's does not), so the project
# finds out here: a program doing what our code does with 64-bit atomics is
# compiled and linked, first alone, then with libatomic.
#
#   Atomic64   INTERFACE target: links libatomic where the target needs it,
#              nothing elsewhere. A target that uses std::atomic of a 64-bit
#              type links it; its package then names +libatomic (openwrt/).
#   ATOMIC64_NEEDS_LIBATOMIC   TRUE when it does

include(CheckCXXSourceCompiles)

set(atomic64_probe [==[
#include <atomic>
#include <cstdint>
std::atomic<int64_t> signed_value{0};
std::atomic<uint64_t> unsigned_value{0};
int main(int argc, char **)
{
    signed_value.store(argc, std::memory_order_relaxed);
    unsigned_value.fetch_add(static_cast<uint64_t>(argc));
    int64_t expected = argc;
    signed_value.compare_exchange_strong(expected, 7);
    unsigned_value.exchange(3);
    return static_cast<int>(signed_value.load(std::memory_order_relaxed) + unsigned_value.load());
}
]==])

set(CMAKE_REQUIRED_QUIET TRUE)
check_cxx_source_compiles("${atomic64_probe}" ATOMIC64_WITHOUT_LIBATOMIC)
set(ATOMIC64_NEEDS_LIBATOMIC FALSE)
if(NOT ATOMIC64_WITHOUT_LIBATOMIC)
  set(CMAKE_REQUIRED_LIBRARIES atomic)
  check_cxx_source_compiles("${atomic64_probe}" ATOMIC64_WITH_LIBATOMIC)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(NOT ATOMIC64_WITH_LIBATOMIC)
    message(FATAL_ERROR "64-bit atomics link neither alone nor with libatomic on this target")
  endif()
  set(ATOMIC64_NEEDS_LIBATOMIC TRUE)
endif()
unset(CMAKE_REQUIRED_QUIET)

add_library(Atomic64 INTERFACE)
if(ATOMIC64_NEEDS_LIBATOMIC)
  target_link_libraries(Atomic64 INTERFACE atomic)
  message(STATUS "64-bit atomics: libatomic is linked where they are used")
else()
  message(STATUS "64-bit atomics: no library needed")
endif()
