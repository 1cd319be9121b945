// The texture base's quad geometry and sprite draw, and the texture
// tracker's thrash accounting.
#include <gtest/gtest.h>

#include "core/base/settings.h"
#include "core/render/texturetracker.h"
#include "render/render_fixture.h"

namespace TR50 {
namespace {

using TR50Test::TestTexture;

// A texture that only counts its draws.
class CountingTexture : public TestTexture {
public:
    using TestTexture::TestTexture;
    // DrawSprite ends in this virtual call, so overriding it catches the finished spec. The spec
    // is copied, because the tests read it after DrawSprite has returned.
    void Draw(const TDrawSpec& spec) override {
        ++draws;
        last = spec;
    }
    int draws = 0;
    TDrawSpec last;
};

struct QuadCase {
    const char* name;
    int32_t flags;
    TRect source;
    TVec2 offset;
    TVec2 translation;
    bool noFlipCenter;
    // Corners go round the image as top left, top right, bottom right, bottom left. The order
    // belongs to the image, not the screen: mirrored horizontally, corner 0 moves from (-4, -2) to
    // (4, -2).
    TVec2 corners[4];
};

TEST(TextureBuildQuad, CornersFollowFlagsOffsetAndRotation) {
    auto device = CreateNullGpuDevice(4, 4);
    TestTexture t(*device, 8, 4, false);
    // For the 8 by 4 texture the centred quad reaches 4 and 2 either side of the origin. With
    // image point (10, 5) on translation (100, 50), the top left lands at (90, 45). The turned
    // source is 40 by 10 in the texture but 10 by 40 on screen, so its corners lie 5 and 20 from
    // the centre.
    const QuadCase cases[] = {
        {"centred", 0, {}, {}, {}, false, {{-4, -2}, {4, -2}, {4, 2}, {-4, 2}}},
        {"mirrored about the centre", kDrawFlipHorizontal, {}, {}, {}, false, {{4, -2}, {-4, -2}, {-4, 2}, {4, 2}}},
        {"offset origin", kDrawUseOffset, {}, {0, 0}, {}, false, {{0, 0}, {8, 0}, {8, 4}, {0, 4}}},
        {"offset mirrored about the origin", kDrawUseOffset | kDrawFlipHorizontal, {}, {0, 0}, {}, false,
         {{0, 0}, {-8, 0}, {-8, 4}, {0, 4}}},
        {"offset mirrored in its box", kDrawUseOffset | kDrawFlipHorizontal | kDrawFlipInBox, {}, {0, 0}, {}, false,
         {{8, 0}, {0, 0}, {0, 4}, {8, 4}}},
        {"switch mirrors in the box", kDrawUseOffset | kDrawFlipVertical, {}, {0, 0}, {}, true,
         {{0, 4}, {8, 4}, {8, 0}, {0, 0}}},
        {"image point on the translation", kDrawUseOffset, {}, {10, 5}, {100, 50}, false,
         {{90, 45}, {98, 45}, {98, 49}, {90, 49}}},
        {"rotated source", kDrawUseSourceRect | kDrawSourceRotated, {10, 20, 50, 30}, {}, {}, false,
         {{5, -20}, {5, 20}, {-5, 20}, {-5, -20}}},
    };
    for (const QuadCase& c : cases) {
        TDrawSpec spec;
        spec.flags = c.flags;
        spec.sourceRect = c.source;
        spec.offset = c.offset;
        spec.matrix.SetTranslation(c.translation);
        // The switch is static and outlives a case, so each row sets it, false included, and the
        // call after the loop puts it back for later tests. The checks in between are EXPECTs, so
        // a mismatch does not skip that reset.
        TTexture::SetNoFlipCenter(c.noFlipCenter);
        TVec2 corners[4], uv[2];
        t.BuildQuad(spec, corners, uv);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(corners[i].x, c.corners[i].x) << c.name << " corner " << i;
            EXPECT_FLOAT_EQ(corners[i].y, c.corners[i].y) << c.name << " corner " << i;
        }
    }
    TTexture::SetNoFlipCenter(false);

    TDrawSpec spec;
    spec.flags = kDrawUseSourceRect | kDrawSourceRotated;
    // Texture coordinates are shares of the 8 by 4 size: 2/8 and 1/4 give 0.25, 6/8 and 3/4 give
    // 0.75.
    spec.sourceRect = TRect(2, 1, 6, 3);
    TVec2 corners[4], uv[2];
    t.BuildQuad(spec, corners, uv);
    EXPECT_FLOAT_EQ(uv[0].x, 0.25f);
    EXPECT_FLOAT_EQ(uv[0].y, 0.25f);
    EXPECT_FLOAT_EQ(uv[1].x, 0.75f);
    EXPECT_FLOAT_EQ(uv[1].y, 0.75f);
    EXPECT_EQ(TTexture::GetMaxTextureSize(), 2048);
}

class TextureSpriteTest : public TR50Test::RendererNullFixture {};

// A front end that is in 2-D or not, as told.
class FakeFront : public TRendererFront {
public:
    bool in2d = false;
    bool FrontBeginDraw() override { return true; }
    void FrontEndDraw() override {}
    bool FrontBegin2d() override { return true; }
    void FrontEnd2d() override {}
    bool FrontBegin3d() override { return true; }
    void FrontEnd3d() override {}
    bool FrontIsIn2d() const override { return in2d; }
    bool FrontIsIn3d() const override { return false; }
    bool FrontIsDrawing() const override { return true; }
    void FrontPushViewport(const TRect&) override {}
    void FrontPopViewport() override {}
    void FrontSetViewport(const TRect&) override {}
    void FrontSetMatrix(int, const TMat4&) override {}
    TTexturePtr FrontGetCaptureTexture() const override { return nullptr; }
    void FrontClearCapture() override {}
    void FrontForgetDeviceStates() override {}
};

TEST_F(TextureSpriteTest, DrawSpriteDrawsOnlyInside2d) {
    FakeFront front;
    impl->SetFront(&front);
    CountingTexture t(*device, 4, 4, false);
    t.DrawSprite(10, 20, 0.5f, 2.0f, 0.0f, 0);
    EXPECT_EQ(t.draws, 0);
    front.in2d = true;
    t.DrawSprite(10, 20, 0.5f, 2.0f, 0.0f, kDrawFlipHorizontal);
    ASSERT_EQ(t.draws, 1);
    EXPECT_EQ(t.last.matrix.GetTranslation().x, 10.0f);
    EXPECT_EQ(t.last.matrix.m[0][0], 2.0f);
    EXPECT_EQ(t.last.alpha, 0.5f);
    EXPECT_EQ(t.last.flags, kDrawFlipHorizontal);
    EXPECT_EQ(t.last.blendMode, -1);
    // The setting acts on the next draw of the same texture: the blend mode in its spec goes from
    // -1 to 0.
    TSettings::Set("fixdrawsprite", "1");
    t.DrawSprite(0, 0, 1, 1, 0, 0);
    EXPECT_EQ(t.last.blendMode, 0);
    TSettings::Set("fixdrawsprite", "0");
    // The front is local to this test while impl belongs to the fixture, so the pointer is taken
    // back before the front goes.
    impl->SetFront(nullptr);
}

TEST(TextureTracker, CountsThrashOncePerResidentTexture) {
    auto device = CreateNullGpuDevice(4, 4);
    auto big = std::make_shared<TestTexture>(*device, 512, 512, false);
    TTextureTracker& tracker = TTextureTracker::Instance();

    TSettings::Set("virtualvram", "4194304");
    tracker.BeginFrame();
    tracker.NoteTextureUse(big);
    tracker.NoteTextureUse(big);
    // 512 x 512 x 4 bytes is 1048576. The capacity of 4194304 holds that, so the first use counts
    // and the second finds the texture resident.
    EXPECT_EQ(tracker.GetThrash(), 1048576);
    tracker.BeginFrame();
    tracker.NoteTextureUse(big);
    // BeginFrame starts the count at zero but keeps the list, so a texture carried over from the
    // frame before adds nothing.
    EXPECT_EQ(tracker.GetThrash(), 0);

    // Changing the capacity empties the list at the next frame.
    TSettings::Set("virtualvram", "4194305");
    tracker.BeginFrame();
    EXPECT_EQ(tracker.GetBytesHeld(), 0);

    // With no capacity nothing stays: every use counts.
    TSettings::Set("virtualvram", "0");
    tracker.BeginFrame();
    tracker.NoteTextureUse(big);
    tracker.NoteTextureUse(big);
    EXPECT_EQ(tracker.GetThrash(), 2 * 1048576);
    // The tracker is one shared instance; clearing it keeps this texture out of later tests.
    tracker.Clear();
    TSettings::Set("virtualvram", "");
}

// A proxy of an atlas: no device texture of its own.
class ProxyTexture : public TestTexture {
public:
    // At 1 by 1 the proxy itself would count as 4 bytes, far from its atlas's 16384, so the test
    // below can tell which of them was charged.
    ProxyTexture(TGpuDevice& d, TTexturePtr source) : TestTexture(d, 1, 1, false), m_source(std::move(source)) {}
    std::shared_ptr<TGpuTexture> GetDeviceTexture() const override { return nullptr; }
    TTexturePtr GetProxySource() const override { return m_source; }

private:
    TTexturePtr m_source;
};

TEST(TextureTracker, TwoProxiesOfOneAtlasCountTheAtlasOnce) {
    auto device = CreateNullGpuDevice(4, 4);
    auto atlas = std::make_shared<TestTexture>(*device, 64, 64, false);
    auto a = std::make_shared<ProxyTexture>(*device, atlas);
    auto b = std::make_shared<ProxyTexture>(*device, atlas);
    TTextureTracker& tracker = TTextureTracker::Instance();
    TSettings::Set("virtualvram", "1000000");
    tracker.BeginFrame();
    tracker.NoteTextureUse(a);
    tracker.NoteTextureUse(b);
    // The first proxy brings in its atlas, well within the capacity; the second leads to the same
    // atlas, already resident, and adds nothing.
    EXPECT_EQ(tracker.GetThrash(), 64 * 64 * 4);
    tracker.Clear();
    TSettings::Set("virtualvram", "");
}

}  // namespace
}  // namespace TR50
