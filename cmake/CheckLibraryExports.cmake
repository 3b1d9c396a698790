# SPDX-License-Identifier: MIT
# Checks what libvarnex exports: its soname is libvarnex.so.<major>, and every dynamic symbol it
# defines is the SDK's (the wrapper classes and namespace Varnex, unversioned) or the embedding
# API's (namespace varnex, version nodes VARNEX_HOST_1 and VARNEX_HOST_1.1, the first forms of
# changed functions as VARNEX_HOST_1's non-default versions); nothing of the standard library.
#   cmake -DLIBRARY=<path> -DSONAME=<soname> -DNM=<nm> -DREADELF=<readelf> -P CheckLibraryExports.cmake
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
if(NOT dynamic MATCHES "Library soname: \\[${SONAME}\\]")
    message(FATAL_ERROR "${LIBRARY} does not carry the soname ${SONAME}:\n${dynamic}")
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
# The SDK: the wrapper classes and namespace Varnex, unversioned. The embedding API: namespace
# varnex, in its version nodes. Anything else is no export of this library.
set(sdk "_Z(N[KRO]*|T[VTIS]N?|GVN?)?(18CVarManagerWrapper|11CVarWrapper|10CarWrapper|11GameWrapper|13ServerWrapper|6Varnex)")
set(host "_Z(N[KRO]*|T[VTIS]N|Th[^_]*_N|Tv[^_]*_N|GVN)6varnex[^@]*(@@VARNEX_HOST_1|@@VARNEX_HOST_1\\.1|@VARNEX_HOST_1)")
set(foreign)
set(own 0)
foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES " A VARNEX_HOST_1(\\.1)?(@@VARNEX_HOST_1(\\.1)?)?$")
        continue()
    elseif(line MATCHES " (void )?${sdk}[^@]*$" OR line MATCHES " ${host}$"
           OR line MATCHES " _ZN11GameWrapper19HookEventWithCaller[^@]*$")
        math(EXPR own "${own} + 1")
    else()
        list(APPEND foreign "${line}")
    endif()
endforeach()
if(foreign)
    string(REPLACE ";" "\n  " foreign "${foreign}")
    message(FATAL_ERROR "${LIBRARY} exports what is neither the SDK (unversioned) nor the embedding API (VARNEX_HOST_1, VARNEX_HOST_1.1):\n  ${foreign}")
endif()
if(own EQUAL 0)
    message(FATAL_ERROR "${LIBRARY} exports nothing of namespace varnex or Varnex")
endif()
message(STATUS "${LIBRARY}: soname ${SONAME}, ${own} symbols of the SDK and the embedding API, nothing else")
