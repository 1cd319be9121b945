// Drawing a scene: the roots, the actors' passes, the fade, the hover label,
// the say text, the masking texture and the developer views.
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "core/base/settings.h"
#include "core/render/pixellock.h"
#include "core/render/renderer.h"
#include "core/script/luawrappers.h"
#include "core/window/markuptext.h"
#include "game/framework/animatedsprite.h"
#include "game/framework/devswitches.h"
#include "game/framework/gameclock.h"
#include "game/framework/gamewindow.h"
#include "game/framework/texturefill.h"
#include "game/world/actorenums.h"
#include "game/world/box2dscene.h"
#include "game/world/gamestate.h"
#include "game/world/girl.h"
#include "game/world/inventory.h"
#include "game/world/pathdebug.h"
#include "game/world/pathfind.h"
#include "game/world/scene.h"
#include "game/world/world.h"

namespace TR50 {

namespace {

// Labels and keys of "cheat_table" longer than this are cut.
constexpr int kMaxStateViewEntries = 4096;

std::unique_ptr<TTextGraphic>& DeveloperText()
{
    // One text graphic is shared by all scenes. It is made on first use in DrawDeveloperViews and
    // kept between frames.
    static std::unique_ptr<TTextGraphic> text;
    return text;
}

bool IsCheatMode() { return TSettings::GetBool("cheatmode"); }

// The integer part of a division that drops the remainder, as the box
// arithmetic of the label does on whole pixels.
int Half(int v) { return v / 2; }

}  // namespace

tScene::tToolTipStyle& tScene::ToolTipStyle()
{
    // A single style serves every scene. It is returned by reference, so a change made through it
    // shows the next time any scene places or draws its label.
    static tToolTipStyle style;
    return style;
}

// Without this call the graphic would live until static destruction at program exit. Calling it
// early or twice does no harm, since DrawDeveloperViews makes a new graphic when it finds none.
void tScene::ReleaseDeveloperText() { DeveloperText().reset(); }

void tScene::Draw()
{
    UpdateDrawSpec();
    // The camera follows before the roots are drawn, so the world root already carries this
    // frame's offset.
    if (m_followedActor) FollowCamera();
    for (const auto& actor : m_actors) {
        if (!actor) continue;
        // Speech boxes and sprites are brought up to date for all actors in a pass of their own,
        // ahead of the roots' drawing, so what is drawn below reflects this frame's state.
        HookActorPlaceSpeechBox(actor.get());
        HookActorUpdateSprites(actor.get());
    }
    UpdateDrawSpec();
    // The order is the layering: the fixed root under the world first, then the world, then the
    // fixed root over it. All three take the slide's scale and origin from the same draw spec.
    for (const TSpritePtr* root : {&m_fixedScreenUnderRoot, &m_worldRoot, &m_fixedScreenRoot})
        if (*root) (*root)->Draw(m_sceneDrawSpec, -1);
    SetDrawBlendMode(0);
    if (IsCheatMode()) DrawDeveloperViews();
    for (const auto& actor : m_actors) {
        // Actors at DEPTH_OVER_HUD are left for DrawOverHud, which runs the same two steps for
        // them, so no actor is drawn by both passes.
        if (!actor || actor->GetDepthMode() == DEPTH_OVER_HUD) continue;
        if (actor->GetPartyDepth() == 0) HookActorDrawParty(actor.get());
        HookActorDrawSpeech(actor.get());
    }
    // The fade moves with the game, and stops while it is paused, except a
    // fade that clears (a room coming in): that one goes on, so a pause at
    // a room's start shows the room behind the pause dialog, not the black
    // the room starts under.
    if (!IsPaused() || m_fadeTarget.a < m_fadeColor.a) UpdateFade();
    // Drawn here, the fade covers the roots and the speech above, while the overlays, hover label
    // and say text below stay visible over it. With m_fadeOverHud set, DrawOverHud draws it
    // instead.
    if (!m_fadeOverHud) DrawFade();
    HookResetOverlayLabels();
    for (const auto& actor : m_actors)
        if (actor) HookActorDrawOverlay(actor.get());
    const tSaySpec& style = m_defaultSaySpec;
    // The label object can exist without being shown; it also needs an actor in that mode. The box
    // goes first so that the text lies on top of it.
    if (m_hoverLabel && HasActorInMode2()) {
        DrawHoverLabelBox();
        m_hoverLabel->SetPadding(style.linePadding);
        m_hoverLabel->Draw(m_hoverLabelPosition, -1, 1.0f, 1.0f);
    }
    if (m_sayText) {
        m_sayText->SetPadding(style.linePadding);
        // Only the top left corner of the style's box is needed here, as SetSayText already laid
        // the text out to the box's width and height.
        m_sayText->Draw(TVec2(float(style.box.left), float(style.box.top)), -1, 1.0f, 1.0f);
    }
    if (GetDeveloperSwitches().meshView && m_maskingTexture) {
        TSpritePtr view = TSprite::Create(1, m_maskingTexture);
        view->GetDrawSpec() = TDrawSpec(TVec2(20.0f, 20.0f), 1.0f, 1.0f, kDrawUseOffset);
        view->Draw(TDrawSpec(), -1);
    }
}

void tScene::DrawOverHud()
{
    // The root is placed afresh from the HUD's offset on each draw, so it moves along with the
    // HUD, and it is skipped while the HUD is disabled.
    if (IsHUDEnabled() && m_overHudRoot) {
        const TVec2 offset = GetHUDOffset();
        m_overHudRoot->GetDrawSpec().matrix.m[2][0] = offset.x;
        m_overHudRoot->GetDrawSpec().matrix.m[2][1] = offset.y;
        // Reuses the draw spec that Draw worked out, so Draw has to run first in a frame for the
        // slide to be current.
        m_overHudRoot->Draw(m_sceneDrawSpec, -1);
    }
    // The fade covers the root drawn above, but the speech of the over-HUD actors comes after it
    // and stays readable.
    if (m_fadeOverHud) DrawFade();
    for (const auto& actor : m_actors) {
        if (!actor || actor->GetDepthMode() != DEPTH_OVER_HUD) continue;
        if (actor->GetPartyDepth() == 0) HookActorDrawParty(actor.get());
        HookActorDrawSpeech(actor.get());
    }
}

// --- The hover label ---

void tScene::ShowHoverLabel(const str& text, const TVec2& position, const TColor* color, const TColor* outline)
{
    // The old label goes first in every case, so passing an empty text is the way to hide the
    // label.
    m_hoverLabel.reset();
    if (text.IsEmpty()) return;
    const tSaySpec& style = m_defaultSaySpec;
    // The outline tag is put in front of the text as markup. A null color falls back to the
    // style's colour. MoveHoverLabel depends on the 200 by 30 layout size given here.
    m_hoverLabel = std::make_unique<TTextGraphic>(m_defaultSaySpec.GetOutlineTag(outline) + text, 200, 30, 9, style.font,
                                                  style.lineHeight, color ? *color : style.color);
    MoveHoverLabel(position);
}

void tScene::MoveHoverLabel(const TVec2& position)
{
    // Does nothing without a label, so it may be called while none is shown.
    if (!m_hoverLabel) return;
    TRect laid;
    m_hoverLabel->GetTextBounds(&laid, 1.0f);
    const int w = (laid.right - laid.left) + m_hoverLabel->GetText().Length();
    const int h = laid.bottom - laid.top;
    const int x = int(position.x), y = int(position.y);
    // Centres the 200 wide layout on the position and leaves 10 pixels under its 30 high area: 200
    // / 2 = 100 and 30 + 10 = 40. A change to the size in ShowHoverLabel must be matched here.
    m_hoverLabelPosition = TVec2(position.x - 100.0f, position.y - 40.0f);
    const tToolTipStyle& tip = ToolTipStyle();
    // The box is built around the measured text, not the 200 by 30 layout area, with its lower
    // edge 10 above the position before the margin is added. For w = 80, marginX = 4 and x = 50 it
    // runs from 6 to 94.
    TRect box(x - Half(w) - tip.marginX, y - h - 10 - tip.marginY, x + Half(w) + tip.marginX, y - 10 + tip.marginY);
    const TRect& bounds = m_textBounds;
    const int boxW = box.right - box.left, boxH = box.bottom - box.top;
    int dx = 0, dy = 0;
    // A box wider than the bounds is centred on them and sticks out equally on both sides.
    // Otherwise it is pushed in by just the overlap: a left edge of 6 against bounds starting at
    // 10 gives dx = 4.
    if (boxW > bounds.right - bounds.left) dx = (Half(bounds.left + bounds.right) - Half(boxW)) - box.left;
    else if (box.left < bounds.left) dx = bounds.left - box.left;
    else if (box.right > bounds.right) dx = bounds.right - box.right;
    if (boxH > bounds.bottom - bounds.top) dy = (Half(bounds.top + bounds.bottom) - Half(boxH)) - box.top;
    else if (box.top < bounds.top) dy = bounds.top - box.top;
    if (box.bottom > bounds.bottom) dy = bounds.bottom - box.bottom;
    m_hoverLabelBox = TRect(box.left + dx, box.top + dy, box.right + dx, box.bottom + dy);
    // The text takes the same shift as the box, which keeps the two aligned after the push.
    m_hoverLabelPosition += TVec2(float(dx), float(dy));
}

void tScene::DrawHoverLabelBox() { DrawLabelBox(m_hoverLabelBox, ToolTipStyle().fill, ToolTipStyle().edge); }

void tScene::DrawLabelBox(const TRect& b, const TColor& fill, const TColor& edge)
{
    TRenderer* renderer = TRenderer::Get();
    if (!renderer) return;
    renderer->FillRect(b, fill);
    // The four edges are strips one pixel thick laid over the fill. Right and bottom are
    // exclusive, so those strips start at right - 1 and bottom - 1 to stay inside the box.
    renderer->FillRect(TRect(b.left, b.top, b.left + 1, b.bottom), edge);
    renderer->FillRect(TRect(b.right - 1, b.top, b.right, b.bottom), edge);
    renderer->FillRect(TRect(b.left, b.top, b.right, b.top + 1), edge);
    renderer->FillRect(TRect(b.left, b.bottom - 1, b.right, b.bottom), edge);
}

void tScene::SetSayText(const str& text)
{
    const tSaySpec& style = m_defaultSaySpec;
    // Each call builds a new graphic and drops the previous one. The style is read now, so later
    // changes to its font, size or colour do not reach a text already set.
    m_sayText = std::make_unique<TTextGraphic>(text, style.box.right - style.box.left, style.box.bottom - style.box.top,
                                               style.textFlags, style.font, style.lineHeight, style.color);
}

void tScene::RemoveSayText() { m_sayText.reset(); }

void tScene::SetTextBoundsLTRB(int left, int top, int rightMargin, int bottomMargin)
{
    // Scripts may give any margin and screen size: the edges are worked out
    // wide and clamped to the int range.
    auto edge = [](float size, int margin) {
        // A size that is infinite or not a number counts as 0. The clamp comes before the cast
        // because converting a double outside the int range is undefined. A width of 1024.7 with a
        // margin of 20 gives 1004.
        const double value = std::isfinite(size) ? double(size) : 0.0;
        return int(std::clamp(std::trunc(value) - double(margin), double(INT32_MIN), double(INT32_MAX)));
    };
    m_textBounds = TRect(left, top, edge(m_screenSize.x, rightMargin), edge(m_screenSize.y, bottomMargin));
}

// --- The masking texture ---

void tScene::CreateMaskingTexture(const TRect& rect)
{
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    // An empty or inverted rectangle leaves both the old texture and the old m_maskingRect in
    // place.
    if (w <= 0 || h <= 0) return;
    // The texture is kept while it is large enough in both directions, so it can be larger than
    // the rectangle in use. TestMaskingTexture therefore limits its scan by the rectangle's size.
    if (!m_maskingTexture || m_maskingTexture->GetWidth() < w || m_maskingTexture->GetHeight() < h)
        m_maskingTexture = TTexture::Create(w, h, true, 1);
    if (!m_maskingTexture) return;
    // The whole texture is cleared to zero alpha, not just the used part, so nothing from an
    // earlier use can count as a hit.
    if (TRenderer* renderer = TRenderer::Get())
        renderer->FillRect(TRect(0, 0, m_maskingTexture->GetWidth(), m_maskingTexture->GetHeight()),
                           TColor(0.0f, 0.0f, 0.0f, 0.0f), m_maskingTexture);
    m_maskingRect = rect;
}

void tScene::RenderIntoMaskingTexture(tGirl* actor)
{
    TRenderer* renderer = TRenderer::Get();
    if (!actor || !m_maskingTexture || !renderer) return;
    // From here on each successful begin needs its matching end: End2d only if Begin2d succeeded,
    // EndRenderTarget in both cases.
    if (!renderer->BeginRenderTarget(m_maskingTexture)) return;
    if (renderer->Begin2d()) {
        HookActorUpdateSprites(actor);
        TSpritePtr sprite = actor->GetAnimatedSprite();
        // The animated sprite is preferred, and the image sprite is used only when there is none.
        if (!sprite) sprite = actor->GetImageSprite();
        if (sprite) {
            // Shifts the drawing so that the corner of m_maskingRect falls on texel (0, 0). For a
            // rectangle starting at (300, 120) the offset is (-300, -120).
            TDrawSpec spec(TVec2(float(-m_maskingRect.left), float(-m_maskingRect.top)), 0.5f, 1.0f, 0);
            spec.blendMode = 6;
            sprite->Draw(spec, -1);
        }
        renderer->End2d();
    }
    renderer->EndRenderTarget();
}

bool tScene::TestMaskingTexture(int threshold)
{
    if (!m_maskingTexture) return false;
    // The lock lasts until the function returns, so the pixel pointer stays usable for the whole
    // scan.
    TPixelLock lock(m_maskingTexture, kLockReadOnlyMode);
    const uint32_t* pixels = lock.Pixels();
    const int pitch = lock.Pitch();
    if (!lock.Holds() || !pixels) return false;
    const int w = std::min(m_maskingRect.right - m_maskingRect.left, m_maskingTexture->GetWidth());
    const int h = std::min(m_maskingRect.bottom - m_maskingRect.top, m_maskingTexture->GetHeight());
    bool hit = false;
    // The scan covers only the rectangle's part of the texture, from the bottom right corner, and
    // stops at the first hit. Rows are pitch pixels apart, which may be more than w. The top byte
    // of a pixel is its alpha, so a threshold of 128 asks for at least about half opacity, and one
    // of 0 or less is met by the first pixel.
    for (int y = h - 1; y >= 0 && !hit; --y)
        for (int x = w - 1; x >= 0; --x)
            if (int(pixels[size_t(y) * size_t(pitch) + size_t(x)] >> 24) >= threshold) {
                hit = true;
                break;
            }
    return hit;
}

// --- Developer views ---

str tScene::BuildStateViewText()
{
    lua_State* L = m_scriptStack.GetState();
    if (!L) return str();
    // The stack height is saved because the loop can leave with an extra value still pushed; the
    // lua_settop at the end restores it on every path.
    const int top = lua_gettop(L);
    str text;
    LuaRawLookupGlobal(L, "cheat_table");
    if (lua_istable(L, -1)) {
        // Entries are read from 1 upwards, and the first one that is not a table ends the list, so
        // a gap hides whatever follows it.
        for (int i = 1; i <= kMaxStateViewEntries; ++i) {
            lua_rawgeti(L, -1, i);
            if (!lua_istable(L, -1)) break;
            lua_rawgeti(L, -1, 1);
            lua_rawgeti(L, -2, 2);
            const str label = m_scriptStack.ToString(-2);
            const str key = m_scriptStack.ToString(-1);
            // Removes the key, the label and the entry, so cheat_table is on top again for the
            // next lua_rawgeti.
            lua_pop(L, 3);
            const str first = key.Mid(0, 1);
            const str bare = key.Mid(1);
            str shown = bare;
            str value;
            // The key's first character picks how the value is shown. With "!" the rest of the key
            // is looked up and shown as ON or OFF; "+" and "-" show the number itself and keep the
            // sign in the displayed key.
            if (first == str("!")) {
                value = HookGameInt(bare) != 0 ? "ON" : "OFF";
            } else if (first == str("+") || first == str("-")) {
                shown = key;
                value = StrFormat("%d", HookGameInt(bare));
            } else if (first == str("?")) {
                static const char* const kStates[] = {"NOT ADDED", "ADDED NEW", "ADDED", "COMPLETED NEW", "COMPLETED"};
                // The clamp keeps the index inside the five names, so a stored 7 shows as
                // COMPLETED and a negative value as NOT ADDED.
                value = kStates[std::clamp(HookGameInt(str("napkin_") + bare), 0, 4)];
            } else if (first == str("@")) {
                value = HookHaveItem(bare) ? "HAVE" : "NOT";
            } else {
                // A key without a known prefix is looked up whole, its first character included.
                shown = key;
                value = HookGameInt(key) != 0 ? "ON" : "OFF";
            }
            text += StrFormat("[%s] = [%s] = %s\n", label.c_str(), shown.c_str(), value.c_str());
        }
    }
    lua_settop(L, top);
    if (text.IsEmpty()) return text;
    return str("<outline color='ffffff' size='1'><font size = '15'>") + text;
}

void tScene::DrawDeveloperViews()
{
    TDeveloperSwitches& dev = GetDeveloperSwitches();
    // Only the scene in the active slot writes the text, so the shared graphic is not drawn twice
    // when several scenes are drawn.
    if (dev.stateView && GetActiveSceneSlot() == this) {
        const str text = BuildStateViewText();
        if (text.IsNotEmpty()) {
            std::unique_ptr<TTextGraphic>& graphic = DeveloperText();
            if (!graphic) graphic = std::make_unique<TTextGraphic>(text, 1024, 768, 0, str(), 10, TColor(0, 0, 0, 1));
            else graphic->SetText(text);
            graphic->Draw(TVec2(20.0f, 0.0f), -1, 1.0f, 1.0f);
        }
    }
    if (dev.meshView) {
        HookDrawPhysicsDebug();
        // The negated camera position turns world coordinates into screen ones, as for the world
        // root.
        m_ground.DrawOverlay(-m_cameraPosition, 0.0f, true);
    }
    // Each walker's last route.
    if (dev.pathView)
        for (const std::unique_ptr<tGirl>& actor : m_actors)
            DrawPathDebug(actor->PathFinder().Route(), actor->PathFinder().Goal(), m_cameraPosition.x, m_cameraPosition.y,
                          m_pathViewPoint, m_pathViewMeshPoint);
}

// --- Joins with the actors' drawing; the physics view and the game state ---

void tScene::HookActorPlaceSpeechBox(tGirl* actor) { actor->PlaceSpeechBox(); }
void tScene::HookActorUpdateSprites(tGirl* actor) { actor->UpdateSprites(); }
void tScene::HookActorDrawParty(tGirl* actor) { actor->DrawParty(); }
void tScene::HookActorDrawSpeech(tGirl* actor) { actor->DrawSpeech(); }
void tScene::HookActorDrawOverlay(tGirl* actor) { actor->DrawOverlay(); }
void tScene::HookResetOverlayLabels() {}
void tScene::HookDrawPhysicsDebug() { DrawPhysicsDebug(); }
int tScene::HookGameInt(const str& name) { return tGamestate::Instance().Get(name); }
bool tScene::HookHaveItem(const str& key)
{
    const tInventory* bag = tGamestate::Instance().GetInventory(0);
    // A missing inventory counts as not having the item.
    return bag && bag->CheckInventory(key);
}

}  // namespace TR50
