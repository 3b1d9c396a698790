// SPDX-License-Identifier: MIT
// varnex: a host for game plug-ins, with a simulated game at 120 frames per second. This file
// only chooses between the program's two commands: a session, and `varnex validate`.
#include <string_view>

#include "program/ProgramMain.h"
#include "validate/Validator.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "validate") {
        return varnex::validate::ValidateMain(argc - 1, argv + 1);
    }
    return varnex::app::ProgramMain(argc, argv);
}
