// varnex: a host for game plug-ins, with a simulated game at 120 frames per second.
#include <iostream>
#include <string_view>

#include "Application.h"
#include "CommandLine.h"
#include "Signals.h"
#include "validate/Validator.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "validate") {
        return varnex::validate::ValidateMain(argc - 1, argv + 1);
    }
    varnex::app::Options options;
    if (const auto status = varnex::app::ParseCommandLine(argc, argv, options, std::cout, std::cerr)) {
        return *status;
    }
    // Before any plug-in loads: a signal from here on stops the run at a frame boundary.
    varnex::app::InstallSignalHandlers();
    varnex::app::Application app(std::move(options));
    return app.run();
}
