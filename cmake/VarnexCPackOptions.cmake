# Read by cpack for each generator: the Debian package installs under /usr, the tarball holds the
# prefix itself (bin/, lib/, include/, share/), to be unpacked and used anywhere.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
else()
    set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()
