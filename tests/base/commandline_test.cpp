// The program's arguments joined into one command line reach every switch
// reader whole, spaces and all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/commandline.h"
#include "core/base/settings.h"
#include "platform/process.h"

using namespace TR50;

// Each case goes through the whole chain: the arguments are joined by BuildCommandLine, then each
// reader picks its own switch out of the joined text. In the second case the options value splits
// at "&" into windowtitle and width, while the space in "My Game" and the one in the folder must
// survive.
TEST(CommandLineRoundTrip, ArgumentsWithSpacesReachTheReadersWhole) {
    struct Case {
        std::vector<const char*> args;
        std::vector<std::pair<const char*, const char*>> settings;  // expected after the readers ran
        const char* folder;  // "-wd=" value, null: absent
    };
    const Case cases[] = {
        {{"options=windowtitle=My Game"}, {{"windowtitle", "My Game"}}, nullptr},
        {{"--multiple", "options=windowtitle=My Game&width=800", "-wd=/my games/x"},
         {{"windowtitle", "My Game"}, {"width", "800"}},
         "/my games/x"},
        {{"options=a=1&b=2", "--cheat", "-url=http://example.com/a b"},
         {{"a", "1"}, {"b", "2"}, {"downloadurl", "http://example.com/a b"}},
         nullptr},
        {{"-wd=/data", "options=title= spaced out "}, {{"title", " spaced out "}}, "/data"},
        // Quotes inside a value reach the setting whole.
        {{"options=windowtitle=say \"hi\" there&w=1", "-wd=/\"q\" dir"},
         {{"windowtitle", "say \"hi\" there"}, {"w", "1"}},
         "/\"q\" dir"},
        {{"options=t=\"", "-url=\"x\""}, {{"t", "\""}, {"downloadurl", "\"x\""}}, nullptr},
    };
    for (const Case& c : cases) {
        // Settings are shared by the whole process, so a key left by an earlier case could make a
        // later one pass.
        TSettings::Clear();
        std::string line = BuildCommandLine(int(c.args.size()), c.args.data());
        SCOPED_TRACE(line);
        str text(line.c_str());
        ApplyOptionsSwitch(text);
        ApplyUrlSwitch(text);
        // The fallback text tells a key that was never set from one set to an empty value.
        for (const auto& [key, value] : c.settings) EXPECT_STREQ(TSettings::Get(key, "<absent>").c_str(), value) << key;
        str folder;
        // The return value reports whether the switch was present; the folder text is compared
        // only when one is expected.
        EXPECT_EQ(GetWorkingDirSwitch(text, folder), c.folder != nullptr);
        if (c.folder) { EXPECT_STREQ(folder.c_str(), c.folder); }
    }
    TSettings::Clear();
}
