// SPDX-License-Identifier: MIT
// Attacks the console-line parser: any bytes must parse or fail cleanly, and every word it
// yields must read back unchanged once quoted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "varnex/host/ConsoleParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const varnex::ParsedLine parsed = varnex::ParseConsoleLine(line);
    if (!parsed.error.empty() && !parsed.statements.empty()) {
        std::abort(); // a failed line runs nothing
    }
    for (const varnex::Statement& statement : parsed.statements) {
        if (statement.empty()) {
            std::abort();
        }
        for (const std::string& word : statement) {
            const varnex::ParsedLine again = varnex::ParseConsoleLine("w " + varnex::QuoteWord(word));
            if (!again.error.empty() || again.statements.size() != 1 || again.statements[0].size() != 2 ||
                again.statements[0][1] != word) {
                std::abort();
            }
        }
    }
    return 0;
}
