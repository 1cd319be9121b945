// The custom cursor through a recording host standing for the platform:
// how each source image is prepared (halved, copied with binary alpha, kept,
// placed in a 32 x 32 corner) and whether it becomes a hardware cursor, a
// failed lock, a device reset re-sending the cursor, the pointer leaving the
// window, and the named cursors with the system fallback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/render/renderer.h"
#include "core/render/sprite.h"
#include "core/render/texture.h"
#include "framework/memtexture.h"
#include "framework/script_fixture.h"
#include "game/framework/customcursor.h"
#include "game/framework/sceneimagering.h"

using namespace TR50;
using namespace TR50Test;

namespace {

struct CursorCall {
    TTexture* texture;
    int hotX, hotY;
};

class RecordingHost : public TCursorHost {
public:
    void SetCursor(std::shared_ptr<TTexture> texture, int hotX, int hotY) override
    {
        cursors.push_back({texture.get(), hotX, hotY});
    }
    void ShowCursor(bool visible) override { shows.push_back(visible); }
    void AddResetTask(TTask* task) override { resetTasks.Add(task); }

    std::vector<CursorCall> cursors;
    std::vector<bool> shows;
    TTaskList resetTasks;
};

class CustomCursorTest : public ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        screen->SetSize(1024, 768);
        SetCursorHost(&host);
        // The renderer installs its own texture kinds when it is first
        // made; make it first so that blank textures are the test's.
        TRenderer::Instance();
        TTextureFactory factory;
        factory.createBlank = [this](int w, int h, bool alpha, int) -> TTexturePtr {
            auto t = std::make_shared<MemTexture>(w, h, "blank", alpha);
            made.push_back(t.get());
            return t;
        };
        TTexture::SetFactory(factory);
        tCursorRegistry::Instance().Clear();
        tCursorRegistry::Instance().SetCurrent("");
        SetCustomCursorsEnabled(false);
    }
    void TearDown() override
    {
        tCursorRegistry::Instance().Clear();
        tCursorRegistry::Instance().SetCurrent("");
        SetCustomCursorsEnabled(false);
        manager->DestroyAll();
        TTexture::SetFactory({});
        TRenderer::Destroy();
        SetCursorHost(nullptr);
        ScriptFixture::TearDown();
    }
    // A w x h source filled with one pixel value.
    static std::shared_ptr<MemTexture> Source(int w, int h, uint32_t fill)
    {
        auto t = std::make_shared<MemTexture>(w, h, "source");
        std::fill(t->pixels.begin(), t->pixels.end(), fill);
        return t;
    }
    MemTexture* Image(TCustomCursor* cursor) { return static_cast<MemTexture*>(cursor->GetImage().get()); }

    RecordingHost host;
    std::vector<MemTexture*> made;
};

TEST_F(CustomCursorTest, SourcesArePreparedAndHandedOverAsTheyAllow)
{
    struct Case {
        const char* what;
        bool custom;
        int w, h;
        uint32_t fill;
        int opaqueX;  // one opaque pixel placed here in an otherwise clear row 0 (-1: none)
        int imageSize;
        bool hardware;
        uint32_t topLeft, bottomRight;  // image pixels (0, 0) and (size-1, size-1)
    };
    const Case cases[] = {
        {"48 off: halved", false, 48, 48, 0x80102030u, -1, 32, true, 0xFF102030u, 0u},
        {"100 off: binary alpha, drawn", false, 100, 100, 0x01102030u, -1, 100, false, 0xFF102030u, 0xFF102030u},
        {"20 off: in the corner", false, 20, 20, 0x40102030u, -1, 32, true, 0xFF102030u, 0u},
        {"32 on, soft: drawn", true, 32, 32, 0x80102030u, -1, 32, false, 0x80102030u, 0x80102030u},
        {"32 on, hard: hardware", true, 32, 32, 0xFF102030u, -1, 32, true, 0xFF102030u, 0xFF102030u},
        {"48 on: kept whole", true, 48, 48, 0xFF102030u, -1, 48, false, 0xFF102030u, 0xFF102030u},
        {"40 off, column 32: fits, dropped", false, 40, 40, 0u, 32, 32, true, 0u, 0u},
        {"40 off, column 33: halved", false, 40, 40, 0u, 33, 32, true, 0u, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetCustomCursorsEnabled(c.custom);
        TCustomCursor* cursor = GetCustomCursor();
        EXPECT_NE(cursor, nullptr);
        if (!cursor)
            continue;
        auto source = Source(c.w, c.h, c.fill);
        if (c.opaqueX >= 0) source->At(c.opaqueX, 0) = 0xFFFFFFFFu;
        size_t calls = host.cursors.size();
        cursor->SetCursorTexture(source, TPoint(10, 6));
        MemTexture* image = Image(cursor);
        EXPECT_NE(image, nullptr) << c.what;
        if (!image)
            continue;
        EXPECT_EQ(image->width, c.imageSize) << c.what;
        EXPECT_EQ(image->height, c.imageSize) << c.what;
        EXPECT_EQ(cursor->IsHardware(), c.hardware) << c.what;
        EXPECT_EQ(host.cursors.size(), calls + (c.hardware ? 1 : 0)) << c.what;
        EXPECT_EQ(image->At(0, 0), c.topLeft) << c.what;
        EXPECT_EQ(image->At(c.imageSize - 1, c.imageSize - 1), c.bottomRight) << c.what;
        EXPECT_EQ(source->locks, source->unlocks) << c.what;
        EXPECT_EQ(cursor->GetSprite()->GetTexture().get(), image) << c.what;
        EXPECT_EQ(cursor->GetSprite()->GetDrawSpec().offset.x, 10.0f) << c.what;
        EXPECT_EQ(cursor->GetSprite()->GetDrawSpec().flags, 8) << c.what;
        if (c.hardware) {
            const CursorCall& call = host.cursors.back();
            EXPECT_EQ(call.texture, image) << c.what;
            bool halved = !c.custom && c.w > 32 && c.w <= 64 && c.imageSize == 32 &&
                          !(c.opaqueX >= 0 && c.opaqueX <= 32);
            EXPECT_EQ(call.hotX, halved ? 5 : 10) << c.what;
            EXPECT_EQ(call.hotY, halved ? 3 : 6) << c.what;
        }
    }
}

TEST_F(CustomCursorTest, HalvingAveragesTheVisiblePixelsAndSumsAlpha)
{
    TCustomCursor* cursor = GetCustomCursor();
    auto source = Source(35, 34, 0u);
    source->At(0, 0) = 0xFFFF0000u;  // opaque red
    source->At(0, 1) = 0x640000FFu;  // alpha 100, blue
    source->At(2, 0) = 0x64FFFFFFu;  // alpha 100 alone: below 128
    source->At(34, 33) = 0xFF00FF00u;  // the last column and row: their own neighbours
    cursor->SetCursorTexture(source, TPoint(7, 7));
    MemTexture* image = Image(cursor);
    ASSERT_EQ(image->width, 32);
    EXPECT_EQ(image->At(0, 0), 0xFF7F007Fu);
    EXPECT_EQ(image->At(1, 0), 0x00FFFFFFu);
    EXPECT_EQ(image->At(17, 16), 0xFF00FF00u);
    EXPECT_EQ(image->At(18, 16), 0u);  // beyond the source
    ASSERT_FALSE(host.cursors.empty());
    EXPECT_EQ(host.cursors.back().hotX, 3);
}

TEST_F(CustomCursorTest, AFailedLockKeepsTheOldCursorAndAResetSendsItAgain)
{
    TCustomCursor* cursor = GetCustomCursor();
    ASSERT_EQ(host.resetTasks.GetCount(), 1u);
    EXPECT_EQ(host.shows, std::vector<bool>{false});
    cursor->SetCursorTexture(Source(48, 48, 0xFF000000u), TPoint(10, 6));
    MemTexture* image = Image(cursor);
    ASSERT_EQ(host.cursors.size(), 1u);

    auto locked = Source(100, 100, 0xFF000000u);
    locked->lockFails = true;
    cursor->SetCursorTexture(locked, TPoint(1, 1));
    EXPECT_TRUE(logCapture.Contains("Texturelock failed for TCustomCursor"));
    EXPECT_EQ(Image(cursor), image);
    EXPECT_TRUE(cursor->IsHardware());
    EXPECT_EQ(host.cursors.size(), 1u);

    // A device reset rebuilds from the stored source.
    cursor->SetCursorTexture(Source(48, 48, 0xFF000000u), TPoint(10, 6));
    size_t calls = host.cursors.size();
    host.resetTasks.RunTasks(0);
    ASSERT_EQ(host.cursors.size(), calls + 1);
    EXPECT_EQ(host.cursors.back().texture, Image(cursor));
    EXPECT_EQ(host.cursors.back().hotX, 5);
    EXPECT_EQ(host.resetTasks.GetCount(), 1u);  // it stays for later resets

    // Without the cursor window the listener does nothing.
    manager->DestroyAll();
    host.resetTasks.RunTasks(0);
    EXPECT_EQ(host.cursors.size(), calls + 1);
}

TEST_F(CustomCursorTest, ThePointerIsDrawnWhileOverTheWindowOnly)
{
    TCustomCursor* cursor = GetCustomCursor();
    EXPECT_EQ(cursor->GetWidth(), 1024);
    auto source = Source(100, 100, 0xFF000000u);
    cursor->SetCursorTexture(source, TPoint(0, 0));
    ASSERT_FALSE(cursor->IsHardware());
    MemTexture* image = Image(cursor);

    cursor->Draw();
    EXPECT_EQ(image->draws, 0);  // gone until the first move
    TPoint at(40, 50);
    EXPECT_FALSE(cursor->OnMouseMove(&at));
    cursor->Draw();
    EXPECT_EQ(image->draws, 1);
    EXPECT_EQ(cursor->GetSprite()->GetDrawSpec().matrix.GetTranslation().x, 40.0f);
    EXPECT_EQ(host.shows.back(), false);
    EXPECT_FALSE(cursor->OnMouseLeave());
    cursor->Draw();
    EXPECT_EQ(image->draws, 1);
    EXPECT_TRUE(cursor->IsGone());

    // A hardware cursor is shown by the platform, not drawn.
    cursor->SetCursorTexture(Source(32, 32, 0xFF000000u), TPoint(0, 0));
    cursor->OnMouseMove(&at);
    cursor->Draw();
    EXPECT_EQ(host.shows.back(), true);
    EXPECT_EQ(Image(cursor)->draws, 0);
}

class NamedCursorTest : public CustomCursorTest {
protected:
    void SetUp() override
    {
        CustomCursorTest::SetUp();
        assets = std::make_unique<TAssetManager>();
        TAssetManager::RegisterKind("png", [this](const str& name) -> TAssetPtr {
            ++loads;
            auto t = std::make_shared<MemTexture>(32, 32, name);
            std::fill(t->pixels.begin(), t->pixels.end(), 0xFF000000u);
            return t;
        });
        AddFile("cursor/arrow.png", "-");
        AddFile("cursor/hand.png", "-");
        ClearSceneImageRing();
    }
    void TearDown() override
    {
        tCursorRegistry::Instance().Clear();
        ClearSceneImageRing();
        TAssetManager::RegisterKind("png", nullptr);
        assets.reset();
        CustomCursorTest::TearDown();
    }
    std::unique_ptr<TAssetManager> assets;
    int loads = 0;
};

TEST_F(NamedCursorTest, SystemPointersFollowTheOptionAndRepeatedNamesDoNothing)
{
    tCursorRegistry& registry = tCursorRegistry::Instance();
    registry.AddCursor("arrow", "cursor/arrow", TVec2(2.7f, 3.9f), true);
    registry.AddCursor("hand", "cursor/hand", TVec2(1, 1), false);
    registry.AddCursor("lost", "cursor/none", TVec2(0, 0), false);
    EXPECT_TRUE(registry.HasCursor("hand"));
    EXPECT_FALSE(registry.HasCursor("Hand"));

    SetNamedCursor("arrow");
    ASSERT_EQ(host.cursors.size(), 1u);
    EXPECT_EQ(host.cursors.back().texture, nullptr);  // the system arrow
    EXPECT_EQ(loads, 0);

    SetCustomCursorsEnabled(true);  // re-applied at once: the image
    ASSERT_EQ(host.cursors.size(), 2u);
    EXPECT_NE(host.cursors.back().texture, nullptr);
    EXPECT_EQ(host.cursors.back().hotX, 2);
    EXPECT_EQ(host.cursors.back().hotY, 3);
    SetCustomCursorsEnabled(true);  // no change, no call
    EXPECT_EQ(host.cursors.size(), 2u);
    SetCustomCursorsEnabled(false);
    ASSERT_EQ(host.cursors.size(), 3u);
    EXPECT_EQ(host.cursors.back().texture, nullptr);

    // The current name again does nothing, even with a new spec.
    registry.AddCursor("arrow", "cursor/hand", TVec2(0, 0), false);
    SetNamedCursor("arrow");
    EXPECT_EQ(host.cursors.size(), 3u);

    // An unknown name and a missing image leave the pointer as it was.
    SetNamedCursor("nothing");
    EXPECT_EQ(registry.GetCurrent(), "nothing");
    SetNamedCursor("lost");
    EXPECT_EQ(host.cursors.size(), 3u);

    // A spec keeps its texture: the hand is looked up once.
    SetNamedCursor("hand");
    SetNamedCursor("nothing");
    SetNamedCursor("hand");
    EXPECT_EQ(host.cursors.size(), 5u);
    EXPECT_EQ(loads, 1 + 1);  // arrow's image once, hand's once
}

}  // namespace
