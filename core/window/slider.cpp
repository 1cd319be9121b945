/*
 * Turns mouse input into a value from 0 to 1 and shows it as a thumb on a rail built from three
 * textures. Init reads the style and loads the images; press, move and release then share the drag
 * flag and the grab point. A drag feeds SetValue, which limits the value, places the thumb and
 * tells the parent. The thumb's place is worked out from the value, while the thickness that Draw
 * centres the rail in comes from the images and their scale.
 */
#include "core/window/slider.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include <lua.hpp>

#include "core/base/drawspec.h"
#include "core/base/message.h"
#include "core/render/renderer.h"
#include "core/render/texture.h"
#include "core/window/image.h"
#include "core/window/windowstyle.h"

namespace TR50 {

// The thumb exists from construction but has no parent until SetThumbImages adopts it.
TSlider::TSlider() : m_thumb(new TImage(true)) {}

TSlider::~TSlider()
{
    // A thumb the slider never adopted is not in the window tree.
    if (m_thumb && !m_thumb->GetParent()) delete m_thumb;
}

int TSlider::ThumbLength() const
{
    if (!m_thumb) return 0;
    return m_horizontal ? m_thumb->GetWidth() : m_thumb->GetHeight();
}

void TSlider::Tell(int kind)
{
    // The message carries the slider's name, so a parent with several sliders can tell them apart.
    // Without a parent nothing is sent.
    if (GetParent()) GetParent()->SendMessage(new TMessage(kind, GetName(), nullptr));
}

void TSlider::SetValue(float value, bool silent)
{
    // NaN becomes 0 as well.
    m_value = value >= 1.0f ? 1.0f : value > 0.0f ? value : 0.0f;
    // The value is stored and the thumb placed before the parent hears of it, so a handler sees
    // the new state. It is told even when the value has not changed.
    PositionThumb();
    if (!silent) Tell(kSliderValChanged);
}

void TSlider::PositionThumb()
{
    if (!m_thumb) return;
    // The thumb travels only the rail length less its own: on a rail of 200 with a thumb of 20, a
    // value of 0.5 gives 90, and 1 gives 180, where the thumb ends flush.
    const int position = int(m_value * float(Length() - ThumbLength()));
    if (m_horizontal) m_thumb->SetPosition(position, m_crossOffset);
    else m_thumb->SetPosition(m_crossOffset, position);
}

void TSlider::ComputeThickness()
{
    // The widest rail piece or the thumb with its offset decides. A rail 40 wide at scale 0.5
    // needs 20; a thumb 18 across with offset -4 needs 22, so the thickness is 22.
    int thickness = 0;
    for (const auto* rail : {&m_railTop, &m_railMid, &m_railBottom})
        if (*rail) thickness = std::max(thickness, int(m_scale * float((*rail)->GetWidth())));
    if (m_thumb)
        thickness = std::max(thickness, std::abs(m_crossOffset) +
                                            (m_horizontal ? m_thumb->GetHeight() : m_thumb->GetWidth()));
    m_thickness = thickness;
    if (m_horizontal) SetSize(GetWidth(), thickness);
    else SetSize(thickness, GetHeight());
}

void TSlider::SetOrientation(bool horizontal, int length)
{
    if (m_horizontal == horizontal) return;
    // Set first, because the thickness and thumb position below are both worked out for the new
    // axis.
    m_horizontal = horizontal;
    if (horizontal) SetSize(length, GetHeight());
    else SetSize(GetWidth(), length);
    ComputeThickness();
    PositionThumb();
}

void TSlider::SetRails(std::shared_ptr<TTexture> top, std::shared_ptr<TTexture> middle,
                       std::shared_ptr<TTexture> bottom)
{
    m_railTop = std::move(top);
    m_railMid = std::move(middle);
    m_railBottom = std::move(bottom);
    ComputeThickness();
}

void TSlider::SetThumbImages(std::shared_ptr<TTexture> normal, std::shared_ptr<TTexture> rollover)
{
    m_thumbNormal = std::move(normal);
    m_thumbRollover = std::move(rollover);
    if (m_thumb) {
        m_thumb->SetImage(m_thumbNormal, m_scale);
        // Adopted once only; from then on the destructor leaves the thumb to the window tree.
        if (!m_thumb->GetParent()) AddChild(m_thumb, false);
    }
    ComputeThickness();
}

void TSlider::ShowThumbImage(bool rollover)
{
    if (!m_thumb) return;
    // Without a rollover image the normal one serves for both states.
    const auto& wanted = rollover && m_thumbRollover ? m_thumbRollover : m_thumbNormal;
    if (m_thumb->GetTexture() != wanted) m_thumb->SetImage(wanted, m_scale);
}

bool TSlider::IsOnThumb(const TPoint& p) const
{
    if (!m_thumb) return false;
    const TRect& r = m_thumb->GetRectRef();
    // Right and bottom edges are exclusive: a thumb from 90 to 110 is hit at 109 but not at 110.
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

void TSlider::Init(TWindowStyle* style)
{
    TWindowStyle empty(nullptr);
    if (!style) style = &empty;
    TWindow::Init(style);
    // The base Init runs on every call, the slider's own set-up only on the first.
    if (m_initialised) return;
    m_initialised = true;

    const int w = style->GetInt("w", 0);
    const int h = style->GetInt("h", 0);
    // The default of -1 marks a missing "hslider"; then the shape decides: 200 by 20 is
    // horizontal, a square is vertical.
    if (style->GetNumber("hslider", -1.0) >= 0.0) m_horizontal = style->GetBool("hslider", false);
    else m_horizontal = h < w;

    const str railTop = style->GetString("railtop", str());
    const str railMid = style->GetString("railmid", str());
    const str railBottom = style->GetString("railbot", str());
    const str thumb = style->GetString("sliderimage", str());
    const str thumbRoll = style->GetString("sliderrollimage", str());
    const str name = style->GetString("name", str());
    const float scale = float(style->GetNumber("scale", 1.0));
    // Despite its key, the offset runs across the rail, so it shifts a vertical slider's thumb in
    // x.
    m_crossOffset = style->GetInt("yoffset", 0);
    SetValue(float(style->GetNumber("value", 0.0)), true);

    auto load = [](const str& n) { return n.IsNotEmpty() ? TTexture::Get(n) : std::shared_ptr<TTexture>(); };
    SetName(name);
    // Must precede the two calls below, which use the scale for the thumb image and the thickness.
    m_scale = scale;
    SetRails(load(railTop), load(railMid), load(railBottom));
    SetThumbImages(load(thumb), load(thumbRoll));
    // SetValue above placed the thumb before its image was loaded; its length may differ now, so
    // it is placed again.
    PositionThumb();
    ComputeThickness();
}

void TSlider::Draw()
{
    TRenderer* renderer = TRenderer::Instance();
    const bool began = renderer->Begin2d();
    const int length = Length();
    const float alpha = m_alpha;
    auto pieceLength = [this](const std::shared_ptr<TTexture>& t) {
        // Height is the length along the rail for horizontal sliders too, since the art is drawn
        // upright.
        return t ? int(m_scale * float(t->GetHeight())) : 0;
    };
    const int topLength = pieceLength(m_railTop);
    const int bottomLength = pieceLength(m_railBottom);
    // Draws one piece from 'along' for 'extent' pixels, centred across.
    auto piece = [&](const std::shared_ptr<TTexture>& t, int along, int extent) {
        if (!t || extent <= 0 || t->GetWidth() <= 0 || t->GetHeight() <= 0) return;
        const int width = int(m_scale * float(t->GetWidth()));
        const int across = (m_thickness - width) / 2;
        TDrawSpec spec;
        spec.alpha = alpha;
        // Placed by its top-left corner, as a bitmap is (not centred on it).
        spec.flags = kDrawUseOffset;
        const float sx = float(width) / float(t->GetWidth());
        const float sy = float(extent) / float(t->GetHeight());
        spec.matrix.Scale(sx, sy);
        if (m_horizontal) {
            // The art is drawn for a vertical rail: a quarter turn lays it
            // along a horizontal one (its top end to the left).
            spec.matrix.Rotate(-std::numbers::pi_v<float> / 2.0f);
            // After the turn the piece extends upwards from its origin, so the origin goes to the
            // lower edge, one width further down.
            spec.matrix.SetTranslation(TVec2(float(along), float(across + width)));
        } else {
            spec.matrix.SetTranslation(TVec2(float(across), float(along)));
        }
        t->Draw(spec);
    };
    piece(m_railTop, 0, topLength);
    // The middle is stretched to fill the gap: with length 200 and ends of 16 it covers 168 from
    // 16 on. If the ends leave no gap, the extent is not positive and nothing is drawn.
    piece(m_railMid, topLength, length - topLength - bottomLength);
    piece(m_railBottom, length - bottomLength, bottomLength);
    // Ends the 2D pass only if this call began it.
    if (began) renderer->End2d();
}

bool TSlider::OnMouseDown(const TPoint* position)
{
    if (!m_thumb) return false;
    if (IsOnThumb(*position)) {
        const TPoint at = m_thumb->GetPosition();
        // Remembers where on the thumb it was gripped, so it does not jump to the pointer when the
        // drag starts.
        m_grab = TPoint(position->x - at.x, position->y - at.y);
        m_dragging = 1;
        TrackHover(true);
        return true;
    }
    const TPoint at = m_thumb->GetPosition();
    const bool before = m_horizontal ? position->x < at.x : position->y < at.y;
    // The value stays as it is; moving by a page is left to the parent.
    Tell(before ? kSliderPageUp : kSliderPageDown);
    return true;
}

bool TSlider::OnMouseMove(const TPoint* position)
{
    ShowThumbImage(IsOnThumb(*position) || m_dragging);
    const bool inside = position->x >= 0 && position->y >= 0 && position->x < GetWidth() && position->y < GetHeight();
    if (inside || m_dragging) {
        // A drag keeps tracking outside the slider's bounds too.
        TrackHover(true);
    } else {
        TrackHover(false);
        ShowThumbImage(false);
    }
    if (!m_dragging) return false;
    const int span = Length() - ThumbLength();
    const int moved = m_horizontal ? position->x - m_grab.x : position->y - m_grab.y;
    // A thumb as long as the rail leaves no room: the value stays at 0.
    const float value = span > 0 ? float(moved) / float(span) : 0.0f;
    // Gripped 5 pixels into the thumb, a pointer at 140 wants the thumb at 135; with a span of 180
    // that is 0.75. Positions past either end are limited by SetValue.
    SetValue(value, false);
    return true;
}

bool TSlider::OnMouseUp(const TPoint* position)
{
    if (!m_dragging) return false;
    m_dragging = 0;
    ShowThumbImage(IsOnThumb(*position));
    const bool inside = position->x >= 0 && position->y >= 0 && position->x < GetWidth() && position->y < GetHeight();
    if (!inside) {
        TrackHover(false);
        ShowThumbImage(false);
    }
    Tell(kSliderMouseUp);
    m_grab = TPoint();
    return true;
}

bool TSlider::OnMouseLeave()
{
    // Leaving during a drag changes nothing; OnMouseUp restores the image and ends tracking if the
    // release is outside.
    if (m_dragging) return true;
    ShowThumbImage(false);
    TrackHover(false);
    return true;
}

}  // namespace TR50
