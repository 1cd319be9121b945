// Choosing an actor's animation: SetAppropriateAnim for an actor facing SE
// with an emotion, flippable, whose current file has only "DoStand" and
// whose registry holds 60 names none of which the chain asks for but
// "DoStand", so every choice walks the whole chain of names (each looked up
// in the file and in the registry) before it plays the last one.
//
// AnimChoice: that choice against a plain lookup of one precomputed name in
// a hash map of the same 60 names.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/anim/animation.h"
#include "core/asset/assetmanager.h"
#include "core/file/path.h"
#include "core/render/animatedtexture.h"
#include "game/framework/animatedsprite.h"
#include "game/framework/sceneimagering.h"
#include "game/world/actorenums.h"
#include "game/world/girl.h"
#include "game/world/mesh.h"

namespace {

std::vector<std::string> RegistryNames()
{
    std::vector<std::string> names;
    for (int i = 1; i < 60; ++i) names.push_back("Other" + std::to_string(i));
    names.push_back("DoStand");
    return names;
}

class Sheet : public TR50::TAnimatedTexture {
public:
    Sheet(const TR50::str& name, const std::vector<std::string>& timelines) : TR50::TAnimatedTexture(name)
    {
        SetLoadState(kLoaded);
        Data().frameCount = 1;
        Data().frames.resize(1);
        for (const std::string& timeline : timelines) {
            auto animation = std::make_shared<TR50::TKeyFramedAnimation>(TR50::str(timeline.c_str()), 100);
            TR50::T2dKeyFrame key;
            key.type = TR50::kKeyFrameShow;
            animation->GetKeyFrames().PushBack(key);
            animation->ResolveJumpTargets();
            Data().animations[TR50::str(timeline.c_str())] = animation;
        }
    }
};

void BM_AnimChoice_Engine(benchmark::State& state)
{
    auto assets = std::make_unique<TR50::TAssetManager>();
    TR50::ClearSceneImageRing();
    const std::vector<std::string> names = RegistryNames();
    TR50::TAssetManager::RegisterKind("xml", [&names](const TR50::str& name) -> TR50::TAssetPtr {
        if (name == "anims/stand.xml") return std::make_shared<Sheet>(name, std::vector<std::string>{"DoStand"});
        if (name == "anims/names.xml") return std::make_shared<Sheet>(name, names);
        return nullptr;
    });
    static const char kDash[] = "-";
    TR50::RegisterMemoryFile("anims/stand.xml", kDash, 1);
    TR50::RegisterMemoryFile("anims/names.xml", kDash, 1);
    {
        TR50::tGirl actor;
        actor.LoadAnimFile("anims/names.xml");
        actor.SetAnimFile("anims/stand.xml");
        actor.HookSetFlags(TR50::AFLAG_X_FLIPPABLE);
        actor.FaceNow(TR50::DIR_SE);
        actor.SetEmotion("happy");
        actor.SetMotion(TR50::MOTION_STAND);
        if (actor.GetAnimRegistry().size() != 60 || !actor.GetAnimatedSprite()) state.SkipWithError("no set-up");
        for (auto _ : state) {
            actor.SetAppropriateAnim();
            benchmark::DoNotOptimize(actor.GetFlipBits());
        }
    }
    state.SetItemsProcessed(state.iterations());
    TR50::RegisterMemoryFile("anims/stand.xml", nullptr, 0);
    TR50::RegisterMemoryFile("anims/names.xml", nullptr, 0);
    TR50::TAssetManager::RegisterKind("xml", nullptr);
    TR50::ClearSceneImageRing();
}

void BM_AnimChoice_Reference(benchmark::State& state)
{
    std::unordered_map<std::string, std::string> registry;
    for (const std::string& name : RegistryNames()) registry[name] = "anims/names.xml";
    const std::string wanted = "DoStand";
    for (auto _ : state) {
        auto it = registry.find(wanted);
        benchmark::DoNotOptimize(it);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_AnimChoice_Engine);
BENCHMARK(BM_AnimChoice_Reference);
