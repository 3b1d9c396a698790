# SPDX-License-Identifier: MIT
# Where the kit installs, relative to the prefix, and the relative paths between those folders
# that make a moved prefix keep working: the program finds libvarnex and the plug-ins, and the
# installed plug-ins find libvarnex, from their own location.
#
# The plug-in folder is lib/varnex/plugins whatever the library folder is (lib, lib64, or Debian's
# multiarch lib/x86_64-linux-gnu): the plug-ins are the program's own files, not libraries that
# other programs link, and the program and `varnex validate` look for them in ../lib/varnex/plugins
# beside their bin/ folder.
set(VARNEX_INSTALL_PLUGINDIR lib/varnex/plugins)
set(VARNEX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Varnex)
set(VARNEX_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/varnex)

foreach(dir IN ITEMS BINDIR LIBDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        message(FATAL_ERROR "CMAKE_INSTALL_${dir} must be relative to the prefix so that an installed kit can be moved")
    endif()
endforeach()

file(RELATIVE_PATH VARNEX_BINDIR_TO_LIBDIR /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH VARNEX_BINDIR_TO_PLUGINDIR /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${VARNEX_INSTALL_PLUGINDIR})
file(RELATIVE_PATH VARNEX_PLUGIN_TO_LIBDIR /prefix/${VARNEX_INSTALL_PLUGINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
foreach(path IN ITEMS VARNEX_BINDIR_TO_LIBDIR VARNEX_BINDIR_TO_PLUGINDIR VARNEX_PLUGIN_TO_LIBDIR)
    string(REGEX REPLACE "/$" "" ${path} "${${path}}")
endforeach()
