# SPDX-License-Identifier: MIT
# Install rules, the CMake package, the pkg-config files and the CPack configuration of the kit.
# Every installed path is relative to the prefix, and every path between installed files is
# relative to the file, so a prefix that is moved after installing keeps working.
#
# Each file belongs to one component, and each component is one Debian package (debian/):
#   library      libvarnex.so.0.2.1 and its soname link                       libvarnex0
#   development  headers, the unversioned link, static libraries, the CMake   libvarnex-dev
#                package, the pkg-config files, the plug-in version script,
#                the licence, the author's guide and the template project (share/doc/varnex)
#   program      varnex, its manual page and completion, the companion plug-in varnex
#   plugins      the plug-ins built in plugins/                                varnex-plugin-*
# The test library (varnex/testing.h, libvarnex-testing.a, its CMake targets and pkg-config file)
# belongs to development, and lands in libvarnex-dev.
include(CMakePackageConfigHelpers)

install(TARGETS varnex EXPORT VarnexTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
)
install(TARGETS varnex_plugin_base varnex_sdk EXPORT VarnexTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
)
# The program's CMake target is in an export of its own that goes with the program (the varnex
# package), so that the development files stand alone: VarnexConfig.cmake reads it where it is
# installed, as the optional component "program".
install(TARGETS varnex_app EXPORT VarnexProgramTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
# The sound plug-in that varnex validate loads beside the plug-in under test.
install(TARGETS VarnexCompanion LIBRARY DESTINATION ${VARNEX_INSTALL_PLUGINDIR} COMPONENT program)
# The program's manual page and its bash completion (the completion file is named after the command).
install(FILES docs/varnex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
install(FILES docs/varnex.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME varnex
        COMPONENT program)

# The plug-in SDK headers under include/varnex/, the embedding API under include/varnex/host/
# (the source tree has the same layout).
install(DIRECTORY include/varnex/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varnex COMPONENT development
        FILES_MATCHING PATTERN "*.h")
install(FILES src/plugin/plugin.map DESTINATION ${VARNEX_INSTALL_DATADIR} COMPONENT development)
# The plug-in author's documents and the template project, in share/doc/varnex/: the guide (its
# section 6 is the test library's), the kit and the program they link to, and the template to copy.
set(VARNEX_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/varnex)
install(FILES docs/writing-a-plugin.md docs/kit.md docs/program.md docs/validator.md
        DESTINATION ${VARNEX_INSTALL_DOCDIR} COMPONENT development)
install(DIRECTORY examples/plugin-template DESTINATION ${VARNEX_INSTALL_DOCDIR} COMPONENT development
        PATTERN build EXCLUDE)
# The licence goes with the headers: whoever builds against the kit passes it on. (The Debian
# packages carry it as /usr/share/doc/<package>/copyright instead; see debian/not-installed.)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varnex COMPONENT development)

# ---- CMake package: find_package(Varnex 0.2)
install(EXPORT VarnexTargets NAMESPACE Varnex:: DESTINATION ${VARNEX_INSTALL_CMAKEDIR} COMPONENT development)
install(EXPORT VarnexProgramTargets NAMESPACE Varnex:: DESTINATION ${VARNEX_INSTALL_CMAKEDIR} COMPONENT program)
# Varnex::testing in a file of its own: VarnexConfig.cmake reads it only where GoogleTest is found.
if(TARGET varnex_testing)
    install(TARGETS varnex_testing EXPORT VarnexTestingTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    )
    install(EXPORT VarnexTestingTargets NAMESPACE Varnex:: DESTINATION ${VARNEX_INSTALL_CMAKEDIR} COMPONENT development)
endif()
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

# ---- pkg-config: varnex (embedding), varnex-plugin (plug-ins), varnex-testing (plug-in tests)
# Each file comes in two forms, and the install picks one by the prefix, which is only known then
# (cmake --install --prefix):
#   - a kit in a prefix of its own finds its files from where the .pc file is (${pcfiledir}), so
#     that a moved prefix keeps working, and `pkg-config --libs varnex` gives a run path to the
#     kit's library folder, which makes a program built against a moved kit start;
#   - a kit whose library folder the system searches already (/usr/lib/<multiarch>, as the Debian
#     packages install it) names its prefix as it is (prefix=/usr, so -I/usr/include rather than
#     a path through the pkgconfig folder), and gives no run path: one into a system folder is wrong.
file(RELATIVE_PATH VARNEX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VARNEX_PC_TO_PREFIX "${VARNEX_PC_TO_PREFIX}")
set(VARNEX_PC_FILES varnex varnex-plugin)
if(TARGET varnex_testing)
    list(APPEND VARNEX_PC_FILES varnex-testing)
endif()
foreach(variant IN ITEMS prefix system)
    if(variant STREQUAL prefix)
        set(VARNEX_PC_PREFIX "\${pcfiledir}/${VARNEX_PC_TO_PREFIX}")
        set(VARNEX_PC_RUNPATH "-Wl,-rpath,\${libdir} ")
    else()
        # Replaced with the prefix when installing.
        set(VARNEX_PC_PREFIX "@VARNEX_INSTALL_PREFIX@")
        set(VARNEX_PC_RUNPATH "")
    endif()
    foreach(pc IN LISTS VARNEX_PC_FILES)
        configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${variant}/${pc}.pc @ONLY)
    endforeach()
endforeach()
set(VARNEX_SYSTEM_LIBDIRS ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
list(REMOVE_DUPLICATES VARNEX_SYSTEM_LIBDIRS)
install(CODE "set(VARNEX_SYSTEM_LIBDIRS \"${VARNEX_SYSTEM_LIBDIRS}\")
    set(VARNEX_PACKAGE_DIR \"${PROJECT_BINARY_DIR}/package\")
    set(VARNEX_PC_FILES \"${VARNEX_PC_FILES}\")
    set(VARNEX_PC_DIR \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")" COMPONENT development)
install(CODE [[
    cmake_path(ABSOLUTE_PATH VARNEX_PC_DIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE OUTPUT_VARIABLE pcDir)
    cmake_path(GET pcDir PARENT_PATH libDir)
    list(FIND VARNEX_SYSTEM_LIBDIRS "${libDir}" found)
    set(files "")
    if(found EQUAL -1)
        foreach(pc IN LISTS VARNEX_PC_FILES)
            list(APPEND files "${VARNEX_PACKAGE_DIR}/prefix/${pc}.pc")
        endforeach()
    else()
        cmake_path(NORMAL_PATH CMAKE_INSTALL_PREFIX OUTPUT_VARIABLE VARNEX_INSTALL_PREFIX)
        string(REGEX REPLACE "(.)/$" "\\1" VARNEX_INSTALL_PREFIX "${VARNEX_INSTALL_PREFIX}")
        foreach(pc IN LISTS VARNEX_PC_FILES)
            configure_file("${VARNEX_PACKAGE_DIR}/system/${pc}.pc" "${VARNEX_PACKAGE_DIR}/installed/${pc}.pc" @ONLY)
            list(APPEND files "${VARNEX_PACKAGE_DIR}/installed/${pc}.pc")
        endforeach()
    endif()
    file(INSTALL DESTINATION "${pcDir}" TYPE FILE FILES ${files})
]] COMPONENT development)

# ---- CPack: cpack -G TGZ, a tarball of all of the above that is unpacked and used anywhere.
# The Debian packages are built the Debian way, from debian/ (bash scripts/package DIR); cpack's
# own DEB generator is refused (see VarnexCPackOptions.cmake).
if(PROJECT_IS_TOP_LEVEL)
    set(CPACK_GENERATOR TGZ)
    set(CPACK_PACKAGE_NAME varnex)
    set(CPACK_PACKAGE_VENDOR "varnex")
    set(CPACK_PACKAGE_CONTACT "varnex maintainers <maintainers@varnex.example>")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
    set(CPACK_PACKAGE_DESCRIPTION
        "libvarnex, a host for game plug-ins, its headers, CMake and pkg-config files, the varnex program that runs plug-ins in a simulated game, and the plug-ins built with it.")
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/VarnexCPackOptions.cmake)
    set(CPACK_STRIP_FILES OFF)
    set(CPACK_ARCHIVE_FILE_NAME "varnex-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
    include(CPack)
endif()
