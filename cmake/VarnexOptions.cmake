# Compiler settings shared by every target, and the helper that builds a plug-in library.

if(VARNEX_SANITIZE)
    add_compile_options(-fsanitize=${VARNEX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${VARNEX_SANITIZE})
endif()

# Clang 14 writes DWARF 5 forms that valgrind 3.19 cannot read ("unhandled dwarf2 abbrev form"),
# and the tests run the program under valgrind: its debug info is written as DWARF 4.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-gdwarf-4>)
endif()

# The vptr check of UndefinedBehaviorSanitizer needs the type info of every polymorphic class a
# library touches. VarnexPlugin's type info lives in each plug-in library, which defines the
# class, so code on the host side of the boundary (libvarnex, tests) cannot link that check.
function(varnex_host_side target)
    if(VARNEX_SANITIZE MATCHES "undefined")
        target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
    endif()
endfunction()

function(varnex_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
    if(VARNEX_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# Refuse unresolved symbols at link time. With Clang's sanitizers the runtime is linked into
# executables only, so shared libraries carry unresolved sanitizer symbols by design.
function(varnex_no_undefined target)
    if(NOT (VARNEX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
        target_link_options(${target} PRIVATE -Wl,-z,defs)
    endif()
endfunction()

set(VARNEX_PLUGIN_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../host/plugin.map)

# varnex_add_plugin(<target> <sources>...): a plug-in library named <target>.so that imports
# libvarnex.so by name, exports only its entry and the VarnexPlugin members, and runs no static
# constructor of its own.
function(varnex_add_plugin target)
    add_library(${target} MODULE ${ARGN} ${PROJECT_SOURCE_DIR}/host/VarnexPlugin.cpp)
    set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${VARNEX_PLUGIN_VERSION_SCRIPT})
    target_link_libraries(${target} PRIVATE varnex)
    target_link_options(${target} PRIVATE -Wl,--version-script=${VARNEX_PLUGIN_VERSION_SCRIPT})
    # Exact single-precision arithmetic: no fused multiply-add.
    target_compile_options(${target} PRIVATE -ffp-contract=off)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # A STB_GNU_UNIQUE symbol would keep the library loaded after dlclose.
        target_compile_options(${target} PRIVATE -fno-gnu-unique)
    endif()
    varnex_target_defaults(${target})
    varnex_no_undefined(${target})
endfunction()
