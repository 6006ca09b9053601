# Flags common to every target of the project.

# 64-bit time and file offsets on 32-bit glibc targets; harmless elsewhere.
add_compile_definitions(_TIME_BITS=64 _FILE_OFFSET_BITS=64)

add_compile_options(-Wall -Wextra)
if(WERROR)
  add_compile_options(-Werror)
endif()

# Release: small code, unused sections dropped at link time. The
# optimisation level is the build system's when it passes one: OpenWrt's
# cmake.mk puts the target's level (-Os on most targets, -O2 on some) into
# CMAKE_<LANG>_FLAGS and reduces the release flags to -DNDEBUG, and a caller
# may set the release flags themselves. Only CMake's own default release
# flags (-O3 -DNDEBUG, which nobody chose) become -Os -DNDEBUG.
foreach(lang C CXX)
  if(CMAKE_${lang}_FLAGS MATCHES "(^| )-O")
    # A level in the general flags: release flags must not override it.
    string(REGEX REPLACE "(^| )-O[^ ]*" "" flags "${CMAKE_${lang}_FLAGS_RELEASE}")
    string(STRIP "${flags}" CMAKE_${lang}_FLAGS_RELEASE)
  else()
    string(STRIP "${CMAKE_${lang}_FLAGS_RELEASE_INIT}" default_flags)
    if(NOT CMAKE_${lang}_FLAGS_RELEASE STREQUAL default_flags)
      continue()
    endif()
    string(REPLACE "-O3" "-Os" CMAKE_${lang}_FLAGS_RELEASE "${CMAKE_${lang}_FLAGS_RELEASE}")
  endif()
endforeach()
add_compile_options($<$<CONFIG:Release,MinSizeRel>:-ffunction-sections>
                    $<$<CONFIG:Release,MinSizeRel>:-fdata-sections>)
add_link_options($<$<CONFIG:Release,MinSizeRel>:-Wl,--gc-sections>)

# Size is a property of every release build, not a flag someone remembers:
# link-time optimisation across our libraries and the program (the static
# archives of the build are internal, so they may carry LTO code only), and
# programs that export nothing. A position-independent program exports every
# symbol of default visibility; on MIPS each one costs a dynamic symbol, a
# GOT entry and an indirect call. Our code is compiled with hidden
# visibility (small_code, below) and the programs keep the symbols of the
# static libraries they link (platform, telvane) to themselves. An archive
# installed for other programs (libtelvane) stays ordinary object code.
option(RELEASE_LTO "Link-time optimisation in release builds" ON)
if(RELEASE_LTO AND NOT SANITIZE STREQUAL "address" AND NOT SANITIZE STREQUAL "thread")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT ipo_supported OUTPUT ipo_output LANGUAGES C CXX)
  if(ipo_supported)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_MINSIZEREL ON)
  else()
    message(STATUS "No link-time optimisation: ${ipo_output}")
  endif()
endif()

# small_code(TARGET...): the targets' own symbols are hidden (a static
# library linked into a program, or the program itself); a program also
# hides what it takes from static archives.
function(small_code)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES C_VISIBILITY_PRESET hidden
                                               CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
    endif()
  endforeach()
endfunction()

if(SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
elseif(SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(SANITIZE STREQUAL "undefined-trap")
  add_compile_options(-fsanitize=undefined -fsanitize-undefined-trap-on-error)
  add_link_options(-fsanitize=undefined -fsanitize-undefined-trap-on-error)
elseif(NOT SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown SANITIZE value '${SANITIZE}'")
endif()

find_package(Threads REQUIRED)
