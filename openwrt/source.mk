# Where the sources of the feed's source packages come from: the one place
# for both (alarmcast/Makefile, libtelvane/Makefile). The including Makefile
# sets PROJECT_PARTS (the parts of the tree its build needs) first, includes
# this before package.mk, and defines Build/Prepare as $(Feed/Prepare) after.
#
# A release: release.mk beside this file (scripts/dist.sh, run by ./dev dist,
# writes it with the tarball) sets RELEASE_VERSION, PKG_SOURCE,
# PKG_SOURCE_URL and PKG_HASH; the build fetches the tarball, checks its hash
# and unpacks it.
# Development: without release.mk the sources are the tree this feed lives
# in (a src-link feed; make resolves the link, so the path is the tree's),
# copied by Build/Prepare; any change in the parts rebuilds the package, and
# the version follows the commits (scripts/version.sh).
FEED_DIR:=$(abspath $(dir $(lastword $(MAKEFILE_LIST))))
PROJECT_DIR:=$(abspath $(FEED_DIR)/..)

-include $(FEED_DIR)/release.mk

ifneq ($(PKG_SOURCE),)
SOURCE_VERSION:=$(RELEASE_VERSION)
define Feed/Prepare
	$(INSTALL_DIR) $(PKG_BUILD_DIR)
	$(TAR) -xzf $(DL_DIR)/$(PKG_SOURCE) -C $(PKG_BUILD_DIR) --strip-components=1
endef
else
SOURCE_VERSION:=$(shell sh $(PROJECT_DIR)/scripts/version.sh)
PKG_FILE_DEPENDS:=$(addprefix $(PROJECT_DIR)/,$(PROJECT_PARTS))
define Feed/Prepare
	$(INSTALL_DIR) $(PKG_BUILD_DIR)
	$(CP) $(PKG_FILE_DEPENDS) $(PKG_BUILD_DIR)/
endef
endif
