// Fuzz target: the scene catalogue reader on catalogue scripts built from
// the input. Each record of the input is a kind byte, a length byte and
// that many name bytes; the kinds give a string entry, a table entry
// { name, "f/", reversed name }, an entry that ends the list (a number) or
// an award { name, length }. The names are written into the script as
// decimal escapes, so any byte (quotes, brackets, zero) reaches the script.
//
// Bounds: the reader's own; inputs of up to 64 KB. Oracles: the catalogue
// holds exactly the entries before the first ending entry, each name byte
// for byte, with the folder before the scene name of table entries, and
// the award catalogue exactly the awards, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "game/framework/awards.h"
#include "game/framework/scenecatalogue.h"
#include "support/fuzzluatext.h"

using namespace TR50;
using namespace TR50Test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (SetLogFolder(nullptr), true);
    (void)quiet;
    if (size > 65536) return 0;
    std::string scenes = "scenelist = {", awards = "awardlist = {";
    std::vector<std::string> expectedNames, expectedScenes, expectedFolders, expectedAwards;
    bool ended = false;
    size_t pos = 0;
    while (pos + 2 <= size) {
        int kind = data[pos] % 4;
        size_t length = std::min<size_t>(data[pos + 1], size - pos - 2);
        std::string name(reinterpret_cast<const char*>(data + pos + 2), length);
        pos += 2 + length;
        std::string reversed(name.rbegin(), name.rend());
        switch (kind) {
        case 0:
            scenes += LuaEscaped(name) + ",";
            if (!ended) expectedNames.push_back(name), expectedScenes.push_back(name), expectedFolders.push_back("quest/");
            break;
        case 1:
            scenes += "{" + LuaEscaped(name) + ", \"f/\", " + LuaEscaped(reversed) + "},";
            if (!ended) expectedNames.push_back(name), expectedScenes.push_back(reversed), expectedFolders.push_back("f/");
            break;
        case 2:
            scenes += "7,";
            ended = true;
            break;
        default:
            awards += "{" + LuaEscaped(name) + ", " + std::to_string(length) + "},";
            expectedAwards.push_back(name);
            break;
        }
    }
    std::string script = scenes + "}\n" + awards + "}\n";
    FuzzCheck(LoadSceneCatalogueFromText(script.data(), script.size(), "fuzz.lua"));
    const std::vector<tSceneDesc>& catalogue = GetSceneCatalogue();
    size_t wantScenes = std::min(expectedNames.size(), size_t(kMaxScenes));
    FuzzCheck(catalogue.size() == wantScenes);
    for (size_t i = 0; i < wantScenes; ++i) {
        FuzzCheck(SameBytes(catalogue[i].name, expectedNames[i]));
        FuzzCheck(SameBytes(catalogue[i].scene, expectedScenes[i]));
        FuzzCheck(SameBytes(catalogue[i].folder, expectedFolders[i]));
    }
    const std::vector<tAwardDesc>& awardList = GetAwardCatalogue();
    size_t wantAwards = std::min(expectedAwards.size(), size_t(kMaxAwards));
    FuzzCheck(awardList.size() == wantAwards);
    for (size_t i = 0; i < wantAwards; ++i) {
        FuzzCheck(SameBytes(awardList[i].name, expectedAwards[i]));
        FuzzCheck(awardList[i].points == int(expectedAwards[i].size()));
    }
    return 0;
}
