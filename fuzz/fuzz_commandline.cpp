// The command line: the input is the whole line handed to the switch readers
// that store settings or name a folder (the folder is read, never entered).
#include <cstdint>
#include <string>

#include "core/base/commandline.h"
#include "core/base/settings.h"

using namespace TR50;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    str line(text.c_str(), static_cast<int>(text.size()));
    TSettings::Clear();
    ApplyOptionsSwitch(line);
    ApplyCheatSwitch(line);
    ApplyUrlSwitch(line);
    ApplyStringTestSwitch(line);
    str value;
    GetSwitchWord(line, "-wnd=", value);
    GetWorkingDirSwitch(line, value);
    HasSwitch(line, "--multiple");
    TSettings::Clear();
    return 0;
}
