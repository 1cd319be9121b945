// The sample rooms' scripts against the files beside them: every line
// label they say or show is in the room's or the shared string table, and
// every picture, animation, zone, floor, cursor and sound they name is a
// file of assets/ (each animation's own picture too).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/data/stringtable.h"
#include "support/contentfiles.h"

using namespace TR50;
using namespace TR50Test;

namespace {

const std::string kAssets = std::string(TILLORY_SOURCE_DIR) + "/assets/";

bool IsFile(const std::string& name) { return std::filesystem::is_regular_file(kAssets + name); }

// A table that fails to load is reported but still returned, because ASSERT cannot be used in a
// function that returns a value. The caller carries on, and labels missing from that table are
// then reported one by one.
TStringTable LoadTable(const std::string& name)
{
    TStringTable table;
    const std::string text = ReadText(kAssets + name);
    EXPECT_TRUE(table.LoadFromMemory(text.data(), text.size(), name.c_str())) << name;
    return table;
}

TEST(ContentRooms, EveryLabelAndFileTheRoomsNameExists)
{
    const std::string shared = ReadText(kAssets + "quest/shared.lua");
    const std::string catalogue = ReadText(kAssets + "quest/scenelist.lua");
    ASSERT_FALSE(shared.empty());
    // Picks out quoted names that start a line and are followed by a comma, so a line holding
    // "yard", gives yard.
    const std::set<std::string> rooms = Matches(catalogue, "\n\\s*\"([a-z_]+)\",");
    // The exact set keeps the loop below from passing over nothing when the pattern stops
    // matching. A room added to the catalogue has to be added here too.
    ASSERT_EQ(rooms, (std::set<std::string>{"yard", "shed"}));
    const TStringTable sharedStrings = LoadTable("quest/strings_shared.xml");

    for (const std::string& room : rooms) {
        SCOPED_TRACE(room);
        const std::string script = ReadText(kAssets + "quest/" + room + ".lua");
        ASSERT_FALSE(script.empty());
        const TStringTable strings = LoadTable("quest/strings_" + room + ".xml");
        // The shared script is joined to each room's own, so a label it uses must be found in the
        // shared table or in the table of every room.
        const std::string text = script + shared;

        std::set<std::string> labels;
        // Labels are matched as lower-case letters and underscores up to the closing quote, so one
        // with a digit or capital is not collected.
        for (const char* pattern : {":Say\\(\"([a-z_]+)\"", "SayAndWait\\([a-z]+, \"([a-z_]+)\"\\)",
                                    "point_at_name = \"([a-z_]+)\"", "text = \"([a-z_]+)\""})
            for (const std::string& label : Matches(text, pattern)) labels.insert(label);
        EXPECT_FALSE(labels.empty());
        for (const std::string& label : labels)
            EXPECT_TRUE(strings.HasLabel(str(label.c_str())) || sharedStrings.HasLabel(str(label.c_str()))) << label;

        // A set, so a file named several times counts once towards the minimum below.
        std::set<std::string> files;
        for (const std::string& name : Matches(text, "image = \"([a-z_]+)\"")) files.insert("quest/" + name + ".png");
        for (const std::string& name : Matches(text, "\\{ \"([a-z_]+)\", DEPTH\\.")) files.insert("quest/" + name + ".png");
        for (const std::string& name : Matches(text, "bg_image = \"([a-z_]+)\"")) files.insert("quest/" + name + ".png");
        for (const std::string& name : Matches(text, "(?:ground|halo) = \"([a-z_]+)\""))
            files.insert("quest/" + name + ".dcombo");
        // Names here start from assets/, so "a/b" becomes a/b.png. The class has no dot, which
        // leaves "b.xml" to the pattern for descriptions below, where it becomes quest/b.xml.
        for (const std::string& name : Matches(text, "anim = \"([a-z_/]+)\"")) files.insert(name + ".png");
        for (const std::string& name : Matches(text, "cursor = \"([a-z_/]+)\"")) files.insert(name + ".png");
        for (const std::string& name : Matches(text, "anim = \"([a-z_]+\\.xml)\"")) {
            files.insert("quest/" + name);
            for (const std::string& image : Matches(ReadText(kAssets + "quest/" + name), "<img name=\"([a-z_]+\\.png)\""))
                files.insert("quest/" + image);
        }
        for (const std::string& file : files) EXPECT_TRUE(IsFile(file)) << file;
        // A lower bound on distinct files, shared ones included, which fails if the patterns stop
        // finding names.
        EXPECT_GE(files.size(), room == "yard" ? 8u : 3u);
    }

    // What the engine itself looks for while a room is played.
    for (const char* file : {"quest/shared/bubble_a.png", "quest/shared/bubble_a_small.png", "fonts/arial.mvec",
                             "audio/sfx/clicksound_ground_valid.ogg", "audio/sfx/clicksound_ground_invalid.ogg",
                             "audio/sfx/inv_rollover.ogg", "audio/sfx/drop_item.ogg"})
        EXPECT_TRUE(IsFile(file)) << file;
    // Captures the second string of each pair, which already holds its folder.
    for (const std::string& cursor : Matches(catalogue, "\\{ \"[a-z_]+\", \"(cursor/[a-z_]+)\""))
        EXPECT_TRUE(IsFile(cursor + ".png")) << cursor;
}

}  // namespace
