// Rooms as Lua text for the actor and scene-update tests: memory files for
// the rooms and the shared script, a catalogue, a scene in the main-scene
// slot, a real preferences store behind the game state, in-memory images and
// image sets, a hand-driven update step, and Lua probes into the room's
// state. Every dialog the game opens is recorded as "title|body" lines in
// the window script's global gDialogs.
#pragma once

#include <gtest/gtest.h>

#include <lua.hpp>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/asset/assetmanager.h"
#include "framework/game_fixture.h"
#include "framework/memtexture.h"
#include "game/framework/scenecatalogue.h"
#include "game/framework/sceneimagering.h"
#include "game/framework/storyplayer.h"
#include "game/world/gamestate.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/world.h"
#include "support/savestore.h"

namespace TR50Test {

class ActorRoomFixture : public GameFixture {
protected:
    static constexpr float kStep = 0.25f;

    void SetUp() override
    {
        GameFixture::SetUp();
        AddText("scripts/ok.lua",
                "gDialogs = (gDialogs or '') .. gDialogTable.title:sub(2) .. '|' .. gDialogTable.body:sub(2) .. '\\n'\n");
        TR50::TAssetManager::RegisterKind("png", [this](const TR50::str& name) -> TR50::TAssetPtr {
            if (!images.count(name.c_str())) return nullptr;
            return std::make_shared<MemTexture>(8, 8, name);
        });
        TR50::TAssetManager::RegisterKind("xml", [this](const TR50::str& name) -> TR50::TAssetPtr {
            auto frames = atlasFrames.find(name.c_str());
            if (frames == atlasFrames.end()) return nullptr;
            return std::make_shared<NamedFrames>(name, frames->second);
        });
        TR50::ClearSceneImageRing();
        TR50::ClearSceneCatalogue();
        TR50::ResetSharedQuestStrings();
        TR50::TStoryPlayer::Get().Reset();
        store = prefs.Open();
        TR50::tGamestateServices services;
        services.store = [this] { return store.get(); };
        TR50::tGamestate::SetServices(services);
        TR50::tGamestate::Instance().SetScene("", false);
        TR50::tGamestate::Instance().SetScene("", true);
        AddText("quest/shared.lua", "log = ''\nfunction note(text) log = log .. text .. ';' end\n");
        TR50::GetMainSceneSlot() = new TR50::tScene();
    }
    void TearDown() override
    {
        delete TR50::GetSubSceneSlot();
        TR50::GetSubSceneSlot() = nullptr;
        delete TR50::GetMainSceneSlot();
        TR50::GetMainSceneSlot() = nullptr;
        TR50::tGamestate::ResetServices();
        store.reset();
        TR50::TStoryPlayer::Get().Reset();
        TR50::ResetSharedQuestStrings();
        TR50::ClearSceneCatalogue();
        TR50::ClearSceneImageRing();
        TR50::TAssetManager::RegisterKind("png", nullptr);
        TR50::TAssetManager::RegisterKind("xml", nullptr);
        GameFixture::TearDown();
    }

    TR50::tScene& Main() { return *TR50::GetMainSceneSlot(); }

    // A memory file whose text the fixture keeps (re-adding replaces it).
    void AddText(const std::string& name, const std::string& text)
    {
        texts[name] = std::make_unique<std::string>(text);
        AddFile(name, texts[name]->c_str());
    }
    void AddImage(const std::string& name)
    {
        images[name] = true;
        AddText(name, "-");
    }
    void AddAtlas(const std::string& name, std::vector<std::string> frames)
    {
        atlasFrames[name] = std::move(frames);
        AddText(name, "-");
    }
    // Rooms "quest/<name>.lua", listed in the catalogue by name.
    void AddRooms(const std::vector<std::pair<std::string, std::string>>& rooms)
    {
        std::string list = "scenelist = {";
        for (const auto& [name, text] : rooms) {
            AddText("quest/" + name + ".lua", text);
            list += " '" + name + "',";
        }
        list += " }\n";
        ASSERT_TRUE(TR50::LoadSceneCatalogueFromText(list.c_str(), list.size(), "test catalogue"));
    }
    // Runs Lua in the scene's room state and gives the value's text.
    std::string RoomValue(const std::string& expression, TR50::tScene* scene = nullptr)
    {
        lua_State* R = (scene ? scene : &Main())->GetScriptStack().GetState();
        EXPECT_NE(R, nullptr);
        if (!R) return "";
        const std::string chunk = "gProbe = tostring(" + expression + ")";
        EXPECT_EQ(luaL_dostring(R, chunk.c_str()), 0) << expression << ": " << lua_tostring(R, -1);
        return LuaGlobalText(R, "gProbe");
    }
    void RoomRun(const std::string& chunk, TR50::tScene* scene = nullptr)
    {
        lua_State* R = (scene ? scene : &Main())->GetScriptStack().GetState();
        ASSERT_NE(R, nullptr);
        ASSERT_EQ(luaL_dostring(R, chunk.c_str()), 0) << chunk << ": " << lua_tostring(R, -1);
    }
    std::string Log() { return RoomValue("log"); }
    std::string Dialogs() { return Global("gDialogs") == "nil" ? "" : Global("gDialogs"); }
    void Step(int times = 1, float seconds = kStep)
    {
        for (int i = 0; i < times; ++i) Main().Update(seconds);
    }
    int LiveActors(TR50::tScene& scene)
    {
        int n = 0;
        for (const auto& actor : scene.GetActors()) n += actor != nullptr;
        return n;
    }

    ScratchPrefs prefs{"tr50actors."};
    std::unique_ptr<TR50::TPrefsDB> store;
    std::map<std::string, std::unique_ptr<std::string>> texts;
    std::map<std::string, bool> images;
    std::map<std::string, std::vector<std::string>> atlasFrames;
};

}  // namespace TR50Test
