// Rooms for the scene's drawing and input tests: room scripts held as
// memory files, in-memory images of chosen sizes (their copies into tiles
// recorded), blank textures from memory, and a renderer over the recording
// null device the size of the game's screen.
#pragma once

#include <gtest/gtest.h>

#include <lua.hpp>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/render/renderer.h"
#include "core/render/surfacetexture.h"
#include "framework/game_fixture.h"
#include "framework/memtexture.h"
#include "game/framework/scenecatalogue.h"
#include "game/framework/sceneimagering.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/world.h"
#include "platform/gpudevice.h"
#include "render/render_fixture.h"

namespace TR50Test {

// A memory texture that remembers the rectangles copied out of it and the
// order in which textures were drawn (a shared log).
class LoggingTexture : public MemTexture {
public:
    LoggingTexture(int w, int h, TR50::str name, std::vector<std::string>* log) : MemTexture(w, h, name), log(log) {}
    void CopyPixels(int, int, const TR50::TRect* source, const TR50::TTexturePtr&) override
    {
        if (source) copies.push_back(*source);
    }
    void Draw(const TR50::TDrawSpec& spec) override
    {
        ++draws;
        last = spec;
        if (log) log->push_back(name.c_str());
    }
    std::vector<TR50::TRect> copies;
    TR50::TDrawSpec last;
    std::vector<std::string>* log;
};

// The renderer over a recording null device of 1024 by 768.
struct RecordingScreen {
    RecordingScreen() : device(TR50::CreateNullGpuDevice(1024, 768))
    {
        TR50::TRenderer* renderer = StartRendererOn(device.get(), 1024, 768);
        renderer->PushViewport(renderer->GetViewport());
        device->SetRecording(true);
    }
    ~RecordingScreen()
    {
        TR50::TRenderer::Destroy();
        TR50::SetCurrentGpuDevice(nullptr);
    }
    // The primitive types of the vertex draws since the calls were cleared
    // (what the draw cache holds is drawn first).
    std::vector<int> Primitives() const
    {
        TR50::TRenderer::Instance()->Cache().Flush();
        std::vector<int> out;
        for (const TR50::TGpuCall& call : device->Calls())
            if (call.name == "DrawPrimitiveUP" && !call.args.empty()) out.push_back(int(call.args[0]));
        return out;
    }
    std::unique_ptr<TR50::TGpuDevice> device;
};

class RoomFixture : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        TR50::TAssetManager::RegisterKind("png", [this](const TR50::str& name) -> TR50::TAssetPtr {
            auto size = imageSizes.find(name.c_str());
            if (size == imageSizes.end()) return nullptr;
            auto texture = std::make_shared<LoggingTexture>(size->second.first, size->second.second, name, &drawLog);
            images[name.c_str()] = texture;
            return texture;
        });
        // The renderer's first start installs the surface textures' factory
        // once per process; it happens here, before the test's own.
        TR50::RegisterSurfaceTextureKinds();
        for (const char* extension : {"jpg", "jp2", "pvr"}) TR50::TAssetManager::RegisterKind(extension, nullptr);
        TR50::TTextureFactory factory;
        factory.createBlank = [this](int w, int h, bool, int) -> TR50::TTexturePtr {
            auto texture = std::make_shared<LoggingTexture>(w, h, "blank", &drawLog);
            blanks.push_back(texture);
            return texture;
        };
        TR50::TTexture::SetFactory(factory);
        TR50::ClearSceneImageRing();
        TR50::ClearSceneCatalogue();
        TR50::ResetSharedQuestStrings();
        AddText("quest/shared.lua", "");
        scene = std::make_unique<TR50::tScene>();
    }
    void TearDown() override
    {
        scene.reset();
        TR50::ResetSharedQuestStrings();
        TR50::ClearSceneImageRing();
        TR50::TTexture::SetFactory({});
        TR50::TAssetManager::RegisterKind("png", nullptr);
        // Blank textures start the renderer; it goes with the test.
        if (TR50::TRenderer::Get()) TR50::TRenderer::Destroy();
        GameFixture::TearDown();
    }

    void AddImage(const std::string& name, int width, int height)
    {
        imageSizes[name] = {width, height};
        AddText(name, "-");
    }
    // Loads the room whose script is the text.
    void LoadRoom(const std::string& script)
    {
        AddText("room.lua", script);
        ASSERT_TRUE(scene->LoadSceneSpec("room.lua"));
    }
    // Runs Lua in the room's state.
    void RoomRun(const std::string& chunk)
    {
        lua_State* R = scene->GetScriptStack().GetState();
        ASSERT_NE(R, nullptr);
        ASSERT_EQ(luaL_dostring(R, chunk.c_str()), 0) << chunk << ": " << lua_tostring(R, -1);
    }
    std::string RoomValue(const std::string& expression)
    {
        RoomRun("gProbe = tostring(" + expression + ")");
        return LuaGlobalText(scene->GetScriptStack().GetState(), "gProbe");
    }

    std::map<std::string, std::pair<int, int>> imageSizes;
    std::map<std::string, std::shared_ptr<LoggingTexture>> images;
    std::vector<std::shared_ptr<LoggingTexture>> blanks;
    std::vector<std::string> drawLog;
    std::unique_ptr<TR50::tScene> scene;
};

}  // namespace TR50Test
