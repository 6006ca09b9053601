# The OpenWrt platform libraries, as targets with one set of names in both builds:
#   OpenWrt::ubox  OpenWrt::blobmsg_json  OpenWrt::ubus  OpenWrt::uci  OpenWrt::ucimap
# and, for the tests, the platform's programs:
#   OpenWrt::ubusd (broker)  OpenWrt::ubus-cli (ubus tool)  OpenWrt::uci-cli (uci tool)
# By default hostlibs/ defines them from our own implementation. With
# USE_SYSTEM_OPENWRT_LIBS=ON they are imported from the installed libraries
# (an OpenWrt staging directory is found through CMAKE_PREFIX_PATH or the
# toolchain's sysroot) and, when tests or benchmarks are built, from the installed
# programs (found in the bin/ and sbin/ directories of CMAKE_PREFIX_PATH and
# PATH, or named by the cache variables OPENWRT_UBUSD_PROGRAM,
# OPENWRT_UBUS_PROGRAM and OPENWRT_UCI_PROGRAM; in a cross build they are
# target programs, run through TEST_EMULATOR like ours).

if(USE_SYSTEM_OPENWRT_LIBS)
  function(openwrt_import target libname header)
    find_library(OPENWRT_${libname}_LIBRARY NAMES ${libname} REQUIRED)
    find_path(OPENWRT_${libname}_INCLUDE_DIR NAMES ${header} REQUIRED)
    add_library(OpenWrt::${target} UNKNOWN IMPORTED GLOBAL)
    set_target_properties(OpenWrt::${target} PROPERTIES
      IMPORTED_LOCATION "${OPENWRT_${libname}_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${OPENWRT_${libname}_INCLUDE_DIR}")
  endfunction()

  openwrt_import(ubox ubox libubox/uloop.h)
  openwrt_import(blobmsg_json blobmsg_json libubox/blobmsg_json.h)
  openwrt_import(ubus ubus libubus.h)
  openwrt_import(uci uci uci.h)
  # libucimap is only ever staged as a static archive.
  find_library(OPENWRT_ucimap_LIBRARY NAMES libucimap.a ucimap REQUIRED)
  find_path(OPENWRT_ucimap_INCLUDE_DIR NAMES ucimap.h REQUIRED)
  add_library(OpenWrt::ucimap STATIC IMPORTED GLOBAL)
  set_target_properties(OpenWrt::ucimap PROPERTIES
    IMPORTED_LOCATION "${OPENWRT_ucimap_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${OPENWRT_ucimap_INCLUDE_DIR}")

  set_property(TARGET OpenWrt::blobmsg_json APPEND PROPERTY INTERFACE_LINK_LIBRARIES OpenWrt::ubox)
  set_property(TARGET OpenWrt::ubus APPEND PROPERTY INTERFACE_LINK_LIBRARIES OpenWrt::ubox)
  set_property(TARGET OpenWrt::uci APPEND PROPERTY INTERFACE_LINK_LIBRARIES OpenWrt::ubox)
  set_property(TARGET OpenWrt::ucimap APPEND PROPERTY INTERFACE_LINK_LIBRARIES OpenWrt::uci)

  if(BUILD_TESTING OR BUILD_BENCH)
    function(openwrt_import_program target program variable)
      find_program(${variable} NAMES ${program} REQUIRED
                   DOC "The platform's ${program} program that the tests start")
      add_executable(OpenWrt::${target} IMPORTED GLOBAL)
      set_target_properties(OpenWrt::${target} PROPERTIES IMPORTED_LOCATION "${${variable}}")
    endfunction()
    openwrt_import_program(ubusd ubusd OPENWRT_UBUSD_PROGRAM)
    openwrt_import_program(ubus-cli ubus OPENWRT_UBUS_PROGRAM)
    # Only the checks of the default UCI files need the uci tool.
    find_program(OPENWRT_UCI_PROGRAM NAMES uci DOC "The platform's uci program that the tests start")
    if(OPENWRT_UCI_PROGRAM)
      openwrt_import_program(uci-cli uci OPENWRT_UCI_PROGRAM)
    endif()
  endif()
endif()
