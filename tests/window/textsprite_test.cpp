// Text sprites in a sprite tree: the origin follows the alignment flags, the
// text lands with that origin at the sprite's position and turns about it,
// the parent's scale reaches the text without a new layout, and hit tests
// answer by the texture and children only. Drawing is recorded on the glyph
// rasteriser's screen; the synthetic font makes one font unit one pixel at
// point size 20 (glyphs are 8 x 12 boxes above the baseline).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/render/sprite.h"
#include "core/window/glyphraster.h"
#include "core/window/markuptext.h"
#include "core/window/textsprite.h"
#include "render/sprites_fixture.h"
#include "support/synthfont.h"

using namespace TR50;
using TR50Test::MemTexture;

namespace {

const char* kFont = "textspritesynth";

void InstallSynth() {
    static bool done = false;
    if (done) return;
    done = true;
    TR50Test::InstallFont(kFont, TR50Test::SynthFontBytes());
}

class ZeroScreen : public TTextScreen {
public:
    TVec2 GetDrawOffset() override { return TVec2(0, 0); }
    float GetViewportScale() override { return 1.0f; }
};

// The segments the rasteriser sends to the screen while a tree draws.
struct Drawn {
    std::vector<TGlyphVertex> vertices;
    float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
    bool Empty() const { return vertices.empty(); }
    float CentreX() const { return (left + right) * 0.5f; }
    float CentreY() const { return (top + bottom) * 0.5f; }
};

class Recorder : public TGlyphScreen {
public:
    void ClearDefaultTexture() override {}
    void DrawLineList(const TGlyphVertex* v, int count) override {
        for (int i = 0; i < count; ++i) {
            out.vertices.push_back(v[i]);
            out.left = std::min(out.left, v[i].x);
            out.top = std::min(out.top, v[i].y);
            out.right = std::max(out.right, v[i].x);
            out.bottom = std::max(out.bottom, v[i].y);
        }
    }
    void Invalidate() override {}
    Drawn out;
};

Drawn DrawTree(TSprite& root, const TDrawSpec& spec = TDrawSpec(), int depth = -1) {
    Recorder screen;
    ZeroScreen placement;
    TCvMiniVecDraw::Get().SetScreen(&screen);
    SetTextScreen(&placement);
    root.Draw(spec, depth);
    TCvMiniVecDraw::Get().SetScreen(nullptr);
    SetTextScreen(nullptr);
    return screen.out;
}

TTextSpritePtr MakeText(const char* text, int flags, int w = 40, int h = 30) {
    InstallSynth();
    TTextSpritePtr s = TTextSprite::Create(w, h, flags, kFont, 20, TColor(1, 1, 1, 1), 0);
    s->SetText(text);
    return s;
}

}  // namespace

TEST(TextSprite, IdentityAndOriginFollowTheFlags) {
    struct Case {
        int flags;
        float x, y;
    } cases[] = {
        {0, 0, 0},
        {kHAlignCenter, 20, 0},
        {kHAlignRight, 40, 0},
        {kVAlignCenter, 0, 15},
        {kVAlignBottom, 0, 30},
        {kHAlignCenter | kVAlignCenter, 20, 15},
        {kHAlignRight | kVAlignBottom | kNoWrap, 40, 30},
    };
    for (const Case& c : cases) {
        TTextSpritePtr s = MakeText("a", c.flags);
        EXPECT_EQ(s->GetOrigin().x, c.x) << c.flags;
        EXPECT_EQ(s->GetOrigin().y, c.y) << c.flags;
        EXPECT_EQ(s->GetWidth(), 40);
        EXPECT_EQ(s->GetHeight(), 30);
    }
    // Flags set later move the origin back as well.
    TTextSpritePtr s = MakeText("a", kHAlignRight | kVAlignBottom);
    s->SetFlags(0);
    EXPECT_EQ(s->GetOrigin().x, 0.0f);
    EXPECT_EQ(s->GetOrigin().y, 0.0f);

    EXPECT_STREQ(s->GetClassName(), "TTextSprite");
    EXPECT_TRUE(s->IsA(&TTextSprite::ClassId));
    EXPECT_TRUE(s->IsKindOf(&TSprite::ClassId));
    EXPECT_FALSE(TSprite::Create(0)->IsA(&TTextSprite::ClassId));
}

TEST(TextSprite, CreatedSpritesDrawNothingUntilATextIsSet) {
    InstallSynth();
    TTextSpritePtr s = TTextSprite::Create(40, 30, 0, kFont, 20, TColor(1, 1, 1, 1), 0);
    EXPECT_TRUE(DrawTree(*s).Empty());
    s->SetText("a");
    EXPECT_FALSE(DrawTree(*s).Empty());
    s->SetVisible(false);
    EXPECT_TRUE(DrawTree(*s).Empty());
}

TEST(TextSprite, TextSitsWithItsOriginAtThePosition) {
    // Top-left aligned text starts at the position; centred text is centred
    // on it, wherever the parent places the sprite.
    TTextSpritePtr plain = MakeText("a", 0);
    plain->GetDrawSpec().matrix.SetTranslation(TVec2(100, 80));
    Drawn p = DrawTree(*plain);
    ASSERT_FALSE(p.Empty());
    EXPECT_GE(p.left, 100.0f);
    EXPECT_LE(p.left, 102.0f);
    EXPECT_GE(p.top, 80.0f);
    EXPECT_LE(p.bottom, 80.0f + 16.0f);
    EXPECT_NEAR(p.bottom - p.top, 11.0f, 1.0f);

    TTextSpritePtr centred = MakeText("a", kHAlignCenter | kVAlignCenter);
    auto parent = TSprite::Create(0);
    parent->GetDrawSpec().matrix.SetTranslation(TVec2(60, 40));
    centred->GetDrawSpec().matrix.SetTranslation(TVec2(40, 40));
    parent->AddChild(centred);
    Drawn c = DrawTree(*parent);
    ASSERT_FALSE(c.Empty());
    // The 10-pixel advance is centred on x 100; the 16-pixel line on y 80,
    // with the glyph above the baseline, 4 pixels above the line's bottom.
    EXPECT_NEAR(c.CentreX(), 100.0f, 2.0f);
    EXPECT_NEAR(c.bottom, 84.0f, 1.5f);
    EXPECT_NEAR(c.top, 72.0f, 1.5f);

    // Depth 0 draws the parent alone, which has no image.
    EXPECT_TRUE(DrawTree(*parent, TDrawSpec(), 0).Empty());
}

TEST(TextSprite, CentredTextTurnsAboutTheBoxCentre) {
    TTextSpritePtr s = MakeText("a", kHAlignCenter | kVAlignCenter);
    s->GetDrawSpec().matrix.SetTranslation(TVec2(100, 80));
    Drawn upright = DrawTree(*s);
    // Held, so that a new layout cannot reuse the line's address.
    std::shared_ptr<TTextLine> before = s->GetTextGraphic().GetLines()[0];
    s->GetDrawSpec().matrix.Rotate(float(M_PI) / 2.0f);
    Drawn turned = DrawTree(*s);
    ASSERT_FALSE(upright.Empty());
    ASSERT_FALSE(turned.Empty());
    // The glyph's box turns a quarter: 8 x 12 becomes 12 x 8.
    EXPECT_NEAR(upright.right - upright.left, 8.0f, 1.5f);
    EXPECT_NEAR(turned.right - turned.left, upright.bottom - upright.top, 1.5f);
    EXPECT_NEAR(turned.bottom - turned.top, upright.right - upright.left, 1.5f);
    // Turned about the box centre, the glyph stays beside the position; a
    // turn about the box corner would move it by about 20 pixels.
    EXPECT_NEAR(turned.CentreX(), 100.0f, 4.0f);
    EXPECT_NEAR(turned.CentreY(), 80.0f, 4.0f);

    // The text turns the way textures do: a quarter turn takes x to y and
    // y to -x, so top-left text turned about its corner stands to the left
    // of the position and runs downwards.
    TTextSpritePtr corner = MakeText("a", 0);
    corner->GetDrawSpec().matrix.SetTranslation(TVec2(100, 80));
    corner->GetDrawSpec().matrix.Rotate(float(M_PI) / 2.0f);
    Drawn c = DrawTree(*corner);
    ASSERT_FALSE(c.Empty());
    EXPECT_LE(c.right, 100.5f);
    EXPECT_GE(c.left, 100.0f - 16.0f);
    EXPECT_GE(c.top, 80.0f);
    EXPECT_LE(c.bottom, 80.0f + 10.0f);

    // The turn laid the text out again; drawing again at the same angle
    // does not.
    std::shared_ptr<TTextLine> afterTurn = s->GetTextGraphic().GetLines()[0];
    EXPECT_NE(afterTurn, before);
    DrawTree(*s);
    EXPECT_EQ(s->GetTextGraphic().GetLines()[0], afterTurn);
}

TEST(TextSprite, ParentScaleReachesTheTextWithoutANewLayout) {
    // The box is tall enough for the doubled line.
    TTextSpritePtr s = MakeText("a", 0, 40, 100);
    auto parent = TSprite::Create(0);
    parent->AddChild(s);
    Drawn once = DrawTree(*parent);
    std::shared_ptr<TTextLine> line = s->GetTextGraphic().GetLines()[0];
    parent->GetDrawSpec().matrix.Scale(2.0f);
    Drawn twice = DrawTree(*parent);
    ASSERT_FALSE(once.Empty());
    ASSERT_FALSE(twice.Empty());
    EXPECT_NEAR(twice.bottom - twice.top, 2.0f * (once.bottom - once.top + 1.0f) - 1.0f, 1.0f);
    EXPECT_NEAR(twice.right - twice.left, 2.0f * (once.right - once.left), 2.0f);
    EXPECT_EQ(s->GetTextGraphic().GetLines()[0], line);

    // The text's bounds follow the same scale.
    TRect at1, at2;
    s->GetTextBounds(at1, TDrawSpec());
    s->GetTextBounds(at2, parent->GetDrawSpec());
    EXPECT_GT(at1.bottom - at1.top, 0);
    EXPECT_EQ(at2.bottom - at2.top, 2 * (at1.bottom - at1.top));
}

TEST(TextSprite, HitsComeFromTheTextureAndChildrenOnly) {
    TTextSpritePtr bare = MakeText("Hello", 0);
    bare->GetDrawSpec().matrix.SetTranslation(TVec2(5, 5));
    for (TPoint p : {TPoint(5, 5), TPoint(10, 10), TPoint(0, 0), TPoint(-10000000, -10000000)})
        EXPECT_FALSE(bare->HitTest(p, TDrawSpec(), -1, -1)) << p.x << "," << p.y;
    TRect empty;
    bare->GetRect(empty, TDrawSpec(), -1);
    EXPECT_EQ(empty, TRect(10000000, 10000000, -10000000, -10000000));

    // A 10 x 10 texture centred on (10, 10) and a 4 x 4 child centred 15
    // pixels to the right: (5, 5)-(15, 15) and (23, 8)-(27, 12).
    TTextSpritePtr s = MakeText("Hello", 0);
    s->SetTexture(std::make_shared<MemTexture>(10, 10));
    s->GetDrawSpec().matrix.SetTranslation(TVec2(10, 10));
    auto child = TSprite::Create(1, std::make_shared<MemTexture>(4, 4));
    child->GetDrawSpec().matrix.SetTranslation(TVec2(15, 0));
    s->AddChild(child);
    struct Case {
        TPoint point;
        int depth;
        bool hit;
    } cases[] = {
        {{5, 5}, -1, true},  {{14, 14}, -1, true}, {{15, 5}, 0, false}, {{5, 15}, -1, false},
        {{4, 5}, -1, false}, {{23, 8}, -1, true},  {{26, 11}, -1, true}, {{27, 11}, -1, false},
        {{23, 8}, 0, false}, {{19, 6}, -1, true},  // the gap lies inside the union
    };
    for (const Case& c : cases)
        EXPECT_EQ(s->HitTest(c.point, TDrawSpec(), -1, c.depth), c.hit) << c.point.x << "," << c.point.y;
}

TEST(TextSprite, TextureAndChildrenDrawWithTheCombinedSpec) {
    auto texture = std::make_shared<MemTexture>(4, 4);
    auto childTexture = std::make_shared<MemTexture>(4, 4);
    TTextSpritePtr s = MakeText("a", 0);
    s->SetTexture(texture);
    s->GetDrawSpec().matrix.SetTranslation(TVec2(7, 9));
    s->GetDrawSpec().alpha = 0.5f;
    auto child = TSprite::Create(-1, childTexture);
    child->GetDrawSpec().matrix.SetTranslation(TVec2(1, 1));
    s->AddChild(child);
    TDrawSpec parent;
    parent.matrix.SetTranslation(TVec2(100, 0));
    parent.alpha = 0.5f;
    EXPECT_FALSE(DrawTree(*s, parent).Empty());
    ASSERT_EQ(texture->draws.size(), 1u);
    EXPECT_EQ(texture->draws[0].matrix.GetTranslation().x, 107.0f);
    EXPECT_EQ(texture->draws[0].matrix.GetTranslation().y, 9.0f);
    EXPECT_FLOAT_EQ(texture->draws[0].alpha, 0.25f);
    ASSERT_EQ(childTexture->draws.size(), 1u);
    EXPECT_EQ(childTexture->draws[0].matrix.GetTranslation().x, 108.0f);
    DrawTree(*s, parent, 0);
    EXPECT_EQ(texture->draws.size(), 2u);
    EXPECT_EQ(childTexture->draws.size(), 1u);
}
