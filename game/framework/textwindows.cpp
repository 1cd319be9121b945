// The framework's text windows (see textwindows.h) and their registrations;
// "Text" registers OutlineText after the engine's own class, replacing it.
#include "game/framework/textwindows.h"

#include <cmath>
#include <memory>

#include "core/base/strformat.h"
#include "core/render/renderer.h"
#include "core/script/luawrappers.h"
#include "core/window/markuptext.h"
#include "core/window/windowstyle.h"

namespace TR50 {

namespace {

// Extends TText by working around its Init, PostChildrenInit, SetText and Draw. qzText computes
// its position from its own size and its parent's, so it places itself after the base calls.
// OutlineText reads its outline and angle before the base Init, puts the markup in front of each
// text it is given, and sets the rotation again whenever the text changes.
const WindowClassRegistrar s_qzTextRegistrar("qzText", qzText::GetCreator());
const WindowClassRegistrar s_qzTextXRegistrar("qzTextX", qzTextX::GetCreator());
const WindowClassRegistrar s_outlineTextRegistrar("Text", OutlineText::GetCreator());

// Where one axis of a "box_flags" placement puts the window: the two bits
// give 0 start, 1 centre, 2 end, 3 start.
int32_t PlaceOnAxis(int bits, int32_t parentSize, int32_t size)
{
    // In a parent of 800, a window of 200 goes to 300 when centred and to 600 at the end; one
    // larger than its parent gets a negative position.
    switch (bits) {
    case 1: return (parentSize - size) / 2;
    case 2: return parentSize - size;
    default: return 0;
    }
}

}  // namespace

void qzText::Init(TWindowStyle* style)
{
    TWindowStyle empty(nullptr);
    // A null style becomes an empty one, so the reads below fall back to their defaults.
    if (!style) style = &empty;
    TText::Init(style);
    m_clipped = style->GetBool("clipped", false);
    m_boxFlags = style->GetInt("box_flags", 0);
    PlaceInParent();
}

void qzText::PostChildrenInit(TWindowStyle* style)
{
    TText::PostChildrenInit(style);
    PlaceInParent();
}

void qzText::PlaceInParent()
{
    const TWindow* parent = GetParent();
    const int32_t parentWidth = parent ? parent->GetWidth() : 0;
    const int32_t parentHeight = parent ? parent->GetHeight() : 0;
    // For example, box_flags 9 has x bits 1 (centred) and y bits 2 (bottom).
    SetPositionPoint(TPoint(PlaceOnAxis(m_boxFlags & 3, parentWidth, GetWidth()),
                            PlaceOnAxis((m_boxFlags >> 2) & 3, parentHeight, GetHeight())));
}

void qzText::Draw()
{
    if (!m_clipped) {
        TText::Draw();
        return;
    }
    TRenderer* renderer = TRenderer::Instance();
    renderer->PushFullScreenClip();
    TText::Draw();
    renderer->PopClip();
}

void OutlineText::Init(TWindowStyle* style)
{
    TWindowStyle empty(nullptr);
    if (!style) style = &empty;
    // The table returned by GetTable is owned here and freed at the end of the block.
    if (std::unique_ptr<TLuaTable> font{style->GetTable("font")}) {
        m_outlineColor = font->GetColor("outline_color", TColor(0.0f, 0.0f, 0.0f, 0.0f));
        m_outlineSize = ScriptNumberToInt(font->GetNumber("outline_size", 0.0), "outline_size");
    }
    m_textAngle = float(style->GetNumber("textangle", 0.0));
    TText::Init(style);
}

void OutlineText::PostChildrenInit(TWindowStyle* style)
{
    TText::PostChildrenInit(style);
    RotateText();
}

str MakeOutlineTag(const TColor& color, int size)
{
    if (size <= 0) return str();
    const TColor32 c = TColor32::FromColor(color);
    // Two hex digits per channel keep the leading zero, so red 5 is written 05; the colour's alpha
    // is not used.
    return StrFormat("<outline color=\"%02x%02x%02x\" size='%d'\\>", c.GetRed(), c.GetGreen(), c.GetBlue(), size);
}

str OutlineText::GetOutlinePrefix() const { return MakeOutlineTag(m_outlineColor, m_outlineSize); }

void OutlineText::SetText(const str& text)
{
    TText::SetText(GetOutlinePrefix() + text);
    // New text has new bounds, so the centre it turns about must be computed again.
    RotateText();
}

void OutlineText::RotateText()
{
    TTextGraphic* graphic = GetTextGraphic();
    if (!graphic) return;
    TRect bounds;
    graphic->GetTextBounds(&bounds, 1.0f);
    graphic->SetRotation(m_textAngle, (bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2);
}

}  // namespace TR50
