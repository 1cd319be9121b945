// Animation scripts' function lists: the first byte picks the form. Raw:
// the rest is the script text itself (errors, endless loops and huge
// allocations must end in an empty list). Built: the rest is split into
// identifiers, each defined as a global function, some also as locals (which
// later statements of the chunk then change) or plain values, wrapped in
// noise; the list must then hold exactly the
// defined functions, once each, and nothing of the libraries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "game/world/animscriptnames.h"

using namespace TR50;

namespace {

std::set<std::string> Listed(const std::string& script)
{
    const std::vector<str> names = ListAnimScriptFunctions(str(script.data(), int(script.size())), "fuzz.xml");
    std::set<std::string> unique;
    for (const str& name : names) {
        if (!unique.insert(std::string(name.c_str(), size_t(name.ByteLength()))).second) std::abort();
    }
    return unique;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096) return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        const std::set<std::string> names = Listed(rest);
        // Untouched library functions are never listed.
        for (const char* builtin : {"print", "pairs", "ipairs", "tostring", "pcall", "setmetatable"})
            if (names.count(builtin) && rest.find(builtin) == std::string::npos) std::abort();
        return 0;
    }
    std::set<std::string> expected;
    // Once a name is a local, later statements of the chunk change the local.
    std::set<std::string> locals;
    std::string script = "local noise = {}\n";
    std::string word;
    int kind = 0;
    auto flush = [&] {
        if (word.empty()) return;
        // The prefix keeps identifiers clear of keywords and library names.
        const std::string id = "Do" + word;
        const bool global = locals.count(id) == 0;
        switch (kind++ % 4) {
        case 0: script += "function " + id + "() end\n"; if (global) expected.insert(id); break;
        case 1: script += id + " = function(a) return a end\n"; if (global) expected.insert(id); break;
        case 2: script += "local function " + id + "() end\n"; locals.insert(id); break;
        default: script += id + " = " + std::to_string(word.size()) + "\n"; if (global) expected.erase(id); break;
        }
        word.clear();
    };
    for (char c : rest) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') word += c;
        else flush();
    }
    flush();
    script += "noise.x = string.rep('-', 10)\n";
    if (Listed(script) != expected) std::abort();
    return 0;
}
