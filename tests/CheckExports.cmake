# SPDX-License-Identifier: MIT
cmake_policy(SET CMP0007 NEW)
# Checks what a plug-in library exports: exactly the entry record and functions under plain
# names and the VarnexPlugin members with the class's virtual table and type info; and that no
# STB_GNU_UNIQUE symbol would keep it loaded after dlclose.
#   cmake -DPLUGIN=<path> -DNM=<nm> -DREADELF=<readelf> -P CheckExports.cmake
execute_process(COMMAND ${NM} -DC --defined-only ${PLUGIN} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${PLUGIN}")
endif()
string(REGEX REPLACE "[0-9a-f]+ [A-Za-z] " "" names "${listing}")
string(REPLACE "\n" ";" names "${names}")
list(FILTER names EXCLUDE REGEX "^$")
list(REMOVE_DUPLICATES names)
list(SORT names)
set(expected
    "Varnex::Plugin::VarnexPlugin::VarnexPlugin()"
    "Varnex::Plugin::VarnexPlugin::VarnexPlugin(Varnex::Plugin::VarnexPlugin&&)"
    "Varnex::Plugin::VarnexPlugin::VarnexPlugin(Varnex::Plugin::VarnexPlugin const&)"
    "Varnex::Plugin::VarnexPlugin::onLoad()"
    "Varnex::Plugin::VarnexPlugin::onUnload()"
    "Varnex::Plugin::VarnexPlugin::operator=(Varnex::Plugin::VarnexPlugin&&)"
    "Varnex::Plugin::VarnexPlugin::operator=(Varnex::Plugin::VarnexPlugin const&)"
    "Varnex::Plugin::VarnexPlugin::~VarnexPlugin()"
    "deleteMe"
    "exports"
    "getPlugin"
    "typeinfo for Varnex::Plugin::VarnexPlugin"
    "typeinfo name for Varnex::Plugin::VarnexPlugin"
    "vtable for Varnex::Plugin::VarnexPlugin"
)
list(SORT expected)
if(NOT names STREQUAL expected)
    string(REPLACE ";" "\n  " got "${names}")
    string(REPLACE ";" "\n  " want "${expected}")
    message(FATAL_ERROR "${PLUGIN} exports\n  ${got}\nbut should export exactly\n  ${want}")
endif()

execute_process(COMMAND ${READELF} -W --dyn-syms ${PLUGIN} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${PLUGIN}")
endif()
if(symbols MATCHES "UNIQUE")
    message(FATAL_ERROR "${PLUGIN} has STB_GNU_UNIQUE symbols, which keep it loaded after dlclose:\n${symbols}")
endif()
message(STATUS "${PLUGIN}: exports as expected")
