// The small game widgets (see gamewidgets.h).
#include "game/framework/gamewidgets.h"

#include "core/render/animatedtexture.h"
#include "core/render/pixellock.h"
#include "core/render/renderer.h"
#include "core/render/texture.h"
#include "core/window/modalwindow.h"
#include "core/window/textwindow.h"
#include "core/window/windowmanager.h"
#include "core/window/windowstyle.h"
#include "game/framework/animatedsprite.h"
#include "game/framework/gamewindow.h"
#include "game/framework/gameworld.h"
#include "game/framework/helpers.h"
#include "game/framework/sceneimagering.h"

namespace TR50 {

namespace {

const WindowClassRegistrar s_atlasRegistrar("tAtlasImage", tAtlasImage::GetCreator());
const WindowClassRegistrar s_interceptRegistrar("tIntercept", tIntercept::GetCreator());
const WindowClassRegistrar s_menuSpriteRegistrar("tMenuSprite", tMenuSprite::GetCreator());

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kMenuSpriteTimerMs = 20;
constexpr int kTimerModeSimple = 1;
constexpr int kSpriteLayer = 1;

// Without a style the result is the empty string, the value the callers below already treat as a
// key that was not given.
str ReadString(TWindowStyle* style, const char* key)
{
    return style ? style->GetString(key, str()) : str();
}

// Draws the sprite with an identity parent in a full-screen viewport and
// 2-D mode; with clip, also inside the full-screen clip rectangle. Nothing
// when 2-D mode cannot be entered.
void DrawSpriteFullScreen(TRenderer& renderer, TSprite& sprite, bool clip)
{
    // The viewport is pushed before 2-D mode is tried, so its pop stands outside the test and runs
    // on both paths. The clip is pushed and popped only inside it; keep each push paired with its
    // pop when adding an early exit.
    renderer.PushViewport(TRect(0, 0, kScreenWidth, kScreenHeight));
    T2dScope scope;
    if (scope.Began()) {
        if (clip) renderer.PushFullScreenClip();
        sprite.Draw(TDrawSpec(), -1);
        scope.End();
        if (clip) renderer.PopClip();
    }
    renderer.PopViewport();
}

}  // namespace

// --- tMenuSprite ---

void tMenuSprite::Init(TWindowStyle* style)
{
    TWindow::Init(style);
    m_sprite = DAnimatedSprite::Create(kSpriteLayer);
    const str file = ReadString(style, "file");
    if (file.IsNotEmpty()) {
        m_sprite->SetTexture(TAnimatedTexture::Get(file, false));
        SetPosition(0, 0);
        SetSize(kScreenWidth, kScreenHeight);
    }
    const str anim = ReadString(style, "anim");
    // The cast holds because the sprite was made by DAnimatedSprite::Create a few lines up;
    // another sprite class there would make it undefined behaviour.
    if (anim.IsNotEmpty()) static_cast<DAnimatedSprite&>(*m_sprite).Play(anim);
    SetTimer(kMenuSpriteTimerMs, kTimerModeSimple);
}

bool tMenuSprite::OnTimer()
{
    InvalidateWindowManager();
    return true;
}

void tMenuSprite::Draw()
{
    TRenderer* renderer = TRenderer::Get();
    if (!m_sprite || !renderer) return;
    TDrawSpec& spec = m_sprite->GetDrawSpec();
    // The assignment below replaces the sprite's whole draw spec through the reference. Without
    // this copy the bits stored by SetFlip would be lost at the first draw.
    const int32_t flags = spec.flags;
    // The viewport is the whole screen, so the sprite goes to the window's
    // place on the screen: a sprite inside a placed window (the menu's road)
    // moves with it.
    TPoint position(0, 0);
    ClientToScreen(position);
    spec = TDrawSpec(TVec2(float(position.x), float(position.y)), 1.0f, 1.0f, 0);
    spec.flags = flags;
    DrawSpriteFullScreen(*renderer, *m_sprite, true);
}

void tMenuSprite::SetFlip(int flip)
{
    if (!m_sprite) return;
    int32_t& flags = m_sprite->GetDrawSpec().flags;
    // Flag bits outside the mask survive and bits of flip outside it are dropped. With flags 0x14
    // and flip 1 the result is 0x15; flip 6 keeps only its bit 2 and gives 0x16.
    flags = (flags & ~kDrawFlipMask) | (flip & kDrawFlipMask);
}

// --- tIntercept ---

void tIntercept::Init(TWindowStyle* style)
{
    TWindow::Init(style);
    const str name = ReadString(style, "mask");
    if (name.IsEmpty()) return;
    TTexturePtr image = GetSceneTexture(name, "?simple");
    if (!image) return;
    const int width = image->GetWidth();
    const int height = image->GetHeight();
    if (width <= 0 || height <= 0) return;
    TPixelLock lock(image, kLockReadOnlyMode);
    const uint32_t* pixels = lock.Pixels();
    const int pitch = lock.Pitch();
    if (lock.Holds() && pixels && pitch >= width) {
        m_mask.assign(size_t(width) * size_t(height), 0);
        for (int y = 0; y < height; ++y) {
            // The pitch counts pixels, not bytes, as it advances a 32-bit pointer. Texture rows
            // may be padded while the mask is packed: with width 100 and pitch 128, row 2 starts
            // at pixel 256 of the texture but at entry 200 of the mask.
            const uint32_t* row = pixels + size_t(y) * size_t(pitch);
            // Any red from 1 to 255 counts, so 0x00010000 is clickable and 0xff00ffff is not;
            // alpha, green and blue play no part.
            for (int x = 0; x < width; ++x) m_mask[size_t(y) * size_t(width) + size_t(x)] = (row[x] & 0x00ff0000u) ? 1 : 0;
        }
        // The size is stored only once the mask is filled. Every earlier exit leaves it 0 x 0,
        // which HitTest relies on to refuse all points.
        m_maskWidth = width;
        m_maskHeight = height;
    }
}

bool tIntercept::HitTest(const TPoint& point) const
{
    // This must come before the lookup, since the mask may be empty. One mask pixel stands for one
    // unit of the window: at width 100, point (5, 2) reads entry 205.
    if (!IsIndexBelow(point.x, m_maskWidth) || !IsIndexBelow(point.y, m_maskHeight)) return false;
    return m_mask[size_t(point.y) * size_t(m_maskWidth) + size_t(point.x)] != 0;
}

bool tIntercept::OnMouseDown(const TPoint* position)
{
    // The item is dropped on every press that arrives here, even one that misses the mask or comes
    // while someone talks.
    if (TGameWorld* world = GetGameWorld()) world->DropHeldItem();
    if (TGame::IsAnyoneTalking()) return false;
    return HitTest(*position);
}

bool tIntercept::OnMouseUp(const TPoint* /*position*/) { return false; }

// Talking is not considered here, so the area still answers to the pointer during speech although
// presses are refused.
bool tIntercept::OnMouseMove(const TPoint* position) { return HitTest(*position); }

bool tIntercept::OnMouseLeave() { return qzWindow::OnMouseLeave(); }

// --- tAtlasImage ---

void tAtlasImage::Init(TWindowStyle* style)
{
    TWindow::Init(style);
    m_sprite = DAnimatedSprite::Create(kSpriteLayer);
    if (TGameWorld* world = GetGameWorld()) m_sprite->SetTexture(world->GetAtlasFrame(ReadString(style, "frame")));
}

void tAtlasImage::Draw()
{
    TRenderer* renderer = TRenderer::Get();
    if (!m_sprite || !renderer) return;
    // Only the translation is replaced, and it is read anew at each draw, so the picture follows
    // the HUD offset.
    m_sprite->GetDrawSpec().matrix.SetTranslation(GetHUDOffset());
    DrawSpriteFullScreen(*renderer, *m_sprite, false);
}

bool tAtlasImage::OnTimer()
{
    InvalidateWindowManager();
    return true;
}

// --- TRolloverWindow ---

TRolloverWindow::~TRolloverWindow()
{
    if (!m_hovering) return;
    // The hover registration made in OnMouseMove holds this window, so it has to be withdrawn
    // before the object is gone.
    RemoveHoverWindowFromTop(this);
    m_hovering = false;
    // Detached by now: the dialog is found again on the modal stack, where
    // only open (live) dialogs are.
    if (TWindowManager* windows = GetWindowManager()) {
        for (TWindow* dialog : windows->GetModalStack())
            if (dialog->GetSerial() == m_hoverDialog) SetActiveIn(dialog, false);
    }
    InvalidateWindowManager();
}

void TRolloverWindow::PostChildrenInit(TWindowStyle* style)
{
    TWindow::PostChildrenInit(style);
    m_activate = ReadString(style, "activate");
    m_text = ReadString(style, "text");
}

void TRolloverWindow::SetActive(bool on)
{
    if (TModalWindow* dialog = GetModalParent()) SetActiveIn(dialog, on);
    InvalidateWindowManager();
}

void TRolloverWindow::SetActiveIn(TWindow* dialog, bool on)
{
    if (m_activate.IsEmpty()) return;
    // The target is looked up by name at each change and no pointer to it is kept, so it may be
    // created or destroyed between two hovers.
    TWindow* target = dialog->FindChild(m_activate, -1);
    if (!target) return;
    if (on) {
        ShowWindowIfAny(target);
        // An empty text leaves the target's own wording, and a target that is not a text window is
        // still shown. Hiding does not restore the earlier text.
        if (m_text.IsNotEmpty())
            if (TText* text = WindowCast<TText>(target)) text->SetText(m_text);
    } else {
        HideWindowIfAny(target);
    }
}

void TRolloverWindow::StopHovering()
{
    RemoveHoverWindowFromTop(this);
    m_hovering = false;
    SetActive(false);
}

bool TRolloverWindow::OnMouseMove(const TPoint* position)
{
    // The first move starts the hover without a look at the rectangle; later moves are tested, so
    // one that falls outside ends it without waiting for OnMouseLeave.
    if (!m_hovering) {
        m_hovering = true;
        TModalWindow* dialog = GetModalParent();
        m_hoverDialog = dialog ? dialog->GetSerial() : 0;
        AddHoverWindowToTop(this);
        SetActive(true);
    } else if (!GetClientRect().Contains(*position)) {
        StopHovering();
    }
    // The move is reported as not handled even when it changed the hover state.
    return false;
}

bool TRolloverWindow::OnMouseLeave()
{
    // OnMouseMove may have ended the hover already; the test keeps the removal and the hiding from
    // running twice.
    if (m_hovering) StopHovering();
    return false;
}

}  // namespace TR50
