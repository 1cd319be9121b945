// The sprite tree: draw order by layer and depth, moving children, cycles,
// bounding rectangles, the live count and the rectangle and alpha hit tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/settings.h"
#include "core/render/sprite.h"
#include "render/sprites_fixture.h"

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

}  // namespace
}  // namespace TR50
