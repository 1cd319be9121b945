// Helpers of the sample-content checks: a file's whole text, and the names
// a pattern picks out of a script.
#pragma once

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace TR50Test {

// The file's bytes; empty when it cannot be read.
inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every match of the pattern's first group in the text.
inline std::set<std::string> Matches(const std::string& text, const char* pattern)
{
    std::set<std::string> found;
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.insert((*it)[1]);
    return found;
}

}  // namespace TR50Test
