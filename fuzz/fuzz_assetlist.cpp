// Fuzz target: asset lists for the script-driven asset loader, built from
// the input as Lua tables: masks, nested lists, atlas groups (named or
// not), booleans (a script error), numbers (masks too), and links back to
// any list made so far, which make lists that hold themselves or are
// shared many times over. Each record is a kind byte and, for masks and
// names, a length byte and that many bytes, written as decimal escapes.
// A first byte makes the script hostile: a strict _G (unknown globals raise
// errors, new ones are refused) set after the lists, the outermost list
// with a metatable whose "__index" raises for a missing key and whose
// "__newindex" refuses new ones, and the run asking for a misspelt list
// name.
// Bounds: inputs of at most 2 KiB, at most 256 lists; the loader's own
// bounds (lists and groups 64 deep, 100,000 entries a run).
// Oracles: the run answers true exactly when walking the lists as the
// loader does meets no boolean and stays within its bounds (a hostile
// script may fail the run; a misspelt name always does; no error leaves
// the loader); no atlas group
// is left open and no file waits for one; the same loader then runs a
// plain list with a group and answers true.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/anim/assetloader.h"
#include "core/file/path.h"
#include "fuzzsupport.h"

using namespace TR50;

namespace {

constexpr size_t kMaxInput = 2048;
constexpr size_t kMaxLists = 256;
constexpr int kMaxDepth = 64;
constexpr long kMaxEntries = 100000;

// One list as the harness sees it: its entries in order.
struct Entry {
    enum Kind { kMask, kList, kGroup, kBoolean, kNumber } kind;
    size_t list = 0;  // for kList and kGroup
};
struct List {
    std::vector<Entry> entries;
};

// Walks the lists as the loader's Load does; false at the first error.
struct Walk {
    const std::vector<List>& lists;
    int depth = 0, groups = 0;
    long entries = 0;
    bool Load(size_t index)
    {
        if (depth >= kMaxDepth) return false;
        ++depth;
        for (const Entry& e : lists[index].entries) {
            if (++entries > kMaxEntries) return false;
            switch (e.kind) {
            case Entry::kBoolean:
                return false;
            case Entry::kList:
                if (!Load(e.list)) return false;
                break;
            case Entry::kGroup:
                if (groups >= kMaxAtlasDepth) return false;
                ++groups;
                if (!Load(e.list)) return false;
                --groups;
                break;
            default:
                break;
            }
        }
        --depth;
        return true;
    }
};

std::string Escaped(const uint8_t* data, size_t size)
{
    std::string text = "\"";
    for (size_t i = 0; i < size; ++i) text += "\\" + std::to_string(int(data[i]));
    return text + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return 0;
    TR50Fuzz::SilenceLog();
    std::vector<List> lists(1);
    std::vector<size_t> open{0};  // the lists entries go into, innermost last
    std::string script = "T = {}\nT[0] = {}\nlist = T[0]\n";
    size_t at = 0;
    auto byte = [&] { return at < size ? data[at++] : uint8_t(0); };
    const uint8_t hostile = byte();
    auto append = [&](const std::string& value) {
        const std::string target = "T[" + std::to_string(open.back()) + "]";
        script += target + "[#" + target + " + 1] = " + value + "\n";
    };
    while (at < size) {
        const uint8_t kind = byte();
        switch (kind % 7) {
        case 0: {
            const size_t n = byte() % 17;
            const size_t from = at;
            at = std::min(size, at + n);
            append(Escaped(data + from, at - from));
            lists[open.back()].entries.push_back({Entry::kMask});
            break;
        }
        case 1:
        case 2: {
            if (lists.size() >= kMaxLists) break;
            const size_t made = lists.size();
            lists.emplace_back();
            std::string fields;
            if (kind % 7 == 2 && (byte() & 1)) {
                const size_t n = byte() % 9;
                const size_t from = at;
                at = std::min(size, at + n);
                fields = "name = " + Escaped(data + from, at - from);
            }
            const std::string name = "T[" + std::to_string(made) + "]";
            script += name + " = {" + fields + "}\n";
            append(kind % 7 == 2 ? "AsAtlas(" + name + ")" : name);
            lists[open.back()].entries.push_back({kind % 7 == 2 ? Entry::kGroup : Entry::kList, made});
            open.push_back(made);
            break;
        }
        case 3:
            if (open.size() > 1) open.pop_back();
            break;
        case 4:
            append(byte() & 1 ? "true" : "false");
            lists[open.back()].entries.push_back({Entry::kBoolean});
            break;
        case 5:
            append(std::to_string(int(byte())));
            lists[open.back()].entries.push_back({Entry::kNumber});
            break;
        default: {
            // A link to any list made so far, plain or as a group.
            const size_t target = byte() % lists.size();
            const bool group = byte() & 1;
            const std::string name = "T[" + std::to_string(target) + "]";
            append(group ? "AsAtlas(" + name + ")" : name);
            lists[open.back()].entries.push_back({group ? Entry::kGroup : Entry::kList, target});
            break;
        }
        }
    }
    if (hostile & 2)
        script += "setmetatable(list, { __index = function(t, k) error('no field ' .. tostring(k)) end,\n"
                  "  __newindex = function(t, k) error('no new field ' .. tostring(k)) end })\n";
    if (hostile & 1)
        script += "setmetatable(_G, { __index = function(t, k) error('no global ' .. tostring(k)) end,\n"
                  "  __newindex = function(t, k) error('no new global ' .. tostring(k)) end })\n";
    static const std::string later = "later = { 'x', AsAtlas{ name = 'g', 'y', { 'z' } } }\n";
    RegisterMemoryFile("lists/fuzz.lua", script.data(), script.size());
    RegisterMemoryFile("lists/later.lua", later.data(), later.size());
    Walk walk{lists};
    const bool expected = walk.Load(0);
    {
        TAssetLoader loader;
        const bool loaded = loader.Run("lists/fuzz.lua", hostile & 4 ? "lsit" : "list");
        if (hostile & 4) FUZZ_CHECK(!loaded);
        else if (!(hostile & 3)) FUZZ_CHECK(loaded == expected);
        FUZZ_CHECK(loader.GetAtlasDepth() == 0);
        FUZZ_CHECK(loader.GetPendingAtlasFiles().empty());
        FUZZ_CHECK(loader.Run("lists/later.lua", "later"));
        FUZZ_CHECK(loader.GetAtlasDepth() == 0);
    }
    RegisterMemoryFile("lists/fuzz.lua", nullptr, 0);
    RegisterMemoryFile("lists/later.lua", nullptr, 0);
    return 0;
}
