/*
 * Turns a window style into a laid-out text graphic and routes drawing, scrolling and the mouse to
 * it. Init gathers the font, label and rotation, lets the base class read its own keys, then calls
 * CreateText, which makes the graphic and passes the label through the virtual SetText. Until that
 * succeeds the graphic is null, and the methods that use it test for that first. A link click
 * takes two steps: the press stores the link's id, and the release fires the button of that name
 * if it lands on the same link.
 */
#include "core/window/textwindow.h"

#include "core/base/log.h"
#include "core/script/luawrappers.h"
#include "core/base/apphost.h"
#include "core/data/stringtable.h"
#include "core/base/strformat.h"
#include "core/render/renderer.h"
#include "core/window/button.h"
#include "core/window/markuptext.h"
#include "core/window/modalwindow.h"
#include "core/window/windowmanager.h"
#include "core/window/windowstyle.h"

namespace TR50 {

namespace {

// With no platform object or no string table the label comes back unchanged, so it is shown
// literally.
str StringTableLookup(const str& label)
{
    TPlatformHost* platform = TPlatformHost::Get();
    TStringTable* table = platform ? platform->GetStringTable() : nullptr;
    return table ? table->GetString(label, str(), str(), str(), str(), str()) : label;
}

TLabelLookupFunc g_lookup = &StringTableLookup;

// Labels used as they stand while labels are translated: those made only
// of digits and points.
bool IsNumberLabel(const str& label)
{
    // "12.5" passes and skips the lookup, while "-5" or "50%" is looked up like a word. An empty
    // label would pass too, but Init tests for that before calling.
    for (int i = 0, n = label.Length(); i < n; ++i) {
        const codepoint c = label.CharAt(i);
        if (!IsDigitAscii(c) && c != '.') return false;
    }
    return true;
}

}  // namespace

TLabelLookupFunc SetLabelLookupFunc(TLabelLookupFunc func)
{
    TLabelLookupFunc previous = g_lookup;
    // Null puts the default back, so g_lookup is never null and Init can call it untested.
    g_lookup = func ? func : &StringTableLookup;
    return previous;
}

bool AreLabelsTranslated()
{
    TWindowManager* manager = GetWindowManager();
    if (!manager) return false;
    // The link answers the previous value when it stores one; put it back.
    const bool on = manager->SetTranslateLabels(false);
    manager->SetTranslateLabels(on);
    return on;
}

TText::TText(bool marked)
{
    if (marked) SetFlagsDirect(GetFlags() | kWindowMarked);
}

// Defined here because the header only forward-declares TTextGraphic, and the unique_ptr needs the
// full type to delete it.
TText::~TText() = default;

bool TText::CreateText(int width, int height, const str& text, const str& fontName, int pointSize,
                       const TColor& color, int flags)
{
    // Refused before any member changes, so an earlier graphic and its font stay as they were.
    if (width == 0 || height == 0) return false;
    m_fontName = fontName;
    m_pointSize = pointSize;
    m_color = color;
    m_graphic = TTextGraphic::Create(str(), width, height, flags, fontName, pointSize, color);
    SetSize(width, height);
    // The graphic starts with empty text and must exist by now, since SetText does nothing without
    // one. The call is virtual, so TTextEdit receives its initial text through its own override.
    SetText(text);
    return true;
}

void TText::SetText(const str& text)
{
    // Equal text returns early, which spares a new layout when a caller sets the same text
    // repeatedly.
    if (!m_graphic || text == m_graphic->GetText()) return;
    if (m_graphic->GetText().IsNotEmpty()) InvalidateWindowManager();
    m_graphic->SetText(text);
}

str TText::GetText() { return m_graphic ? m_graphic->GetText() : str(); }

void TText::GetTextBounds(TRect* out) const
{
    if (m_graphic) m_graphic->GetTextBounds(out, 1.0f);
    else *out = TRect();
}

int TText::GetLineCount() const { return m_graphic ? m_graphic->GetLineCount() : 0; }

void TText::SetRotation(float degrees, int originX, int originY)
{
    if (m_graphic) m_graphic->SetRotation(degrees, originX, originY);
}

void TText::SetScrollPosition(float fraction, int32_t /*extra*/)
{
    if (!m_graphic) return;
    const int movable = m_graphic->GetMaxFirstLine(m_scale);
    const float first = (m_scrollBias + float(movable)) * fraction;
    if (first == float(m_graphic->GetLineCount())) return;
    m_graphic->SetFirstVisibleLine(first);
    InvalidateWindowManager();
}

void TText::Init(TWindowStyle* style)
{
    // A null style is replaced by an empty one, so every read below falls back to its default.
    TWindowStyle empty(nullptr);
    if (!style) style = &empty;
    const str name = style->GetString("name", str());
    str label = style->GetString("label", str());

    if (std::unique_ptr<TLuaTable> font{style->GetTable("font")}) {
        m_fontName = font->GetStringAt(1, m_fontName);
        // A font table without a size resets it to kDefaultTextPointSize, whereas a missing name
        // or colour keeps the current value. The cast drops fractions, so 0.5 becomes 0 and then
        // 12 below.
        m_pointSize = int(font->GetNumberAt(2, kDefaultTextPointSize));
        m_color = font->GetColorAt(3, m_color);
    }
    if (m_pointSize == 0) m_pointSize = 12;

    if (label.IsNotEmpty() && AreLabelsTranslated()) {
        // While labels are translated, a leading '#' marks literal text: "#Play" shows "Play"
        // without a lookup. While they are not, the '#' stays visible.
        if (label.CharAt(0) == '#') label = label.Mid(1);
        else if (!IsNumberLabel(label)) label = g_lookup(label);
    }

    const int defaultFlags = style->GetInt("defflags", 0);
    const int flags = style->GetInt("flags", defaultFlags);
    const int padding = style->GetInt("padding", 0);
    const float rotation = float(style->GetNumber("rotation", 0.0));
    int32_t originX = style->GetInt("rotationOriginX", 0);
    int32_t originY = style->GetInt("rotationOriginY", 0);
    const int align = style->GetInt("rotationAlign", 0);

    TWindow::Init(style);

    // Tested after the base Init, which has the style's window keys. Returning here leaves no
    // graphic, so the window exists but draws nothing.
    if (GetWidth() == 0 || GetHeight() == 0) {
        DebugOut(StrFormat("ERROR: Attempting to create text window of size(0,0): named '%s', label '%s'", name,
                           label));
        return;
    }
    CreateText(GetWidth(), GetHeight(), label, m_fontName, m_pointSize, m_color, flags);
    if (m_graphic) m_graphic->SetPadding(padding);

    if (rotation != 0.0f) {
        // The pivot is resolved as an item of size 0 within the window. Align bits 1 and 2 steer
        // the horizontal axis and bits 4 and 8 the vertical one, so 5 sets the first bit of each.
        int32_t size = 0;
        ResolveWindowAxis(originX, size, GetWidth(), true, (align & 1) != 0, (align & 2) != 0);
        size = 0;
        ResolveWindowAxis(originY, size, GetHeight(), true, (align & 4) != 0, (align & 8) != 0);
        SetRotation(rotation, -originX, -originY);
    }
}

void TText::Draw()
{
    if (!m_graphic) return;
    TRenderer* renderer = TRenderer::Instance();
    const bool began = renderer->Begin2d();
    m_graphic->Draw(TVec2(0.0f, 0.0f), GetHeight(), m_scale, m_secondScale);
    // Ended only when this call began it, so a 2d pass opened by the caller stays open.
    if (began) renderer->End2d();
}

bool TText::OnMouseDown(const TPoint* position)
{
    if (!m_graphic) return false;
    m_pressedLink = m_graphic->GetLinkAt(TVec2(float(position->x), float(position->y)));
    // Only a press on a link is taken; plain text reports the press as unhandled.
    return m_pressedLink.IsNotEmpty();
}

bool TText::OnMouseMove(const TPoint* position)
{
    if (!m_graphic) return false;
    const TVec2 point(float(position->x), float(position->y));
    const bool changed = m_graphic->UpdateHover(&point);
    InvalidateWindowManager();
    TrackHover(changed);
    return changed;
}

bool TText::OnMouseLeave()
{
    if (m_graphic) m_graphic->UpdateHover(nullptr);
    InvalidateWindowManager();
    TrackHover(false);
    return true;
}

bool TText::OnMouseUp(const TPoint* position)
{
    if (m_pressedLink.IsEmpty()) return false;
    // Copied and cleared before the button fires, so code run by Fire finds no press still
    // pending.
    const str id = m_pressedLink;
    m_pressedLink = str();
    if (m_graphic && m_graphic->GetLinkAt(TVec2(float(position->x), float(position->y))) == id) {
        TModalWindow* modal = GetModalParent();
        // The link id doubles as the button's name. Without a modal parent the target stays null
        // and is logged as not found.
        TWindow* target = modal ? modal->FindChild(id, -1) : nullptr;
        if (TButton* button = WindowCast<TButton>(target)) button->Fire();
        else if (target) DebugOut(StrFormat("ERROR: Command window %s not a derived class of TButton", id));
        else DebugOut(StrFormat("ERROR: Command window %s not found", id));
    }
    // The release is taken even away from the link, because the press before it was.
    return true;
}

}  // namespace TR50
