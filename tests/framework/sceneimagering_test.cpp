// The scene image ring over a counting image kind: images shared between
// scenes in a row, released after the third scene change and loaded again
// later, image sets under their bare names, and frames found by name.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "core/asset/assetmanager.h"
#include "core/asset/assetmap.h"
#include "framework/memtexture.h"
#include "framework/script_fixture.h"
#include "game/framework/sceneimagering.h"

using namespace TR50;
using namespace TR50Test;

namespace {

class SceneImageRingTest : public ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        ASSERT_EQ(TAssetManager::Instance(), nullptr);
        assets = std::make_unique<TAssetManager>();
        TAssetManager::RegisterKind("png", [this](const str& name) -> TAssetPtr {
            ++loads[name.c_str()];
            return std::make_shared<MemTexture>(4, 4, name);
        });
        TAssetManager::RegisterKind("xml", [this](const str& name) -> TAssetPtr {
            ++loads[name.c_str()];
            return std::make_shared<NamedFrames>(name, std::vector<std::string>{"walk01", "walk01.png", "x.jpg"});
        });
        for (const char* file : {"gfx/a.png", "gfx/b.png", "gfx/c.png", "rooms/hall.xml"}) AddFile(file, "-");
        ClearSceneImageRing();
    }
    void TearDown() override
    {
        ClearSceneImageRing();
        TAssetManager::RegisterKind("png", nullptr);
        TAssetManager::RegisterKind("xml", nullptr);
        assets.reset();
        ScriptFixture::TearDown();
    }
    int Loads(const std::string& name) { return loads.count(name) ? loads[name] : 0; }

    std::unique_ptr<TAssetManager> assets;
    std::map<std::string, int> loads;
};

TEST_F(SceneImageRingTest, ImagesAreSharedAcrossThreeScenesAndReleasedAfterTheThird)
{
    // Scene 1 uses a and b.
    std::weak_ptr<TTexture> a = GetSceneTexture("gfx/a.png", "");
    std::weak_ptr<TTexture> b = GetSceneTexture("gfx/b.png", "?simple");
    ASSERT_FALSE(a.expired());
    ASSERT_FALSE(b.expired());
    EXPECT_EQ(GetSceneTexture("gfx/a.png", "").get(), a.lock().get());  // again in the same scene

    // Scenes 2 and 3 use a only: found in an older map and shared.
    for (int scene = 2; scene <= 3; ++scene) {
        AdvanceSceneImageRing();
        EXPECT_EQ(GetSceneTexture("gfx/a.png", "").get(), a.lock().get()) << scene;
        EXPECT_TRUE(GetCurrentSceneImages().HasAsset("gfx/a.png"));
        EXPECT_FALSE(b.expired()) << scene;
    }
    EXPECT_EQ(Loads("gfx/a.png"), 1);

    // The third change empties the map of scene 1: b was only there.
    AdvanceSceneImageRing();
    EXPECT_TRUE(b.expired());
    EXPECT_FALSE(a.expired());
    EXPECT_EQ(GetCurrentSceneImages().GetCount(), 0u);

    // Scene 4 uses b again: a new load.
    std::weak_ptr<TTexture> b2 = GetSceneTexture("gfx/b.png", "");
    EXPECT_FALSE(b2.expired());
    EXPECT_EQ(Loads("gfx/b.png"), 2);
    EXPECT_EQ(Loads("gfx/a.png"), 1);

    ClearSceneImageRing();
    EXPECT_TRUE(a.expired());
    EXPECT_TRUE(b2.expired());
}

TEST_F(SceneImageRingTest, EmptyAndMissingNames)
{
    int lines = logCapture.LineCount();
    EXPECT_EQ(GetSceneTexture("", ""), nullptr);
    EXPECT_EQ(logCapture.LineCount(), lines);
    EXPECT_EQ(GetCurrentSceneImages().GetCount(), 0u);

    EXPECT_EQ(GetSceneTexture("gfx/none.png", ""), nullptr);
    EXPECT_TRUE(logCapture.Contains("Failed to find assetName gfx/none.png"));
    EXPECT_TRUE(logCapture.Contains("Texture asset not found: gfx/none.png"));
    EXPECT_EQ(GetCurrentSceneImages().GetCount(), 0u);

    // An entry of another kind in an older map is not taken for a texture.
    AdvanceSceneImageRing();
    auto set = GetSceneImageSet("rooms/hall");
    ASSERT_NE(set, nullptr);
    AdvanceSceneImageRing();
    EXPECT_EQ(GetSceneImageSet("rooms/hall").get(), set.get());
    EXPECT_EQ(Loads("rooms/hall.xml"), 1);
}

TEST_F(SceneImageRingTest, ImageSetsUseTheirBareNameAndFramesAreFoundByName)
{
    auto withXml = GetSceneImageSet("rooms/hall.xml");
    ASSERT_NE(withXml, nullptr);
    auto bare = GetSceneImageSet("rooms/hall");
    EXPECT_EQ(withXml.get(), bare.get());
    EXPECT_TRUE(GetCurrentSceneImages().HasAsset("rooms/hall"));
    EXPECT_FALSE(GetCurrentSceneImages().HasAsset("rooms/hall.xml"));
    EXPECT_EQ(Loads("rooms/hall.xml"), 1);

    struct Case {
        const char* name;
        int frame;
    };
    const Case cases[] = {
        {"walk01", 1},       // ".png" before the bare name
        {"x", 2},            // ".jpg"
        {"walk01.png", 1},   // the whole name
        {"WALK01", -1},      // case-sensitive
        {"nothing", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(FindImageFrame(bare, c.name), c.frame) << c.name;
    EXPECT_GE(static_cast<NamedFrames*>(bare.get())->ensures, 1);
    EXPECT_EQ(FindImageFrame(nullptr, "walk01"), -1);
}

}  // namespace
