# Stand-in for OpenWrt's package.mk: BuildPackage runs the package's build
# steps and install sections into $(WORK):
#   $(WORK)/root/NAME      what the package installs on the target
#   $(WORK)/root/NAME/CONTROL/conffiles
#   $(STAGING)             what Build/InstallDev stages for other packages
PKG_BUILD_DIR:=$(BUILD_DIR)/$(PKG_NAME)-$(PKG_VERSION)
PKG_INSTALL_DIR:=$(PKG_BUILD_DIR)/ipkg-install

define Build/Prepare
	$(error the package must define Build/Prepare: the sources are in-tree)
endef
define Build/InstallDev
endef

define BuildPackage
all: package-$(1)
package-$(1):
	$$(Build/Prepare)
	$$(Build/Configure)
	$$(Build/Compile)
	$$(if $$(PKG_INSTALL),$$(Build/Install))
	$(INSTALL_DIR) $(WORK)/root/$(1)/CONTROL
	$$(call Package/$(1)/install,$(WORK)/root/$(1))
	printf '%s\n' $$(strip $$(Package/$(1)/conffiles)) >$(WORK)/root/$(1)/CONTROL/conffiles
	printf '%s\n' '$$(strip $$(Package/$(1)))' >$(WORK)/root/$(1)/CONTROL/control
	$$(call Build/InstallDev,$(STAGING))
endef
