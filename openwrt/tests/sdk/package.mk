# Stand-in for OpenWrt's package.mk. The source package is prepared,
# configured, compiled and installed once; each BuildPackage of a selected
# binary package (CONFIG_PACKAGE_NAME set, y or m, on the make command line)
# of the variant being built (BUILD_VARIANT: the package's VARIANT, empty
# for none) then runs that package's install section into $(WORK):
#   $(WORK)/root/NAME                  what the package installs on the target
#   $(WORK)/root/NAME/CONTROL/control  Package, Version, Depends, Buildonly, Users
#   $(WORK)/root/NAME/CONTROL/conffiles
#   $(WORK)/file_depends               PKG_FILE_DEPENDS, one path a line
#   $(STAGING)                         what Build/InstallDev stages
# A package with PKG_SOURCE builds from $(DL_DIR)/$(PKG_SOURCE), which must
# be there (nothing is fetched) with the sha256 PKG_HASH.
# `make depends-NAME` prints the DEPENDS of the binary package NAME only;
# `make licence` prints PKG_LICENSE and PKG_LICENSE_FILES, one a line.
PKG_BUILD_DIR:=$(BUILD_DIR)/$(PKG_NAME)-$(PKG_VERSION)
PKG_INSTALL_DIR:=$(PKG_BUILD_DIR)/ipkg-install

define Build/Prepare
	$(error the package must define Build/Prepare: the sources are in-tree)
endef
define Build/InstallDev
endef

all:
licence:
	@printf '%s\n' '$(strip $(PKG_LICENSE))' '$(strip $(PKG_LICENSE_FILES))'
downloaded:
ifneq ($(PKG_SOURCE),)
	@[ -n '$(PKG_HASH)' ] || { echo 'PKG_SOURCE $(PKG_SOURCE) without PKG_HASH' >&2; exit 1; }
	@echo '$(PKG_HASH)  $(DL_DIR)/$(PKG_SOURCE)' | sha256sum -c --quiet - || \
		{ echo 'hash mismatch for $(DL_DIR)/$(PKG_SOURCE)' >&2; exit 1; }
endif
source-built: downloaded
	$(Build/Prepare)
	$(Build/Configure)
	$(Build/Compile)
	$(if $(PKG_INSTALL),$(Build/Install))
	$(call Build/InstallDev,$(STAGING))
	printf '%s\n' $(PKG_FILE_DEPENDS) >$(WORK)/file_depends

# Fields of a binary package, read as the real package.mk reads them: the
# definition is evaluated after the defaults.
define BuildPackage
$(eval DEPENDS:=)
$(eval BUILDONLY:=)
$(eval VARIANT:=)
$(eval USERID:=)
$(eval VERSION:=$(PKG_VERSION)-$(PKG_RELEASE))
$(eval $(Package/$(1)))
$(if $(CONFIG_PACKAGE_$(1)),$(if $(subst x$(BUILD_VARIANT),,x$(VARIANT)),,all: package-$(1)))
package-$(1): source-built
	$(INSTALL_DIR) $(WORK)/root/$(1)/CONTROL
	$$(call Package/$(1)/install,$(WORK)/root/$(1))
	printf '%s\n' $$(strip $$(Package/$(1)/conffiles)) >$(WORK)/root/$(1)/CONTROL/conffiles
	printf 'Package: %s\nVersion: %s\nDepends: %s\nBuildonly: %s\nUsers: %s\n' '$(1)' \
		'$(VERSION)' '$(strip $(DEPENDS))' '$(BUILDONLY)' '$(USERID)' >$(WORK)/root/$(1)/CONTROL/control
depends-$(1):
	@echo '$(strip $(DEPENDS))'
endef
