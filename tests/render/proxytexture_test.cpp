// Proxy textures: size, used area, the no-rotate option, the draw through
// the source and the quad of a turned image.
#include <gtest/gtest.h>

#include "core/asset/assetmanager.h"
#include "core/render/proxytexture.h"
#include "render/sprites_fixture.h"

namespace TR50 {
namespace {

using TR50Test::MemTexture;

// The tests cut proxies out of a 100 by 50 in-memory page and check what each proxy reports and
// what reaches the page when it draws. SetUp makes a new TAssetManager before each test body and
// TearDown destroys it afterwards, so no manager carries over from one test to the next.
class ProxyTextureTest : public ::testing::Test {
protected:
    void SetUp() override { manager = std::make_unique<TAssetManager>(); }
    void TearDown() override { manager.reset(); }
    std::unique_ptr<TAssetManager> manager;
};

TEST_F(ProxyTextureTest, SizeUsedAreaAndNameOptions) {
    auto page = std::make_shared<MemTexture>(100, 50);
    // A proxy needs a source: with a null one, Create gives back null.
    EXPECT_EQ(TProxyTexture::Create("x", TRect(0, 0, 1, 1), nullptr, false), nullptr);
    // The option counts only after a question mark, in a comma list or after a second mark, so the
    // plain file name norotate.png does not set it. Turned cases swap the 40 by 10 area to 10 by
    // 40.
    const struct {
        const char* name;
        bool rotated;
        int width, height;
        bool noRotate;
    } cases[] = {
        {"plain", false, 40, 10, false},
        {"turned", true, 10, 40, false},
        {"walk[3]?norotate,slow", false, 40, 10, true},
        {"norotate.png", false, 40, 10, false},
        {"a?slow?norotate", true, 10, 40, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto proxy = TProxyTexture::Create(c.name, TRect(10, 20, 50, 30), page, c.rotated);
        EXPECT_NE(proxy, nullptr);
        // EXPECT_NE does not stop the test, so a null proxy must be skipped before it is used; the
        // other cases still run.
        if (!proxy)
            continue;
        EXPECT_EQ(proxy->GetWidth(), c.width) << c.name;
        EXPECT_EQ(proxy->GetHeight(), c.height) << c.name;
        EXPECT_EQ(proxy->IsNoRotate(), c.noRotate) << c.name;
        EXPECT_EQ(proxy->IsRotated(), c.rotated) << c.name;
        EXPECT_TRUE(proxy->IsLoaded());
        EXPECT_EQ(TProxyTexture::FindTexture(c.name), proxy) << c.name;
        float used[4];
        // Starts as the opposite of the expected value, so a GetSourceRect that leaves it
        // unwritten fails.
        bool rotated = !c.rotated;
        EXPECT_TRUE(proxy->GetSourceRect(used, rotated));
        EXPECT_EQ(rotated, c.rotated);
        // The area comes as left, top, width and height in fractions of the page: 10/100, 20/50,
        // 40/100 and 10/50. Turning does not change it.
        EXPECT_FLOAT_EQ(used[0], 0.1f);
        EXPECT_FLOAT_EQ(used[1], 0.4f);
        EXPECT_FLOAT_EQ(used[2], 0.4f);
        EXPECT_FLOAT_EQ(used[3], 0.2f);
        uint32_t* pixels = nullptr;
        int pitch = 0;
        // Pixels can't be locked through a proxy, even for reading.
        EXPECT_FALSE(proxy->Lock(pixels, pitch, kLockReadOnlyMode));
        EXPECT_EQ(proxy->GetProxySource(), page);
    }
    EXPECT_EQ(TProxyTexture::FindTexture("nothing"), nullptr);
}

TEST_F(ProxyTextureTest, DrawHandsTheSourceItsRectangle) {
    auto page = std::make_shared<MemTexture>(100, 50);
    // A part is moved by the proxy's corner (10, 20). When turned, its axes swap first: x 2 to 6
    // becomes 12 to 16, and y 1 to 5 becomes 21 to 25.
    const struct {
        const char* name;
        bool rotated;
        bool withSource;
        TRect asked;
        TRect drawn;
        int32_t flags;
    } cases[] = {
        {"whole", false, false, {}, {10, 20, 50, 30}, kDrawUseSourceRect},
        {"whole turned", true, false, {}, {10, 20, 50, 30}, kDrawUseSourceRect | kDrawSourceRotated},
        {"part", false, true, {1, 2, 5, 6}, {11, 22, 15, 26}, kDrawUseSourceRect},
        {"part turned", true, true, {1, 2, 5, 6}, {12, 21, 16, 25}, kDrawUseSourceRect | kDrawSourceRotated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto proxy = TProxyTexture::Create(c.name, TRect(10, 20, 50, 30), page, c.rotated);
        TDrawSpec spec;
        spec.alpha = 0.5f;
        if (c.withSource) {
            spec.flags = kDrawUseSourceRect;
            spec.sourceRect = c.asked;
        }
        // The page is shared by all cases, so earlier draws would spoil the count of one.
        page->draws.clear();
        proxy->Draw(spec);
        EXPECT_EQ(page->draws.size(), 1u) << c.name;
        if (page->draws.size() != 1u)
            continue;
        EXPECT_EQ(page->draws[0].sourceRect, c.drawn) << c.name;
        EXPECT_EQ(page->draws[0].flags, c.flags) << c.name;
        EXPECT_EQ(page->draws[0].alpha, 0.5f);
    }

    // The quad of a turned proxy is that of its upright image.
    auto proxy = TProxyTexture::Create("q", TRect(10, 20, 50, 30), page, true);
    TDrawSpec spec;
    spec.flags = kDrawUseOffset;
    TVec2 corners[4];
    proxy->BuildQuad(spec, corners, nullptr);
    // The 40 by 10 area stands upright as 10 wide and 40 high, so these opposite corners hold 10
    // as x and 40 as y.
    EXPECT_EQ(corners[0], TVec2(10, 0));
    EXPECT_EQ(corners[2], TVec2(0, 40));
}

}  // namespace
}  // namespace TR50
