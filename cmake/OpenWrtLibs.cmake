# The OpenWrt platform libraries, as targets with one set of names in both builds:
#   OpenWrt::ubox  OpenWrt::blobmsg_json  OpenWrt::ubus  OpenWrt::uci  OpenWrt::ucimap
# By default hostlibs/ defines them from our own implementation. With
# USE_SYSTEM_OPENWRT_LIBS=ON they are imported from the installed libraries
# (an OpenWrt staging directory is found through CMAKE_PREFIX_PATH or the
# toolchain's sysroot).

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
endif()
