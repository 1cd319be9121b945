// The actor's speech: a line shown in a bubble beside the mouth (or in a
// box placed relative to the actor), its voice, the talk animation while it
// lasts and its end; and the joining points with the rest of the actor and
// scene code.
#include <cmath>

#include "core/base/settings.h"
#include "core/render/effect.h"
#include "core/render/renderer.h"
#include "game/framework/animatedsprite.h"
#include "game/framework/devswitches.h"
#include "game/framework/gameenums.h"
#include "game/framework/gamewindow.h"
#include "game/framework/sfxmanager.h"
#include "game/world/facing.h"
#include "game/world/actorenums.h"
#include "game/world/girl.h"
#include "game/world/mesh.h"
#include "game/world/scene.h"
#include "game/world/worldadapters.h"
#include "platform/gpudevice.h"

namespace TR50 {

namespace {

constexpr int kBubbleLayer = 1999;
constexpr int kBubbleShow = 1;
// AutoFlip and ForceFlip cancel each other when both apply, while the two vertical bits simply add
// up; PlaceBubble decides both.
constexpr int kBubbleAutoFlip = 2;
constexpr int kBubbleForceFlip = 4;
constexpr int kBubbleAutoVFlip = 8;
constexpr int kBubbleForceVFlip = 16;
constexpr int kClampScreen = 1;

// The text alignments written into bits 0-1 (horizontal) and 2-3
// (vertical) of the text flags; other alignment values leave the bits.
int AlignedTextFlags(int flags, int hAlign, int vAlign)
{
    // Each branch clears its two-bit field before setting it, so no old alignment shows through.
    // Flags 0x9 with hAlign 2 and vAlign 0 become 0xA, then 0x2.
    if (hAlign == 0) flags &= ~0x3;
    else if (hAlign == 1) flags = (flags & ~0x3) | 0x1;
    else if (hAlign == 2) flags = (flags & ~0x3) | 0x2;
    if (vAlign == 0) flags &= ~0xC;
    else if (vAlign == 1) flags = (flags & ~0xC) | 0x4;
    else if (vAlign == 2) flags = (flags & ~0xC) | 0x8;
    return flags;
}

}  // namespace

void tGirl::DetachSprite(const TSpritePtr& sprite)
{
    // Null sprites and sprites without a parent pass through untouched, so callers may release
    // speech parts that were never made or attached.
    if (sprite)
        if (TSprite* parent = sprite->GetParent()) parent->RemoveChild(sprite);
}

void tGirl::OutlineRect(const TRect& r, const TColor& color)
{
    TRenderer* renderer = TRenderer::Get();
    if (!renderer) return;
    // Right and bottom are exclusive, so those edges are drawn one pixel inside: a rectangle from
    // 0 to 10 gets its bottom line on row 9.
    renderer->FillRect(TRect(r.left, r.top, r.right, r.top + 1), color);
    renderer->FillRect(TRect(r.left, r.bottom - 1, r.right, r.bottom), color);
    renderer->FillRect(TRect(r.left, r.top, r.left + 1, r.bottom), color);
    renderer->FillRect(TRect(r.right - 1, r.top, r.right, r.bottom), color);
}

TVec2 tGirl::CameraUnlessScreenFixed() const
{
    // A screen-fixed actor's position is already in screen coordinates (see GetScreenPosition), so
    // no camera may be subtracted from it.
    if (m_flags & (AFLAG_FIXED_SCREEN | AFLAG_FIXED_SCREEN_UNDER)) return TVec2(0.0f, 0.0f);
    return HookCameraPosition();
}

// --- Lines ---

void tGirl::Say(const str& id, int frames) { SayLine(id, frames, false); }

void tGirl::SayBG(const str& id, int frames) { SayLine(id, frames, true); }

void tGirl::SayLine(const str& id, int frames, bool background)
{
    // An empty id says nothing new: it takes the speech sprites down, rests the mouth and clears
    // the emotion, without touching the voice.
    if (id.IsEmpty()) {
        StopTalking();
        ClearEmotion();
        return;
    }
    const str text = LookupStringOrDefault(id);
    // The flag silences only the voice; the text is still shown below. The id selects the voice,
    // and the looked-up text goes along with it.
    if (!(m_flags & AFLAG_NO_VOX)) {
        tSFXManager* sfx = tSFXManager::GetInstance();
        if (background) sfx->PlayBGVox(id, text);
        else sfx->PlayVox(id, text);
    }
    SayRawEx(text, frames, background);
}

void tGirl::SayRawEx(const str& text, int frames, bool /*background*/)
{
    // Durations come in frames at 60 per second, while the actor's clock runs in seconds.
    const float seconds = float(frames) / 60.0f;
    // The previous line goes first, whichever way it was shown, so that two texts never stand
    // together for one actor.
    ReleaseSpeechSprites();
    HookRemoveSceneSayText();
    if (text.IsEmpty()) {
        StopTalking();
    } else {
        // The outline tag goes only into the shown copy; the ellipsis test further down needs the
        // text as it was passed in.
        str shown = text;
        if (m_saySpec.outlineSize > 0) shown = m_saySpec.GetOutlineTag() + shown;
        // A conversation actor hands its text to the scene and makes no sprite of its own, yet it
        // still gets the talking flag and the end time below.
        if (HookIsConversationActor()) {
            HookShowSceneSayText(shown);
        } else {
            // The result is stored back in the spec, so an alignment value outside 0 to 2 keeps
            // whatever an earlier line set.
            m_saySpec.textFlags = AlignedTextFlags(m_saySpec.textFlags, m_saySpec.textHAlign, m_saySpec.textVAlign);
            const bool bubble = (m_saySpec.bubbleMode & kBubbleShow) != 0;
            int width = m_saySpec.box.Width();
            int height = m_saySpec.box.Height();
            if (bubble) {
                // The slot must be chosen before the text sprite is made, because the chosen
                // bubble's text box replaces the spec's own box as the text size.
                m_bubbleSlot = m_saySpec.ChooseBubble(shown);
                const TRect& textBox = m_saySpec.bubbles[size_t(m_bubbleSlot & 1)].textBox;
                width = textBox.Width();
                height = textBox.Height();
            }
            m_speechTextSprite = TTextSprite::Create(width, height, m_saySpec.textFlags, m_saySpec.font,
                                                     m_saySpec.lineHeight, m_saySpec.color, 0);
            m_speechTextSprite->SetPadding(m_saySpec.linePadding);
            m_speechTextSprite->SetText(shown);
            if (bubble) CreateBubbleSprite();
        }
        // A line that is just an ellipsis, as three dots or as the single UTF-8 character, is a
        // silence: it is shown without setting the talking flag.
        if (!(text == "...") && !(text == "\xE2\x80\xA6")) m_flags |= AFLAG_TALKING;
        SetAppropriateAnim();
    }
    // UpdateSpeechTimer acts only on times above zero, so negative and zero durations both leave
    // the line without a timed end. With the clock at 5.0, 120 frames give an end at 7.0.
    if (seconds < 0.0f) m_talkEndTime = -1.0f;
    else if (seconds > 0.0f) m_talkEndTime = m_actorClock + seconds;
    else m_talkEndTime = 0.0f;
}

void tGirl::UpdateSpeechTimer()
{
    if (m_talkEndTime > 0.0f && m_actorClock >= m_talkEndTime) {
        // Cleared before the empty line is said, so the same line cannot run out twice.
        m_talkEndTime = 0.0f;
        SayRaw(str(), 0);
    }
}

void tGirl::StopMouth()
{
    // The animation is chosen again only when the flag really changes, so stopping a silent actor
    // does not disturb what it is playing.
    if (!(m_flags & AFLAG_TALKING)) return;
    m_flags &= ~AFLAG_TALKING;
    SetAppropriateAnim();
}

void tGirl::StopTalking()
{
    ReleaseSpeechSprites();
    StopMouth();
}

void tGirl::ReleaseSpeechSprites()
{
    // Each sprite has to leave its parent before the pointer is dropped, since the pointer is
    // needed to find that parent.
    DetachSprite(m_speechTextSprite);
    m_speechTextSprite.reset();
    DetachSprite(m_bubbleSprite);
    m_bubbleSprite.reset();
    DetachSprite(m_textImageSprite);
    m_textImageSprite.reset();
}

// --- Bubble and box ---

void tGirl::CreateBubbleSprite()
{
    const str image = m_saySpec.bubbles[size_t(m_bubbleSlot & 1)].image;
    if (!m_bubbleSprite && !image.IsEmpty()) {
        m_bubbleSprite = DAnimatedSprite::Create(kBubbleLayer);
        // Hidden and parked far off screen until PlaceBubble gives it a real place and shows it.
        m_bubbleSprite->SetVisible(false);
        m_bubbleSprite->GetDrawSpec() = TDrawSpec(TVec2(-1000.0f, -1000.0f), 1.0f, 1.0f, 0);
    }
    if (m_bubbleSprite) {
        if (m_scene && m_scene->IsInAtlas(image)) {
            m_scene->SetSpriteFromAtlas(m_bubbleSprite, image);
            m_bubbleSprite->GetDrawSpec().flags &= ~kDrawUseOffset;
        } else {
            const str path = m_scene ? m_scene->ResolveScenePath(image) : image;
            // A plain texture: the sprite shows it without an image set.
            m_bubbleSprite->SetTexture(FindAtlasImage(path));
            m_bubbleSprite->GetDrawSpec().flags |= kDrawUseOffset;
        }
    }
    // Placing comes last because PlaceBubble gives up on a bubble that has no texture yet.
    PlaceSpeechBox();
}

void tGirl::PlaceSpeechBox()
{
    if (!m_speechTextSprite) return;
    const TRect& box = m_saySpec.box;
    if (HookIsConversationActor()) {
        m_textPosition = TVec2(float(box.left), float(box.top));
        return;
    }
    // A fixed box is already in screen coordinates: actor position, background scale and clamping
    // are all skipped.
    if (m_saySpec.fixed) {
        m_textPosition = TVec2(float(box.left), float(box.top));
        PlaceBubble();
        return;
    }
    const int w = box.Width();
    const int h = box.Height();
    float left = float(box.left);
    float top = float(box.top);
    const int valign = m_saySpec.boxVAlign;
    // The box's top centre scales with the background but its size does not. Left 10, top -100,
    // size 100 by 40, scale 0.5 and valign 2: (60, -100) becomes (30, -50), then left -20 and top
    // -90.
    if (valign >= 0 && valign <= 2) {
        TVec2 v(float(box.left + w / 2), float(box.top));
        v *= HookBGScale();
        v.x -= float(w / 2);
        if (valign == 1) v.y -= float(h / 2);
        else if (valign == 2) v.y -= float(h);
        left = std::trunc(v.x);
        top = std::trunc(v.y);
    }
    const TVec2 screen = HookScreenPosition();
    left += screen.x;
    top += screen.y;
    // The left and top edges are tested first, so a box too large for the bounds can still overrun
    // on the right or bottom. With bounds 10 to 1014, a box 100 wide at 950 moves by -36 to 914.
    if (m_saySpec.clamp == kClampScreen) {
        const TRect bounds = HookTextBounds();
        float dx = 0.0f, dy = 0.0f;
        if (left < float(bounds.left)) dx = float(bounds.left) - left;
        else if (left + float(w) > float(bounds.right)) dx = float(bounds.right) - (left + float(w));
        if (top < float(bounds.top)) dy = float(bounds.top) - top;
        else if (top + float(h) > float(bounds.bottom)) dy = float(bounds.bottom) - (top + float(h));
        left += dx;
        top += dy;
    }
    m_textPosition = TVec2(left, top);
    // A bubble that can be drawn replaces the position just stored; otherwise that position
    // stands.
    PlaceBubble();
}

void tGirl::PlaceBubble()
{
    if (!(m_saySpec.bubbleMode & kBubbleShow) || !m_bubbleSprite) return;
    if (!m_bubbleSprite->GetTexture()) return;
    // The cast relies on CreateBubbleSprite making this sprite as a DAnimatedSprite.
    const bool atlasFrame = static_cast<DAnimatedSprite*>(m_bubbleSprite.get())->GetAnimatedTexture() != nullptr;
    const int mode = m_saySpec.bubbleMode;
    const bool facingLeft = m_currentFacing == DIR_SW || m_currentFacing == DIR_W || m_currentFacing == DIR_NW;
    // Exclusive or: a forced flip on an actor facing left with automatic flipping comes out
    // unflipped.
    const bool hflip = ((mode & kBubbleForceFlip) != 0) != (((mode & kBubbleAutoFlip) != 0) && facingLeft);
    m_mouthPoint = HookScreenPosition() + m_saySpec.mouthInActor.MulComponents(GetScale());
    const tSayBubble& slot = m_saySpec.bubbles[size_t(m_bubbleSlot & 1)];
    // The way from the tail's tip to the text box's corner within the bubble picture; the tip is
    // what must land on the mouth.
    TVec2 d = TVec2(float(slot.textBox.left), float(slot.textBox.top)) - slot.tail;
    // Flips automatically when the unflipped text would start less than 6 pixels below the top of
    // the screen.
    const bool vflip = (mode & kBubbleForceVFlip) || ((mode & kBubbleAutoVFlip) && m_mouthPoint.y + d.y < 6.0f);
    TDrawSpec spec(m_mouthPoint, 1.0f, 1.0f, 0);
    if (!atlasFrame) {
        spec.flags |= kDrawUseOffset;
        spec.offset = TVec2(0.0f, 0.0f);
    }
    if (hflip) {
        spec.flags ^= kDrawFlipHorizontal;
        // Mirrors the text box about the tail. With d.x -30 and width 100 the box spans -30 to 70;
        // flipped, d.x is -70 and it spans -70 to 30.
        d.x = -d.x - float(slot.textBox.Width());
        spec.matrix.m[2][0] += slot.tail.x;
    } else {
        spec.matrix.m[2][0] -= slot.tail.x;
    }
    if (vflip) {
        spec.flags ^= kDrawFlipVertical;
        d.y = -d.y - float(slot.textBox.Height());
        spec.matrix.m[2][1] += slot.tail.y;
    } else {
        spec.matrix.m[2][1] -= slot.tail.y;
    }
    // The whole spec is replaced, so flips from an earlier placement do not linger.
    m_bubbleSprite->GetDrawSpec() = spec;
    // AttachSpeechSprites may have lowered the layer to 1, so it is set again here.
    m_bubbleSprite->SetLayer(kBubbleLayer);
    m_bubbleSprite->SetVisible(true);
    m_textPosition = m_mouthPoint + d;
}

void tGirl::DrawSpeech()
{
    if (!m_visible || (m_flags & AFLAG_TEXT_ON_ACTOR) || !m_speechTextSprite || m_textImageMade) return;
    // The bubble is drawn first so that the text lies on top of it.
    if (m_bubbleSprite) m_bubbleSprite->Draw(TDrawSpec(), -1);
    TVec2 p = m_speechTextSprite->GetOrigin() + m_textPosition;
    if (m_depthMode == DEPTH_OVER_HUD) p += GetHUDOffset();
    TDrawSpec spec(p, 1.0f, 1.0f, kDrawUseOffset);
    spec.matrix.Rotate(m_saySpec.angle);
    // A picture of the text (AltTextToImage) is drawn in its place.
    const TSpritePtr drawn = m_textImageSprite ? m_textImageSprite : TSpritePtr(m_speechTextSprite);
    drawn->GetDrawSpec() = spec;
    drawn->Draw(TDrawSpec(), -1);
    if (TSettings::GetBool("cheatmode") && HookTextBoxOverlay()) {
        TRenderer* renderer = TRenderer::Get();
        if (!renderer) return;
        const int x = int(m_textPosition.x), y = int(m_textPosition.y);
        OutlineRect(TRect(x, y, x + m_speechTextSprite->GetWidth(), y + m_speechTextSprite->GetHeight()),
                    TColor(1.0f, 0.0f, 1.0f, 1.0f));
        if (m_saySpec.bubbleMode != 0) {
            const TVec2 from = HookScreenPosition();
            const uint32_t color = 0xFFFF00FFu;
            TVertexColorTex line[2] = {{from.x, from.y, 0.0f, color, 0.0f, 0.0f},
                                       {m_mouthPoint.x, m_mouthPoint.y, 0.0f, color, 0.0f, 0.0f}};
            // No texture may stay bound, or the debug line would not show in its plain vertex
            // colour.
            if (auto effect = renderer->Get2dEffect()) effect->SetTexture(nullptr);
            renderer->DrawVertices(kPrimLineList, TVertexSet(line, 2));
        }
    }
}

void tGirl::AttachSpeechSprites(const TSpritePtr& parent)
{
    if (!parent) return;
    if (m_bubbleSprite) {
        // Layers 1 and 2 keep the bubble beneath the text under the new parent.
        m_bubbleSprite->SetLayer(1);
        parent->AddChild(m_bubbleSprite);
    }
    if (!m_speechTextSprite) return;
    TDrawSpec spec(m_speechTextSprite->GetOrigin() + m_textPosition, 1.0f, 1.0f, kDrawUseOffset);
    spec.matrix.Rotate(m_saySpec.angle);
    TSpritePtr text = m_textImageSprite ? m_textImageSprite : TSpritePtr(m_speechTextSprite);
    text->SetLayer(2);
    parent->AddChild(text);
    text->GetDrawSpec() = spec;
    m_speechTextSprite->SetVisible(m_visible);
}

TVec2 tGirl::GetSpeechAnchor() const
{
    const TVec2 s = HookScreenPosition();
    const TVec2 q = s + m_saySpec.mouthInActor.MulComponents(GetScale());
    // A mouth point at exactly (0, 0) or above the screen is not used at first. The zone's first
    // vertex comes next, then the picture's middle if pixel hit testing is on, and failing both
    // the point is returned after all.
    if (!(q.x == 0.0f && q.y == 0.0f) && q.y >= 0.0f) return q;
    if (m_zone && m_zone->IsVertexIndex(0)) return s + m_zone->GetVertex(0);
    if (m_pixelHitTesting) return s - GetImageOffset() + GetImageSize() * 0.5f;
    return q;
}

void tGirl::UpdateConversationHover(const TVec2& cursor)
{
    if (!HookIsConversationActor() || !m_speechTextSprite) return;
    const TRect box = HookDefaultSayBox();
    // The text sprite tests the hover in its own coordinates, so the cursor is taken relative to
    // the say box's corner.
    const TVec2 point = cursor - TVec2(float(box.left), float(box.top));
    m_speechTextSprite->UpdateHover(&point);
}

// --- Joining points (plain stand-ins until joined with the scene and the
// rest of the actor) ---

TSpritePtr tGirl::HookLayerRoot() const { return GetLayerRoot(); }
TVec2 tGirl::HookScreenPosition() const { return GetScreenPosition(); }
TVec2 tGirl::HookCameraPosition() const { return m_scene ? m_scene->GetCameraPosition() : TVec2(0.0f, 0.0f); }
float tGirl::HookBGScale() const { return GetBGScale(); }
bool tGirl::HookIsConversationActor() const { return m_scene && m_scene->GetConversationActor() == this; }
bool tGirl::HookConversationMode() const { return m_scene && m_scene->IsConversationMode(); }
void tGirl::HookShowSceneSayText(const str& text)
{
    if (m_scene) m_scene->SetSayText(text);
}
void tGirl::HookRemoveSceneSayText()
{
    // Only the conversation actor may clear the scene's text; otherwise any other actor starting a
    // line would wipe it.
    if (m_scene && HookIsConversationActor()) m_scene->RemoveSayText();
}
TRect tGirl::HookTextBounds() const { return m_scene ? m_scene->GetTextBounds() : TRect(10, 10, 1014, 758); }
TRect tGirl::HookDefaultSayBox() const { return m_scene ? m_scene->GetDefaultSaySpec().box : TRect(); }
bool tGirl::HookZoneLookat(TVec2& out) const { return GetZoneLabel("lookat", out); }
bool tGirl::HookTextBoxOverlay() const { return GetDeveloperSwitches().textBoxOverlay != 0; }
void tGirl::HookRegisterGameGlobals(lua_State* state) const
{
    LuaStack stack;
    stack.Attach(state, false);
    RegisterClassTables(stack);
    ExportGameEnumerations(stack);
    stack.Release();
}
// A bare assignment: unlike AddFlag and ClearFlag it neither moves sprites between layer roots nor
// places the zone again.
void tGirl::HookSetFlags(int flags) { m_flags = flags; }
// Moving the clock also brings a timed line's end and a script's delay nearer, as both are
// compared with it.
void tGirl::HookAdvanceActorClock(float seconds) { m_actorClock += seconds; }

}  // namespace TR50
