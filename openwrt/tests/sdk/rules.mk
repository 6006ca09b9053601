# Stand-in for an OpenWrt build tree's rules.mk, just enough to run the
# feed's package Makefile on the build host (openwrt/tests/package_build.sh).
# The caller sets WORK (scratch directory) and STAGING (staging directory
# with the "system" libraries under usr/), and may set TARGET_CFLAGS (the
# target's optimisation and code flags; most OpenWrt targets use -Os) and
# DL_DIR (where downloaded sources lie; nothing is downloaded here).
INCLUDE_DIR:=$(TOPDIR)
BUILD_DIR:=$(WORK)/build
DL_DIR?=$(WORK)/dl
TAR:=tar
STAGING_DIR:=$(STAGING)
TARGET_CFLAGS?=-Os -pipe
TARGET_CXXFLAGS?=$(TARGET_CFLAGS)
INSTALL_DIR:=install -d -m0755
INSTALL_BIN:=install -m0755
INSTALL_CONF:=install -m0600
INSTALL_DATA:=install -m0644
CP:=cp -fpR
# The variant being built: package.mk builds the selected packages whose
# VARIANT it is (OpenWrt runs one build per variant).
BUILD_VARIANT?=
