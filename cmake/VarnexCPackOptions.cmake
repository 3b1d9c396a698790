# SPDX-License-Identifier: MIT
# Read by cpack for each generator. The tarball holds the prefix itself (bin/, lib/, include/,
# share/), to be unpacked and used anywhere.
#
# Debian packages come from debian/ with debhelper (bash scripts/package DIR): split into
# libvarnex0, libvarnex-dev, varnex and the plug-in packages, stripped with -dbgsym packages, with
# copyright files, changelogs and the library's shlibs. cpack's DEB generator makes one package of
# everything without those, so it is refused here rather than left to make a package that
# Debian's tools reject.
if(CPACK_GENERATOR STREQUAL "DEB")
    message(FATAL_ERROR "varnex: the Debian packages are built by `bash scripts/package DIR` (debian/), not by cpack -G DEB")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX "")
