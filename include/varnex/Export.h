// SPDX-License-Identifier: MIT
// Symbol visibility for the host SDK surface.
//
// Plug-ins and the SDK library are built with hidden visibility by default; only what is
// marked here crosses a library boundary. The SDK classes are defined in libvarnex.so and
// imported by plug-ins; VarnexPlugin is defined and exported by each plug-in library.
#pragma once

#define VARNEX_EXPORT __attribute__((visibility("default")))
