// The text sprite: a sprite-tree node whose own image is a markup text
// graphic drawn under the node's combined transform.
#include "core/window/textsprite.h"

#include <cmath>

namespace TR50 {

namespace {
// The scale of a combined transform, taken from the length of the matrix's
// first row; a non-uniform scale follows its horizontal part.
float ScaleOf(const TMat3& m) { return std::hypot(m.m[0][0], m.m[0][1]); }
}  // namespace

void TTextSprite::ClassId() {}

TTextSprite::TTextSprite(int boxWidth, int boxHeight, int layer)
    : TSprite(layer),
      m_boxWidth(boxWidth),
      m_boxHeight(boxHeight),
      m_text(TTextGraphic::Create("", boxWidth, boxHeight, 0, "", 10, TColor(0, 0, 0, 1))) {}

TTextSprite::~TTextSprite() { m_text.reset(); }

TTextSpritePtr TTextSprite::Create(int boxWidth, int boxHeight, int flags, const str& fontName, int pointSize,
                                   const TColor& color, int layer) {
    TTextSpritePtr sprite(new TTextSprite(boxWidth, boxHeight, layer));
    sprite->SetColor(color);
    if (flags != 0) sprite->SetFlags(flags);
    if (!fontName.IsEmpty()) sprite->SetFont(fontName);
    sprite->SetPointSize(pointSize);
    return sprite;
}

void TTextSprite::SetFlags(int flags) {
    m_flags = flags;
    m_text->SetFlags(flags);
    float x = 0.0f, y = 0.0f;
    if (flags & kHAlignCenter) x = float(m_boxWidth) * 0.5f;
    else if (flags & kHAlignRight) x = float(m_boxWidth);
    if (flags & kVAlignCenter) y = float(m_boxHeight) * 0.5f;
    else if (flags & kVAlignBottom) y = float(m_boxHeight);
    m_origin = TVec2(x, y);
}

void TTextSprite::Draw(const TDrawSpec& parentSpec, int depth) {
    if (!IsVisible()) return;
    TDrawSpec combined = TDrawSpec::Combine(GetDrawSpec(), parentSpec);
    // A child may change the list while it draws: walk a snapshot.
    std::vector<TSpritePtr> children;
    if (depth != 0) children = GetChildren();
    size_t i = 0;
    for (; i < children.size() && children[i]->GetLayer() < 0; ++i) children[i]->Draw(combined, depth - 1);
    if (GetTexture()) DrawSelf(combined);

    const TMat3& m = combined.matrix;
    float scale = ScaleOf(m);
    float degrees = std::atan2(m.m[0][1], m.m[0][0]) * 180.0f / float(M_PI);
    // The text graphic lays out again only when the angle or origin changed.
    m_text->SetRotation(degrees, int(m_origin.x), int(m_origin.y));
    TVec2 t = m.GetTranslation();
    m_text->Draw(TVec2(t.x - m_origin.x, t.y - m_origin.y), m_boxHeight, scale, combined.alpha, nullptr);

    for (; i < children.size(); ++i) children[i]->Draw(combined, depth - 1);
}

void TTextSprite::GetRect(TRect& out, const TDrawSpec& parentSpec, int depth) {
    // The texture's quad and the children, exactly as for any sprite; without
    // a texture the rectangle starts empty.
    TSprite::GetRect(out, parentSpec, depth);
}

bool TTextSprite::HitTest(const TPoint& point, const TDrawSpec& parentSpec, int, int depth) {
    TRect r;
    GetRect(r, parentSpec, depth);
    return point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom;
}

void TTextSprite::GetTextBounds(TRect& out, const TDrawSpec& parentSpec) const {
    TDrawSpec combined = TDrawSpec::Combine(GetDrawSpec(), parentSpec);
    m_text->GetTextBounds(&out, ScaleOf(combined.matrix));
}

}  // namespace TR50
