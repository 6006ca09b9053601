# Stand-in for OpenWrt's cmake.mk with the settings the feed relies on:
# prefix /usr, no tests, release flags reduced to -DNDEBUG (the target flags
# bring -Os), libraries found in the staging directory, CMAKE_OPTIONS added.
CMAKE_BINARY_DIR:=$(PKG_BUILD_DIR)/openwrt-build
CMAKE_OPTIONS:=

define Build/Configure
	cmake -S $(PKG_BUILD_DIR) -B $(CMAKE_BINARY_DIR) -G Ninja \
		-DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
		-DCMAKE_C_FLAGS=-Os -DCMAKE_CXX_FLAGS=-Os -DCMAKE_SKIP_RPATH=TRUE \
		-DCMAKE_PREFIX_PATH=$(STAGING_DIR)/usr -DCMAKE_INSTALL_LIBDIR=lib \
		-DBUILD_TESTING=OFF $(CMAKE_OPTIONS)
endef
define Build/Compile
	cmake --build $(CMAKE_BINARY_DIR)
endef
define Build/Install
	DESTDIR=$(PKG_INSTALL_DIR) cmake --install $(CMAKE_BINARY_DIR)
endef
