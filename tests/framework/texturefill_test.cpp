// Texture fill and render-to-texture on the GL device (Mesa llvmpipe when
// headless): fills clipped to the texture with the lock mode that fits,
// the recolouring that keeps a target's alpha, and a clipped qzText that
// draws beyond the clip rectangle it was given.
#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include <memory>
#include <vector>

#include "core/render/effect.h"
#include "core/script/luawrappers.h"
#include "core/window/windowstyle.h"
#include "core/window/markuptext.h"
#include "game/framework/statswindow.h"
#include "game/framework/textwindows.h"
#include "game/framework/texturefill.h"
#include "core/base/strformat.h"
#include "framework/stubtexture.h"
#include "render/render_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Pixels in memory (pitch 5 pixels, wider than the texture) that remember
// the mode of each lock.
class ModeTexture : public StubTexture {
public:
    // Counted in pixels. Column 4 of a texture 4 wide is padding, so a fill that steps by the
    // width, or runs past the row's end, shows up in the pixels.
    static constexpr int kPitch = 5;
    ModeTexture(int w, int h, uint32_t fill) : StubTexture(w, h, "modes"), pixels(size_t(kPitch * h), fill) {}
    uint32_t At(int x, int y) const { return pixels[size_t(y * kPitch + x)]; }
    // The mode is noted before the failure check, so a refused lock is recorded as well; in that
    // case p and pitch stay untouched.
    bool Lock(uint32_t*& p, int& pitch, int mode) override
    {
        modes.push_back(mode);
        if (lockFails) return false;
        p = pixels.data();
        pitch = kPitch;
        return true;
    }

    std::vector<uint32_t> pixels;
    std::vector<int> modes;
    bool lockFails = false;
};

TEST(FillTextureRectTest, FillsTheClippedRectangleWithTheLockModeThatFits)
{
    const uint32_t old = 0x11223344u;
    const TColor color(1.0f, 0.0f, 0.0f, 0.5f);
    // The expected value goes through the engine's own conversion, so the test does not depend on
    // how an alpha of 0.5 is rounded. The fill must store exactly this value, with no blending
    // over the old pixel.
    const uint32_t red = TColor32::FromColor(color).GetValue();
    // Write-only is expected just where the clipped rectangle covers the whole texture; a partial
    // fill needs read-write because the pixels around it must survive. For example (-1, 2, 2, 9)
    // on the 4 by 3 texture clips to (0, 2, 2, 3), two pixels of the last row.
    const struct {
        TRect rect;
        int mode;
        TRect filled;  // the pixels that change
    } cases[] = {
        {TRect(0, 0, 4, 3), kLockWriteOnly, TRect(0, 0, 4, 3)},
        {TRect(-5, -5, 50, 50), kLockWriteOnly, TRect(0, 0, 4, 3)},
        {TRect(1, 1, 3, 2), kLockReadWrite, TRect(1, 1, 3, 2)},
        {TRect(-1, 2, 2, 9), kLockReadWrite, TRect(0, 2, 2, 3)},
        {TRect(4, 0, 8, 3), kLockReadWrite, TRect()},
        {TRect(-9, -9, 0, 0), kLockReadWrite, TRect()},
        {TRect(3, 2, 1, 1), kLockReadWrite, TRect()},  // upside down
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom);
        auto texture = std::make_shared<ModeTexture>(4, 3, old);
        FillTextureRect(c.rect, color, texture);
        // Comparing the whole list also demands exactly one lock, even for a rectangle that ends
        // up empty.
        EXPECT_EQ(texture->modes, std::vector<int>{c.mode}) << c.rect.left << "," << c.rect.top;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < ModeTexture::kPitch; ++x) {  // the padding column too
                const bool inside = x >= c.filled.left && x < c.filled.right && y >= c.filled.top && y < c.filled.bottom;
                EXPECT_EQ(texture->At(x, y), inside ? red : old) << x << "," << y << " of " << c.rect.left << ","
                                                                 << c.rect.top << "," << c.rect.right << ","
                                                                 << c.rect.bottom;
            }
    }
    // After a refused lock there is no pixel pointer to write through, so the fill has to leave
    // everything as it was.
    auto refusing = std::make_shared<ModeTexture>(2, 2, old);
    refusing->lockFails = true;
    FillTextureRect(TRect(0, 0, 2, 2), color, refusing);
    for (uint32_t p : refusing->pixels) EXPECT_EQ(p, old);
}

// The renderer front end over the GL device; blank textures are made on it.
class RenderToTextureTest : public GpuDeviceFixture {
protected:
    void SetUp() override
    {
        GpuDeviceFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function only; without this check
        // the code below would go on to use the device regardless.
        if (HasFatalFailure()) return;
        renderer = StartRendererOn(device.get(), int(kBackWidth), int(kBackHeight));
        TTextureFactory factory;
        // Kind 1 asks for a render target. A texture that got no device texture is reported as
        // null, not handed out half made.
        factory.createBlank = [this](int w, int h, bool, int kind) -> TTexturePtr {
            auto t = MakeTexture(w, h, kind == 1, 0);
            return t->GetDeviceTexture() ? t : nullptr;
        };
        TTexture::SetFactory(factory);
    }
    void TearDown() override
    {
        // The factory's lambda holds this fixture's pointer, so it goes first. The renderer is
        // destroyed before the current device is unset and the base fixture is torn down.
        TTexture::SetFactory({});
        TRenderer::Destroy();
        SetCurrentGpuDevice(nullptr);
        GpuDeviceFixture::TearDown();
    }
    std::shared_ptr<TestTexture> MakeTexture(int w, int h, bool target, uint32_t fill)
    {
        return std::make_shared<TestTexture>(*device, w, h, target, fill);
    }

    // A white render target whose left half is opaque and right half a
    // quarter opaque.
    std::shared_ptr<TestTexture> HalfOpaqueTarget()
    {
        // The first clear gives all 16 pixels alpha 0x40. Narrowing the viewport to columns 0 and
        // 1 limits the second clear to the left half, which becomes opaque.
        auto target = MakeTexture(4, 4, true, 0);
        EXPECT_TRUE(renderer->BeginRenderTarget(target));
        renderer->Impl().ClearTarget(0x40FFFFFFu);
        device->SetViewport(TGpuViewport{0, 0, 2, 4, 0, 1});
        device->Clear(kClearTarget, 0xFFFFFFFFu, 1.0f, 0);
        renderer->EndRenderTarget();
        return target;
    }
    // Reads the top level row by row, so in a 4 by 4 target pixel (x, y) is at index y * 4 + x.
    std::vector<uint32_t> Pixels(const std::shared_ptr<TestTexture>& t)
    {
        std::shared_ptr<TGpuSurface> s;
        t->GetDeviceTexture()->GetSurfaceLevel(0, s);
        return Read(s);
    }
    std::vector<uint32_t> BackBuffer()
    {
        std::shared_ptr<TGpuSurface> back;
        device->GetBackBuffer(back);
        return Read(back);
    }
    TRenderer* renderer = nullptr;
};


TEST_F(RenderToTextureTest, MaskingRecoloursTheTargetAndKeepsItsAlpha)
{
    auto target = HalfOpaqueTarget();
    const std::vector<uint32_t> before = Pixels(target);
    // Pixels 0 and 3 are the two ends of the top row, one from each half; if the halves did not
    // differ, the alpha check below would prove little.
    ASSERT_TRUE(Near(before[0], 0xFFFFFFFFu, 2)) << std::hex << before[0] << " " << before[3];
    ASSERT_TRUE(Near(before[3], 0x40FFFFFFu, 2));

    RenderTextureMask(target, TColor(0.0f, 0.5f, 1.0f, 1.0f));
    const std::vector<uint32_t> after = Pixels(target);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint32_t p = after[size_t(y * 4 + x)];
            // The mask colour 0, 0.5, 1 becomes 0x0080FF, with a tolerance of 2 per channel for
            // rounding.
            EXPECT_TRUE(Near(p & 0x00FFFFFFu, 0x0080FFu, 2)) << std::hex << p << " at " << x << "," << y;
            // Alpha is compared exactly with the value read before the pass, so neither half may
            // drift, although the mask colour itself is fully opaque.
            EXPECT_EQ(p >> 24, before[size_t(y * 4 + x)] >> 24) << x << "," << y;
        }
    // The effect's alpha writes are as they were after the pass.
    EXPECT_TRUE(renderer->Get2dEffect()->GetAlphaWrite());
    EXPECT_FALSE(renderer->IsDrawing());

    // Without a target nothing happens, and nothing is left open.
    RenderTextureMask(nullptr, TColor(1, 0, 0, 1));
    EXPECT_FALSE(renderer->IsDrawing());
}

TEST_F(RenderToTextureTest, TheDrawStateHelpersReachTheDefaultEffect)
{
    auto effect = renderer->Get2dEffect();
    SetDrawBlendMode(5);
    // Blend mode 5 also switches the effect's alpha writes off, and mode 0 switches them on again;
    // code that sets a mode changes both.
    EXPECT_EQ(effect->GetBlendMode(), 5);
    EXPECT_FALSE(effect->GetAlphaWrite());
    SetDrawBlendMode(0);
    EXPECT_TRUE(effect->GetAlphaWrite());
    auto texture = MakeTexture(2, 2, false, 0xFF00FF00u);
    SetDrawTexture(texture);
    EXPECT_EQ(effect->GetTexture(), texture);
    SetDrawTexture(nullptr);
    EXPECT_EQ(effect->GetTexture(), nullptr);

    // A quad of the source's size showing the whole drawn texture.
    ASSERT_TRUE(renderer->BeginDraw());
    renderer->FillRect(TRect(0, 0, int(kBackWidth), int(kBackHeight)), TColor(1, 1, 1, 1));
    ASSERT_TRUE(renderer->Begin2d());
    // The first texture supplies only the size, 3 by 2, and the second the pixels. The drawn one
    // is plain green, so stretching it from 2 by 2 cannot change its colour.
    DrawTextureQuad(MakeTexture(3, 2, false, 0), texture);
    renderer->End2d();
    renderer->EndDraw();
    const std::vector<uint32_t> pixels = BackBuffer();
    for (uint32_t y = 0; y < kBackHeight; ++y)
        for (uint32_t x = 0; x < kBackWidth; ++x) {
            const bool covered = x < 3 && y < 2;
            EXPECT_TRUE(Near(pixels[y * kBackWidth + x] & 0x00FFFFFFu, covered ? 0x00FF00u : 0xFFFFFFu, 2))
                << x << "," << y;
        }
}

TEST_F(RenderToTextureTest, AClippedTextDrawsBeyondTheClipItWasGiven)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // Ink, as a count of dark pixels right of the clip, for each setting.
    auto inkRightOfClip = [&](bool clipped) {
        // The text is black on a white background, so a low blue byte is enough to recognise ink.
        const std::string code = std::string("return {w=60, h=40, label='MMM', font={'__DEFAULT', 16, {0, 0, 0, 1}}, "
                                             "clipped=") + (clipped ? "true" : "false") + "}";
        EXPECT_EQ(luaL_dostring(L, code.c_str()), 0);
        TLuaTable table(L);
        TWindowStyle style(&table);
        qzText text;
        text.Init(&style);
        EXPECT_EQ(text.IsClipped(), clipped);

        EXPECT_TRUE(renderer->BeginDraw());
        renderer->FillRect(TRect(0, 0, int(kBackWidth), int(kBackHeight)), TColor(1, 1, 1, 1));
        // Only columns 0 and 1 are inside the clip, so the wide letters are sure to reach past it.
        renderer->PushClipRect(TRect(0, 0, 2, int(kBackHeight)));
        text.Draw();
        EXPECT_EQ(renderer->GetClipRect(), TRect(0, 0, 2, int(kBackHeight))) << "the clip is put back";
        renderer->PopClipRect();
        renderer->EndDraw();
        int ink = 0;
        const std::vector<uint32_t> pixels = BackBuffer();

        // Counting starts at column 2, the first one outside the clip, and takes a pixel as ink
        // when its blue byte is below 0x80.
        for (uint32_t y = 0; y < kBackHeight; ++y)
            for (uint32_t x = 2; x < kBackWidth; ++x)
                if ((pixels[y * kBackWidth + x] & 0xFFu) < 0x80u) ++ink;
        return ink;
    };
    // The unclipped text obeys the renderer's clip and leaves nothing there, which also shows that
    // the count picks up no other dark pixels.
    EXPECT_EQ(inkRightOfClip(false), 0);
    EXPECT_GT(inkRightOfClip(true), 0);
    // The table and style are locals of the lambda, so they are gone before the state they were
    // read from is closed.
    lua_close(L);
}

TEST_F(RenderToTextureTest, TheStatisticsSitOnASeventyPercentBlackBackdrop)
{
    TStatsWindow stats;
    ASSERT_TRUE(renderer->BeginDraw());
    renderer->FillRect(TRect(0, 0, int(kBackWidth), int(kBackHeight)), TColor(1, 1, 1, 1));
    stats.Draw();
    renderer->EndDraw();
    // The backdrop covers the text's bounds (from x = 1 here) and the top
    // row holds no ink: 30 % of the white shows there, and only white left
    // of the bounds.
    TRect bounds;
    stats.GetTextGraphic()->GetTextBounds(&bounds, 1.0f);
    // The checks below rely on this edge: column 0 lies outside the backdrop and column 1 is its
    // first.
    ASSERT_EQ(bounds.left, 1);
    const std::vector<uint32_t> pixels = BackBuffer();
    EXPECT_EQ(pixels[0] & 0x00FFFFFFu, 0xFFFFFFu);
    // 30 % of 255 is 76.5, about 0x4D. The loop runs to the right edge, so the backdrop must reach
    // at least that far.
    for (uint32_t x = 1; x < kBackWidth; ++x)
        EXPECT_TRUE(Near(pixels[x] & 0x00FFFFFFu, 0x4D4D4Du, 2)) << std::hex << pixels[x] << " at " << x;
    // Draw was called without Begin2d, so any 2D section it opens must be closed again by the time
    // it returns.
    EXPECT_FALSE(renderer->IsIn2d());
}

}  // namespace
