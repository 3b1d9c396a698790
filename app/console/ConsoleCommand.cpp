// SPDX-License-Identifier: MIT
// The words of a console command's row.
#include "ConsoleCommand.h"

#include <sstream>

namespace varnex::app {

std::vector<std::string> BuiltinWords(const ConsoleCommand& command) {
    std::vector<std::string> words;
    std::istringstream in(command.words);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

} // namespace varnex::app
