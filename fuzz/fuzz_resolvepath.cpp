// Path resolution and the exclusion list: the input is split at its first
// line feed into exclusion-list text and an engine name, which is then
// resolved both ways.
#include <cstdint>
#include <string>

#include "core/file/path.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        SetFileSystemFolders(str("/nonexistent/fuzz/user"), str("/nonexistent/fuzz/common"), str());
        return true;
    }();
    (void)once;
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\n');
    std::string list = split == std::string::npos ? std::string() : input.substr(0, split);
    std::string name = split == std::string::npos ? input : input.substr(split + 1);
    ParseExclusionList(list.c_str(), true);
    str engineName(name.c_str(), static_cast<int>(name.size()));
    ResolvePath(engineName, true);
    ResolvePath(engineName, false);
    IsFileAllowed(engineName);
    ParseExclusionList(list.c_str(), false);
    ParseExclusionList("-*", true);
    ClearFileIndex();
    return 0;
}
