# SPDX-License-Identifier: MIT
# Compiler settings of this source tree: sanitizers, warnings, and the link rules of its own
# libraries. What a plug-in needs from the kit is in VarnexPlugin.cmake, which is installed.

if(VARNEX_SANITIZE)
    add_compile_options(-fsanitize=${VARNEX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${VARNEX_SANITIZE})
    # With Clang's sanitizers the runtime is linked into executables only, so shared libraries
    # carry unresolved sanitizer symbols by design.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        set(VARNEX_PLUGIN_ALLOW_UNDEFINED ON)
    endif()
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

# The warnings of this tree; plug-ins built here get them through varnex_add_plugin.
function(varnex_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
    if(VARNEX_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# Refuse unresolved symbols at link time (see VARNEX_PLUGIN_ALLOW_UNDEFINED above).
function(varnex_no_undefined target)
    if(NOT VARNEX_PLUGIN_ALLOW_UNDEFINED)
        target_link_options(${target} PRIVATE -Wl,-z,defs)
    endif()
endfunction()
