# Stand-in for OpenWrt's cmake.mk with the settings the feed relies on:
# out of the source tree in CMAKE_BINARY_SUBDIR when the package sets it (in
# the source tree otherwise), prefix /usr, no tests, the target's flags as
# CMAKE_<LANG>_FLAGS with the release flags reduced to -DNDEBUG, no rpath,
# libraries and pkg-config files found in the staging directory only (what
# the packages built before staged), CMAKE_OPTIONS added, the install step
# on (PKG_INSTALL), and cmake_bool:
#   $(call cmake_bool,CONFIG_SYMBOL,CMAKE_VARIABLE)  -> -DCMAKE_VARIABLE:BOOL=ON or OFF
CMAKE_SOURCE_DIR=$(PKG_BUILD_DIR)$(if $(CMAKE_SOURCE_SUBDIR),/$(CMAKE_SOURCE_SUBDIR))
CMAKE_BINARY_DIR=$(PKG_BUILD_DIR)$(if $(CMAKE_BINARY_SUBDIR),/$(CMAKE_BINARY_SUBDIR))
CMAKE_OPTIONS:=
PKG_INSTALL:=1
cmake_bool=-D$(2):BOOL=$(if $($(1)),ON,OFF)

define Build/Configure
	mkdir -p $(CMAKE_BINARY_DIR)
	cd $(CMAKE_BINARY_DIR) && PKG_CONFIG_LIBDIR=$(STAGING_DIR)/usr/lib/pkgconfig PKG_CONFIG_PATH= \
		cmake $(CMAKE_SOURCE_DIR) -G Ninja \
		-DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
		-DCMAKE_C_FLAGS="$(TARGET_CFLAGS)" -DCMAKE_CXX_FLAGS="$(TARGET_CXXFLAGS)" \
		-DCMAKE_SKIP_RPATH=TRUE -DCMAKE_PREFIX_PATH=$(STAGING_DIR)/usr \
		-DCMAKE_INSTALL_LIBDIR=lib -DBUILD_TESTING=OFF $(CMAKE_OPTIONS)
endef
define Build/Compile
	cmake --build $(CMAKE_BINARY_DIR)
endef
define Build/Install
	DESTDIR=$(PKG_INSTALL_DIR) cmake --install $(CMAKE_BINARY_DIR)
endef
