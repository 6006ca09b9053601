# Flags common to every target of the project.

# 64-bit time and file offsets on 32-bit glibc targets; harmless elsewhere.
add_compile_definitions(_TIME_BITS=64 _FILE_OFFSET_BITS=64)

add_compile_options(-Wall -Wextra)
if(WERROR)
  add_compile_options(-Werror)
endif()

# Release: small code, unused sections dropped at link time.
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG")
add_compile_options($<$<CONFIG:Release,MinSizeRel>:-ffunction-sections>
                    $<$<CONFIG:Release,MinSizeRel>:-fdata-sections>)
add_link_options($<$<CONFIG:Release,MinSizeRel>:-Wl,--gc-sections>)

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
