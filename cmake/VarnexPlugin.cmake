# SPDX-License-Identifier: MIT
# varnex_add_plugin(<target> <sources>...)
#
# Builds <target>.so, a plug-in library for varnex, from the given sources, with every rule the
# host needs of a plug-in:
#   - a MODULE library named <target>.so, without the "lib" prefix: the host loads it by path or
#     looks up a bare name with ".so" added;
#   - linked with Varnex::sdk: the SDK headers, libvarnex.so.0 and the VarnexPlugin members, which
#     each plug-in library defines and exports itself;
#   - hidden visibility and a linker version script, so that the library exports exactly its entry
#     (exports, getPlugin, deleteMe) and the VarnexPlugin members, virtual table and type info;
#   - with GCC, no STB_GNU_UNIQUE symbols (-fno-gnu-unique): one of them keeps a library loaded
#     after dlclose, so an unloaded plug-in would stay in memory and reloading it would not start
#     afresh;
#   - no fused multiply-add (-ffp-contract=off), so single-precision results are the same on every
#     build;
#   - no unresolved symbol at link time (-z defs), so a missing definition fails the build instead
#     of the load;
#   - a run path that finds libvarnex.so.0 where it was when the plug-in was linked;
#   - linked anew when libvarnex.so changes, as CMake does by default, so that -z defs checks the
#     plug-in against the library it will load. A build that wants a shorter loop sets
#     CMAKE_LINK_DEPENDS_NO_SHARED before adding its plug-ins (the SDK's test fixtures do).
# The target is a normal CMake target: add sources, definitions or libraries as usual.
#
# Loaded by VarnexConfig.cmake (find_package(Varnex)); in the SDK's own tree by its CMakeLists.txt.

if(NOT DEFINED VARNEX_PLUGIN_VERSION_SCRIPT)
    message(FATAL_ERROR "VarnexPlugin.cmake: VARNEX_PLUGIN_VERSION_SCRIPT is not set; use find_package(Varnex)")
endif()

# Compile rules shared by plug-in sources and the kit's own part of every plug-in.
function(varnex_plugin_compile_rules target)
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        POSITION_INDEPENDENT_CODE ON
    )
    target_compile_options(${target} PRIVATE -ffp-contract=off $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
endfunction()

function(varnex_add_plugin target)
    if(NOT ARGN)
        message(FATAL_ERROR "varnex_add_plugin(${target}): no source files given")
    endif()
    if(NOT TARGET Varnex::sdk)
        message(FATAL_ERROR "varnex_add_plugin(${target}): the target Varnex::sdk is missing; call find_package(Varnex) first")
    endif()
    add_library(${target} MODULE ${ARGN})
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        SUFFIX ".so"
        LINK_DEPENDS ${VARNEX_PLUGIN_VERSION_SCRIPT}
    )
    target_link_libraries(${target} PRIVATE Varnex::sdk)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${VARNEX_PLUGIN_VERSION_SCRIPT}")
    if(NOT VARNEX_PLUGIN_ALLOW_UNDEFINED)
        target_link_options(${target} PRIVATE "LINKER:-z,defs")
    endif()
    varnex_plugin_compile_rules(${target})

    # An installed plug-in keeps finding the libvarnex it was built against. (CMake already puts
    # that folder into the build tree's run path.)
    get_target_property(imported Varnex::host IMPORTED)
    if(imported)
        get_target_property(location Varnex::host LOCATION)
        get_filename_component(libraryDir "${location}" DIRECTORY)
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "${libraryDir}")
    endif()

    # The SDK's own tree builds its plug-ins with its warning rules.
    if(COMMAND varnex_target_defaults)
        varnex_target_defaults(${target})
    endif()
endfunction()
