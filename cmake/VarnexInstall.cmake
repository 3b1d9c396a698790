# Install rules, the CMake package, the pkg-config files and the CPack configuration of the kit.
# Every installed path is relative to the prefix, and every path between installed files is
# relative to the file, so a prefix that is moved after installing keeps working.
include(CMakePackageConfigHelpers)

install(TARGETS varnex EXPORT VarnexTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
)
install(TARGETS varnex_plugin_base varnex_sdk EXPORT VarnexTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
)
install(TARGETS varnex_app EXPORT VarnexTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS AeriloPlugin LIBRARY DESTINATION ${VARNEX_INSTALL_PLUGINDIR} COMPONENT runtime)
# The sound plug-in that varnex validate loads beside the plug-in under test.
install(TARGETS VarnexCompanion LIBRARY DESTINATION ${VARNEX_INSTALL_PLUGINDIR} COMPONENT runtime)
# The program's manual page and its bash completion (the completion file is named after the command).
install(FILES docs/varnex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES docs/varnex.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME varnex
        COMPONENT runtime)

# The plug-in SDK headers under include/varnex/, the embedding API under include/varnex/host/
# (the source tree has the same layout).
install(DIRECTORY include/varnex/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varnex COMPONENT development
        FILES_MATCHING PATTERN "*.h")
install(FILES src/plugin/plugin.map DESTINATION ${VARNEX_INSTALL_DATADIR} COMPONENT development)

# ---- CMake package: find_package(Varnex 0.2)
install(EXPORT VarnexTargets NAMESPACE Varnex:: DESTINATION ${VARNEX_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(cmake/VarnexConfig.cmake.in ${PROJECT_BINARY_DIR}/package/VarnexConfig.cmake
    INSTALL_DESTINATION ${VARNEX_INSTALL_CMAKEDIR}
    PATH_VARS VARNEX_INSTALL_DATADIR VARNEX_INSTALL_PLUGINDIR
)
# The interface build rule: a plug-in built against 0.2 loads into any 0.2.x, and no other.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VarnexConfigVersion.cmake
    COMPATIBILITY SameMinorVersion
)
install(FILES
    ${PROJECT_BINARY_DIR}/package/VarnexConfig.cmake
    ${PROJECT_BINARY_DIR}/package/VarnexConfigVersion.cmake
    cmake/VarnexPlugin.cmake
    DESTINATION ${VARNEX_INSTALL_CMAKEDIR} COMPONENT development
)

# ---- pkg-config: varnex (embedding) and varnex-plugin (plug-ins)
file(RELATIVE_PATH VARNEX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VARNEX_PC_TO_PREFIX "${VARNEX_PC_TO_PREFIX}")
configure_file(cmake/varnex.pc.in ${PROJECT_BINARY_DIR}/package/varnex.pc @ONLY)
configure_file(cmake/varnex-plugin.pc.in ${PROJECT_BINARY_DIR}/package/varnex-plugin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/varnex.pc ${PROJECT_BINARY_DIR}/package/varnex-plugin.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# ---- CPack: cpack -G DEB (a Debian package) or cpack -G TGZ (a tarball) of all of the above
if(PROJECT_IS_TOP_LEVEL)
    set(CPACK_PACKAGE_NAME varnex)
    set(CPACK_PACKAGE_VENDOR "varnex")
    set(CPACK_PACKAGE_CONTACT "varnex maintainers <varnex@localhost>")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
    set(CPACK_PACKAGE_DESCRIPTION
        "libvarnex, a host for game plug-ins, its headers, CMake and pkg-config files, the varnex program that runs plug-ins in a simulated game, and the Aerilo practice plug-in.")
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/VarnexCPackOptions.cmake)
    set(CPACK_STRIP_FILES OFF)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION devel)
    # Dependencies from the libraries the binaries really link (libedit, libstdc++, libc, ...).
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_ARCHIVE_FILE_NAME "varnex-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
    include(CPack)
endif()
