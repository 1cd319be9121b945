// Actors outside a room: animation files and images are in-memory assets
// found by name ("xml" sheets with timelines and a script, "png" textures
// with pixels), blank textures are memory textures, and the game clock runs
// on the fixture's hand-driven engine time.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/anim/animation.h"
#include "core/asset/assetmanager.h"
#include "core/render/animatedtexture.h"
#include "core/render/renderer.h"
#include "framework/game_fixture.h"
#include "framework/memtexture.h"
#include "game/framework/animatedsprite.h"
#include "game/framework/gameclock.h"
#include "game/framework/sceneimagering.h"
#include "game/world/girl.h"
#include "game/world/mesh.h"

namespace TR50Test {

// An animation file: two frames of 10 by 20, one timeline per name (each
// shows frame 0 and holds), and the script text.
class AnimSheet : public TR50::TAnimatedTexture {
public:
    AnimSheet(const TR50::str& name, const std::vector<std::string>& timelines, const std::string& script)
        : TR50::TAnimatedTexture(name)
    {
        // The sheet is marked as loaded and its data is filled in by hand, so a test needs no real
        // animation file.
        SetLoadState(kLoaded);
        TR50::TAnimatedTextureData& d = Data();
        d.frameCount = 2;
        d.frames.resize(2);
        for (auto& frame : d.frames) {
            frame.w = 10;
            frame.h = 20;
            frame.regX = 3;
            frame.regY = 4;
        }
        d.script = TR50::str(script.c_str());
        d.folder = "anims/";
        for (const std::string& timeline : timelines) {
            // The single key shows frame 0 and has the same time, 100, as is passed to the
            // animation. Jump targets are resolved after the key is added, so the list is complete
            // by then.
            auto animation = std::make_shared<TR50::TKeyFramedAnimation>(TR50::str(timeline.c_str()), 100);
            TR50::T2dKeyFrame key;
            key.type = TR50::kKeyFrameShow;
            key.frame = 0;
            key.time = 100;
            animation->GetKeyFrames().PushBack(key);
            animation->ResolveJumpTargets();
            // Animations are stored by name, so a name given twice keeps only the later one.
            d.animations[TR50::str(timeline.c_str())] = animation;
        }
    }
    TR50::TTexturePtr GetCurrentFrameTexture() const override { return frameTexture; }
    // Null until a test assigns it; GetCurrentFrameTexture returns it as it is, whatever frame is
    // playing.
    TR50::TTexturePtr frameTexture;
};

// Connects the asset and texture factories to maps and lists that the test can fill or read. Tests
// add sheets and images by name, make actors, and move time on with AdvanceMs.
class ActorFixture : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        TR50::ClearSceneImageRing();
        // The map is searched at each request, so sheets added after SetUp are found too. An
        // unknown name gives null. The lambda holds this, so TearDown has to replace it before the
        // fixture goes.
        TR50::TAssetManager::RegisterKind("xml", [this](const TR50::str& name) -> TR50::TAssetPtr {
            auto it = sheets.find(name.c_str());
            return it == sheets.end() ? nullptr : it->second;
        });
        TR50::TAssetManager::RegisterKind("png", [this](const TR50::str& name) -> TR50::TAssetPtr {
            auto it = images.find(name.c_str());
            return it == images.end() ? nullptr : it->second;
        });
        // Made first: making the renderer installs the device's texture kinds.
        TR50::TRenderer::Instance();
        TR50::TTextureFactory factory;
        // Each blank texture is noted in two lists that grow together: made[i] has the size and
        // madeKinds[i] the kind of the same texture.
        factory.createBlank = [this](int w, int h, bool alpha, int kind) -> TR50::TTexturePtr {
            made.emplace_back(w, h);
            madeKinds.push_back(kind);
            return std::make_shared<MemTexture>(w, h, "blank", alpha);
        };
        TR50::TTexture::SetFactory(factory);
        TR50::GetGameClock()->Start();
    }
    void TearDown() override
    {
        // Actors go first, while the textures, renderer and asset lookups they may use are still
        // in place.
        actors.clear();
        TR50::ClearSceneImageRing();
        // An empty factory drops the lambda that points at this fixture, as the two null
        // registrations below do for the asset kinds.
        TR50::TTexture::SetFactory({});
        TR50::TRenderer::Destroy();
        TR50::TAssetManager::RegisterKind("xml", nullptr);
        TR50::TAssetManager::RegisterKind("png", nullptr);
        sheets.clear();
        images.clear();
        GameFixture::TearDown();
    }

    std::shared_ptr<AnimSheet> AddSheet(const std::string& name, const std::vector<std::string>& timelines,
                                        const std::string& script = "")
    {
        auto sheet = std::make_shared<AnimSheet>(TR50::str(name.c_str()), timelines, script);
        // The map and the caller share the sheet, so a test can still change it after adding it.
        // Adding the same name again replaces the map's entry.
        sheets[name] = sheet;
        AddKeptText(name);
        return sheet;
    }
    std::shared_ptr<MemTexture> AddImage(const std::string& name, int w, int h)
    {
        auto image = std::make_shared<MemTexture>(w, h, TR50::str(name.c_str()));
        images[name] = image;
        AddKeptText(name);
        return image;
    }
    void AddKeptText(const std::string& name)
    {
        // The text is held by the fixture because AddFile gets a bare character pointer. The
        // content is only a placeholder; the asset itself comes from the maps above.
        texts[name] = std::make_unique<std::string>("-");
        AddFile(name, texts[name]->c_str());
    }
    TR50::tGirl* MakeActor()
    {
        // The fixture owns the actor, and the returned pointer is good until TearDown clears the
        // list. Growing the vector moves only the unique_ptrs, so earlier pointers stay valid.
        actors.push_back(std::make_unique<TR50::tGirl>());
        return actors.back().get();
    }
    // The name of the key-framed animation the actor's sprite plays, empty
    // when none.
    static std::string Playing(TR50::tGirl* actor)
    {
        const auto& sprite = actor->GetAnimatedSprite();
        // An actor may have no sprite yet, or a sprite with no running instance; both give an
        // empty name.
        if (!sprite || !sprite->GetHolder().instance) return "";
        return sprite->GetHolder().instance->GetAnimation()->GetName().c_str();
    }
    // Only the engine time moves here; actors are not updated by this call.
    void AdvanceMs(int ms) { FakeGameTime() += ms; }

    std::map<std::string, std::shared_ptr<AnimSheet>> sheets;
    std::map<std::string, std::shared_ptr<MemTexture>> images;
    std::map<std::string, std::unique_ptr<std::string>> texts;
    std::vector<std::pair<int, int>> made;
    std::vector<int> madeKinds;
    std::vector<std::unique_ptr<TR50::tGirl>> actors;
};

}  // namespace TR50Test
