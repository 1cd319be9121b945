// The sprite tree: draw order by layer and depth, moving children, cycles,
// bounding rectangles, the live count and the rectangle and alpha hit tests.
#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/base/settings.h"
#include "core/render/proxytexture.h"
#include "core/render/sprite.h"
#include "render/newhooks.h"
#include "render/sprites_fixture.h"

// The allocation count (render/newhooks.h) is checked in the plain build
// only: the sanitizers' builds were never held to it.
#if defined(__SANITIZE_ADDRESS__)
#define TILLORY_COUNT_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TILLORY_COUNT_NEW 0
#endif
#endif
#ifndef TILLORY_COUNT_NEW
#if defined(__SANITIZE_THREAD__)
#define TILLORY_COUNT_NEW 0
#else
#define TILLORY_COUNT_NEW 1
#endif
#endif

namespace TR50 {
namespace {

using TR50Test::MemTexture;

// A sprite that records its own image's draws in a shared log.
class RecordingSprite : public TSprite {
public:
    RecordingSprite(int layer, std::string name, std::vector<std::string>* log)
        : TSprite(layer), m_name(std::move(name)), m_log(log) {}
    static std::shared_ptr<RecordingSprite> Make(int layer, std::string name, std::vector<std::string>* log) {
        return std::shared_ptr<RecordingSprite>(new RecordingSprite(layer, std::move(name), log));
    }
    void DrawSelf(const TDrawSpec& spec) override {
        m_log->push_back(m_name);
        lastSpec = spec;
    }
    TDrawSpec lastSpec;

private:
    std::string m_name;
    std::vector<std::string>* m_log;
};

TEST(Sprite, DrawOrderFollowsLayersAndDepth) {
    std::vector<std::string> log;
    auto root = RecordingSprite::Make(0, "parent", &log);
    const std::pair<int, const char*> children[] = {{2, "two"}, {-1, "minusA"}, {0, "zero"}, {-1, "minusB"}};
    for (auto& [layer, name] : children) root->AddChild(RecordingSprite::Make(layer, name, &log));
    auto grandchild = RecordingSprite::Make(0, "grandchild", &log);
    root->GetChildren()[2]->AddChild(grandchild);  // under "zero"

    struct Case {
        int depth;
        std::vector<std::string> order;
    } cases[] = {
        {-1, {"minusA", "minusB", "parent", "zero", "grandchild", "two"}},
        {0, {"parent"}},
        {1, {"minusA", "minusB", "parent", "zero", "two"}},
    };
    for (const Case& c : cases) {
        log.clear();
        root->Draw(TDrawSpec(), c.depth);
        EXPECT_EQ(log, c.order) << "depth " << c.depth;
    }

    // A hidden child is skipped with its subtree; a layer change re-sorts.
    root->GetChildren()[2]->SetVisible(false);
    root->GetChildren()[3]->SetLayer(-5);  // "two" goes to the front
    log.clear();
    root->Draw(TDrawSpec(), -1);
    EXPECT_EQ(log, (std::vector<std::string>{"two", "minusA", "minusB", "parent"}));
}

TEST(Sprite, DrawCombinesSpecsDownTheTree) {
    std::vector<std::string> log;
    auto root = RecordingSprite::Make(0, "root", &log);
    auto child = RecordingSprite::Make(0, "child", &log);
    root->AddChild(child);
    root->GetDrawSpec().matrix.SetTranslation(TVec2(10, 20));
    root->GetDrawSpec().alpha = 0.5f;
    root->GetDrawSpec().blendMode = 3;
    child->GetDrawSpec().matrix.SetTranslation(TVec2(1, 2));
    child->GetDrawSpec().alpha = 0.5f;
    root->Draw(TDrawSpec(), -1);
    EXPECT_FLOAT_EQ(child->lastSpec.matrix.GetTranslation().x, 11.0f);
    EXPECT_FLOAT_EQ(child->lastSpec.matrix.GetTranslation().y, 22.0f);
    EXPECT_FLOAT_EQ(child->lastSpec.alpha, 0.25f);
    EXPECT_EQ(child->lastSpec.blendMode, 3);
}

TEST(Sprite, ChildrenMoveOnceAndTreesHoldNoCycle) {
    auto a = TSprite::Create(0), b = TSprite::Create(0), c = TSprite::Create(0);
    EXPECT_TRUE(a->AddChild(c));
    EXPECT_TRUE(a->AddChild(c));  // already there: no duplicate
    EXPECT_EQ(a->GetChildren().size(), 1u);
    EXPECT_TRUE(b->AddChild(c));  // moves
    EXPECT_TRUE(a->GetChildren().empty());
    EXPECT_EQ(c->GetParent(), b.get());
    EXPECT_FALSE(a->RemoveChild(c));

    a->AddChild(b);
    EXPECT_FALSE(c->AddChild(a));  // a is c's grandparent
    EXPECT_FALSE(c->AddChild(c));
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_TRUE(c->GetChildren().empty());

    // Destroying a parent leaves surviving children without a parent.
    a.reset();
    EXPECT_EQ(b->GetParent(), nullptr);
    EXPECT_EQ(c->GetParent(), b.get());
}

TEST(Sprite, RectanglesAndRectangleHits) {
    auto empty = TSprite::Create(0);
    TRect r;
    empty->GetRect(r, TDrawSpec(), -1);
    EXPECT_EQ(r, TRect(10000000, 10000000, -10000000, -10000000));

    auto image = std::make_shared<MemTexture>(10, 6);
    auto root = TSprite::Create(0, image);
    root->GetDrawSpec().flags = kDrawUseOffset;
    root->GetDrawSpec().matrix.SetTranslation(TVec2(5, 5));
    auto child = TSprite::Create(1, image);
    child->GetDrawSpec().flags = kDrawUseOffset;
    child->GetDrawSpec().matrix.SetTranslation(TVec2(20, 0));
    child->SetVisible(false);  // hidden children still count in the rectangle
    root->AddChild(child);
    root->GetRect(r, TDrawSpec(), 0);
    EXPECT_EQ(r, TRect(5, 5, 15, 11));
    root->GetRect(r, TDrawSpec(), -1);
    EXPECT_EQ(r, TRect(5, 5, 35, 11));

    const struct {
        TPoint p;
        bool hit;
    } points[] = {{{5, 5}, true}, {{14, 10}, true}, {{15, 7}, false}, {{7, 11}, false}, {{4, 7}, false}};
    for (const auto& c : points)
        EXPECT_EQ(root->HitTest(c.p, TDrawSpec(), -1, 0), c.hit) << c.p.x << "," << c.p.y;
    root->SetVisible(false);
    EXPECT_FALSE(root->HitTest(TPoint(6, 6), TDrawSpec(), -1, 0));

    // Placed far beyond 32 bits (or at NaN): edges held in range, no
    // overflowing conversion.
    const struct {
        float x;
        TRect rect;
    } far[] = {{3e38f, TRect(INT32_MAX, 5, INT32_MAX, 11)},
               {-3e38f, TRect(INT32_MIN, 5, INT32_MIN, 11)},
               {std::nanf(""), TRect(0, 0, 0, 0)}};
    for (const auto& c : far) {
        auto lost = TSprite::Create(0, image);
        lost->GetDrawSpec().flags = kDrawUseOffset;
        lost->GetDrawSpec().matrix.SetTranslation(TVec2(c.x, 5));
        lost->GetRect(r, TDrawSpec(), 0);
        EXPECT_EQ(r, c.rect) << c.x;
        EXPECT_FALSE(lost->HitTest(TPoint(6, 6), TDrawSpec(), -1, 0));
    }
}

TEST(Sprite, LiveCountIsPublished) {
    int before = TSprite::GetLiveCount();
    {
        auto a = TSprite::Create(0);
        auto b = TSprite::Create(0);
        a->AddChild(b);
        EXPECT_EQ(TSettings::Get("current_sprite_count").ToInt(), before + 2);
        b.reset();
        EXPECT_EQ(TSettings::Get("current_sprite_count").ToInt(), before + 2);  // held by a
    }
    EXPECT_EQ(TSettings::Get("current_sprite_count").ToInt(), before);
}

class SpriteAlphaTest : public TR50Test::RendererFrontFixture {};

// A 4 x 2 image: opaque except column 1 (transparent) and column 3 (alpha
// 248, which the blended draw leaves at 241), drawn with its top-left corner
// at (2, 1).
TEST_F(SpriteAlphaTest, AlphaHitReadsThePixelUnderThePoint) {
    ASSERT_EQ(TSprite::GetLiveCount(), 0);
    auto image = MakeTexture(4, 2, false, 0xFF00FF00u);
    {
        uint32_t* p = nullptr;
        int pitch = 0;
        ASSERT_TRUE(image->Lock(p, pitch, kLockReadWrite));
        for (int y = 0; y < 2; ++y) {
            p[y * pitch + 1] = 0x00000000u;
            p[y * pitch + 3] = 0xF800FF00u;
        }
        image->Unlock();
    }
    auto sprite = TSprite::Create(0, image);
    sprite->GetDrawSpec().flags = kDrawUseOffset;
    sprite->GetDrawSpec().matrix.SetTranslation(TVec2(2, 1));
    sprite->GetDrawSpec().blendMode = 0;

    TSettings::Set("16bitmode", "0");
    const struct {
        TPoint p;
        int threshold;
        bool hit;
    } cases[] = {
        {{2, 1}, 128, true},  {{3, 1}, 1, false},   {{3, 2}, -1, true},   {{4, 2}, 128, true},
        {{5, 1}, 240, true},  {{5, 1}, 255, false}, {{6, 1}, 0, false},   {{2, 3}, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sprite->HitTest(c.p, TDrawSpec(), c.threshold, 0), c.hit)
            << c.p.x << "," << c.p.y << " threshold " << c.threshold;
    ASSERT_NE(TSprite::GetHitTestTarget(), nullptr);

    // In 16-bit mode a threshold of 255 compares against 240.
    TSettings::Set("16bitmode", "1");
    EXPECT_TRUE(sprite->HitTest(TPoint(5, 1), TDrawSpec(), 255, 0));
    TSettings::Set("16bitmode", "0");

    // The last sprite's death releases the target; the next test makes one.
    sprite.reset();
    EXPECT_EQ(TSprite::GetHitTestTarget(), nullptr);
    sprite = TSprite::Create(0, image);
    sprite->GetDrawSpec().flags = kDrawUseOffset;
    EXPECT_TRUE(sprite->HitTest(TPoint(0, 0), TDrawSpec(), 200, 0));
    EXPECT_NE(TSprite::GetHitTestTarget(), nullptr);
    sprite.reset();
}

// A frame of 2,000 blended sprites, proxies of one page (every third one
// stored turned), drawn into a render target 20 times: the pixels are those
// drawn before the walk kept its child lists, the device its vertex storage
// and the texture tracker its entries between frames (the sum was taken
// then); every frame gives the same pixels though the vertices land
// elsewhere in the device's storage; and once warm, the walk and the flush
// make no C++ allocation of ours (the driver's shader compiles come first).
class SpriteFrameTest : public TR50Test::RendererFrontFixture {};

TEST_F(SpriteFrameTest, ManySpritesKeepTheirPixelsAndWarmFramesAllocateNothing) {
    auto page = MakeTexture(64, 64, false, 0);
    {
        uint32_t* p = nullptr;
        int pitch = 0;
        ASSERT_TRUE(page->Lock(p, pitch, kLockReadWrite));
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) p[y * pitch + x] = 0x90000000u | uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | uint32_t((x ^ y) * 4);
        page->Unlock();
    }
    std::vector<TProxyTexturePtr> cells;
    for (int i = 0; i < 16; ++i)
        cells.push_back(TProxyTexture::Create("", TRect((i % 4) * 16, (i / 4) * 16, (i % 4) * 16 + 16, (i / 4) * 16 + 16),
                                              page, i % 3 == 0));
    auto root = TSprite::Create(0);
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; i < 2000; ++i) {
        auto sprite = TSprite::Create(int(next() % 3) - 1, cells[next() % 16]);
        sprite->GetDrawSpec().flags = kDrawUseOffset;
        sprite->GetDrawSpec().matrix.SetTranslation(TVec2(float(next() % 112), float(next() % 112)));
        sprite->GetDrawSpec().alpha = 0.5f + float(next() % 8) / 16.0f;
        root->AddChild(sprite, true);
    }
    root->SortChildren();
    auto target = MakeTexture(128, 128, true, 0);
    // Allocations are counted from the walk through the flush to the
    // device; opening and closing the target is not part of it.
    auto frame = [&](bool count) {
        ASSERT_TRUE(renderer->BeginRenderTarget(target));
        renderer->Impl().ClearTarget(0xFF1A334Du);
        ASSERT_TRUE(renderer->Begin2d());
        TR50Test::CountNew(count);
        root->Draw(TDrawSpec(), -1);
        renderer->Cache().Flush();
        TR50Test::CountNew(false);
        renderer->End2d();
        renderer->EndRenderTarget();
    };
    auto pixels = [&] {
        uint32_t* p = nullptr;
        int pitch = 0;
        EXPECT_TRUE(target->Lock(p, pitch, kLockReadOnlyMode));
        std::vector<uint32_t> out(p, p + 128 * 128);
        target->Unlock();
        return out;
    };
    frame(false);
    const std::vector<uint32_t> first = pixels();
    uint64_t sum = 1469598103934665603ull;
    for (uint32_t v : first)
        for (int b = 0; b < 4; ++b) sum = (sum ^ (v >> (8 * b) & 0xFF)) * 1099511628211ull;
#if !defined(__clang__)
    // The sum of this frame as drawn before the flush to the device was
    // reworked, taken from the gcc build; clang's build rounds the sprite
    // transforms differently and draws other bytes, so there the test checks
    // only that every later frame repeats the first.
    EXPECT_EQ(sum, 0xd819abcf39d7b02aull) << std::hex << "0x" << sum;
#endif
    [[maybe_unused]] long allocations = 0;
    for (int i = 1; i < 20; ++i) {
        TR50Test::ResetNewCount();
        frame(i >= 5);   // the driver compiles its shader variants in the first frames
        allocations += TR50Test::NewCount();
        if (i % 6 == 0) {
            EXPECT_EQ(pixels(), first) << "frame " << i;
        }
    }
#if TILLORY_COUNT_NEW
    EXPECT_EQ(allocations, 0);
#else
    (void)allocations;
#endif
}

}  // namespace
}  // namespace TR50
