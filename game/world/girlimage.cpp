// The actor's images: the still image (or an atlas frame), the grey copy,
// the placement of its sprites every frame, pictures of its speech text,
// the particle effect that follows it (its party) and its halo.
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/anim/luaparticlesystem.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/render/animatedtexture.h"
#include "core/render/effect.h"
#include "core/render/pixellock.h"
#include "core/render/renderer.h"
#include "core/script/script.h"
#include "game/framework/animatedsprite.h"
#include "game/framework/fxemitters.h"
#include "game/framework/fxsprite.h"
#include "game/world/actorenums.h"
#include "game/world/girl.h"
#include "game/world/scene.h"
#include "game/world/worldadapters.h"
#include "platform/gpudevice.h"

namespace TR50 {

namespace {

// The most party steps one update may run: a whole clamped scene step
// (0.05 s) of 1 ms steps.
constexpr int kMaxPartySteps = 50;
// In seconds. UpdateParty hands the same step to the particle system as the integer 1, so the two
// must change together.
constexpr float kPartyStep = 0.001f;

// Draws the owner's text image stretched over the owner's polygon.
// Both draw nothing once the owner is gone (they may stay in a tree).
class TPolySprite : public TSprite {
public:
    TPolySprite(int layer, tGirl* owner) : TSprite(layer), m_owner(owner), m_ownerKey(owner->GetDrawOwnerKey()) {}
    const char* GetClassName() const override { return "TPolySprite"; }
    void DrawSelf(const TDrawSpec& spec) override
    {
        if (m_ownerKey.IsAlive()) m_owner->DrawPolygon(spec);
    }

private:
    // Not owned, and the pointer does not keep the actor alive: test m_ownerKey before each use.
    tGirl* m_owner;
    TLiveKey m_ownerKey;
};

// Draws the owner's party in the sprite tree.
class TPartySprite : public TSprite {
public:
    TPartySprite(int layer, tGirl* owner) : TSprite(layer), m_owner(owner), m_ownerKey(owner->GetDrawOwnerKey()) {}
    const char* GetClassName() const override { return "TPartySprite"; }
    // The spec passed down the tree is ignored, because DrawParty works out the place from the
    // actor's position and the camera.
    void DrawSelf(const TDrawSpec&) override
    {
        if (m_ownerKey.IsAlive()) m_owner->DrawParty();
    }

private:
    tGirl* m_owner;
    TLiveKey m_ownerKey;
};

// The party's drawing scale, published as "dScale".
class TPartyScale : public TEmitterValue<TPartyScale> {
public:
    static constexpr const char* kClassName = "TPartyScale";
    TPartyScale() : TEmitterValue(TVec2(1.0f, 1.0f)) {}
};

// The largest texture side the device takes (the renderer's constant
// without a device).
void MaxTextureSize(int& width, int& height)
{
    if (TGpuDevice* device = GetCurrentGpuDevice()) {
        const TGpuCaps& caps = device->GetDeviceCaps();
        // The limits are unsigned 32-bit values; held to the largest int first, a huge one cannot
        // turn negative in the cast.
        width = int(std::min<uint32_t>(caps.maxTextureWidth, uint32_t(std::numeric_limits<int>::max())));
        height = int(std::min<uint32_t>(caps.maxTextureHeight, uint32_t(std::numeric_limits<int>::max())));
        return;
    }
    width = height = TTexture::GetMaxTextureSize();
}

// The size of a text image with the margins, or false with a log line when
// it is below 1 or above the device's largest texture.
bool TextImageSize(const TRect& bounds, int marginX, int marginY, int& width, int& height)
{
    // The margin is the total for both sides: text 90 wide with a margin of 10 gives an image 100
    // wide. The sum is taken in 64 bits so that large margins cannot overflow before the size
    // check.
    const int64_t w = int64_t(marginX) + int64_t(bounds.Width());
    const int64_t h = int64_t(marginY) + int64_t(bounds.Height());
    int maxW = 0, maxH = 0;
    MaxTextureSize(maxW, maxH);
    if (w < 1 || h < 1 || w > maxW || h > maxH) {
        DebugOut(StrFormat("Text image of %.0f by %.0f refused (sizes 1 to %d by %d)", double(w), double(h), maxW, maxH));
        return false;
    }
    width = int(w);
    height = int(h);
    return true;
}

// Draws the text sprite into the texture as a render target, at the given
// point; nothing without a renderer.
void RenderTextInto(const TTextSpritePtr& text, const TTexturePtr& texture, const TVec2& at, bool frame)
{
    TRenderer* renderer = TRenderer::Get();
    if (!renderer || !texture->IsRenderTarget()) return;
    if (!renderer->BeginRenderTarget(texture)) return;
    {
        T2dScope scope;
        // The text sprite's own placement is borrowed for this drawing and put back afterwards, as
        // the same sprite may still be shown as speech.
        const TDrawSpec saved = text->GetDrawSpec();
        text->GetDrawSpec() = TDrawSpec(at, 1.0f, 1.0f, 0);
        text->Draw(TDrawSpec(), -1);
        text->GetDrawSpec() = saved;
        if (frame) {
            const TRect whole(0, 0, texture->GetWidth(), texture->GetHeight());
            tGirl::OutlineRect(whole, TColor(1.0f, 0.0f, 0.0f, 1.0f));
        }
    }
    renderer->EndRenderTarget();
}

// A copy of the texture with every pixel grey (r = g = b = the integer mean
// of the three channels), alpha kept; null without a source or when either
// texture cannot be locked.
TTexturePtr MakeGreyCopy(const TTexturePtr& source)
{
    // Null is an ordinary answer, and callers pass it straight to SetTexture.
    if (!source) return nullptr;
    const int w = source->GetWidth(), h = source->GetHeight();
    if (w < 1 || h < 1) return nullptr;
    TTexturePtr grey = TTexture::Create(w, h, source->HasAlpha(), 4);
    if (!grey) return nullptr;
    TPixelLock fromLock(source, kLockReadOnlyMode);
    if (!fromLock.Holds()) return nullptr;
    TPixelLock toLock(grey, kLockWriteOnly);
    if (!toLock.Holds()) return nullptr;
    const uint32_t* from = fromLock.Pixels();
    const int fromPitch = fromLock.Pitch();
    uint32_t* to = toLock.Pixels();
    const int toPitch = toLock.Pitch();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The pitch counts pixels, not bytes, since the rows are indexed through 32-bit
            // pointers. It may differ from the width, so each texture uses its own.
            const uint32_t p = from[size_t(y) * size_t(fromPitch) + size_t(x)];
            // The division drops the remainder. For example 0xFF102030 gives (16 + 32 + 48) / 3 =
            // 32, written as 0xFF202020.
            const uint32_t mean = (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3;
            to[size_t(y) * size_t(toPitch) + size_t(x)] = (p & 0xFF000000u) | (mean << 16) | (mean << 8) | mean;
        }
    }
    toLock.End();
    fromLock.End();
    return grey;
}

}  // namespace

// --- Still images ---

TVec2 tGirl::GetScale() const { return m_scale * HookBGScale(); }

// The actor's alpha replaces the alpha of the tint; the two are not multiplied.
TColor tGirl::GetColor() const
{
    TColor color = m_tint;
    color.a = m_alpha;
    return color;
}

void tGirl::ReleaseImageSprite()
{
    tGirl::DetachSprite(m_imageSprite);
    m_imageSprite.reset();
    // Dropped with the sprite, or RefreshImages would later put the old picture's grey copy on a
    // new image.
    m_greySource.reset();
}

void tGirl::LoadImage(const str& name)
{
    ReleaseImageSprite();
    if (name.IsEmpty()) return;
    // A name in the scene's atlas becomes a frame of an animated sprite, not a still image, so
    // m_imageSprite stays null on this path.
    if (m_scene && m_scene->IsInAtlas(name)) {
        LoadFrame(name);
        return;
    }
    m_imageSprite = TSprite::Create(m_depthValue);
    TTexturePtr texture = FindAtlasImage(m_scene ? m_scene->ResolveScenePath(name) : name);
    if (texture && (m_flags & AFLAG_TURN_GREY)) {
        // The coloured original is kept so that RefreshImages can make the grey copy again. If the
        // copy fails, the sprite has no texture and HasGraphics answers false.
        m_greySource = texture;
        texture = MakeGreyCopy(texture);
    }
    m_imageSprite->SetTexture(texture);
    m_imageSprite->GetDrawSpec().offset = TVec2(0.0f, 0.0f);
    m_imageSprite->GetDrawSpec().flags |= kDrawUseOffset;
    m_imageSprite->SetLayer(m_depthValue);
    if (TSpritePtr root = HookLayerRoot()) root->AddChild(m_imageSprite);
    UpdateImageSprite();
}

void tGirl::LoadFrame(const str& name)
{
    ReleaseImageSprite();
    if (name.IsEmpty() || !m_scene || !m_scene->IsInAtlas(name)) return;
    MakeAnimatedSprite();
    m_scene->SetSpriteFromAtlas(m_animatedSprite, name);
    // Set after MakeAnimatedSprite, which empties it. A name here also lets PlayAnim try this
    // sprite before the registry.
    m_animFile = name;
    m_animatedSprite->GetDrawSpec() = TDrawSpec(m_position, 1.0f, 1.0f, 0);
}

bool tGirl::HasGraphics() const
{
    // The still image decides alone when there is one: without a texture the answer is false,
    // whatever the animated sprite holds.
    if (m_imageSprite) return m_imageSprite->GetTexture() != nullptr;
    if (m_animatedSprite) return m_animatedSprite->GetAnimatedTexture() != nullptr;
    return false;
}

// The size is in picture pixels, before any scale. A still image without a texture falls back to
// the current animation frame, and with neither the size is zero.
TVec2 tGirl::GetImageSize() const
{
    if (m_imageSprite && m_imageSprite->GetTexture()) {
        const TTexturePtr texture = m_imageSprite->GetTexture();
        return TVec2(float(texture->GetWidth()), float(texture->GetHeight()));
    }
    if (m_animatedSprite)
        if (TAnimatedTexturePtr texture = m_animatedSprite->GetAnimatedTexture()) {
            const TRect r = texture->GetFrameRect(m_animatedSprite->GetFrame());
            return TVec2(float(r.Width()), float(r.Height()));
        }
    return TVec2(0.0f, 0.0f);
}

TVec2 tGirl::GetImageOffset() const
{
    if (!m_animatedSprite) return TVec2(0.0f, 0.0f);
    TAnimatedTexturePtr texture = m_animatedSprite->GetAnimatedTexture();
    if (!texture) return TVec2(0.0f, 0.0f);
    int32_t x = 0, y = 0;
    texture->GetFrameRegistration(m_animatedSprite->GetFrame(), x, y);
    return TVec2(float(x), float(y));
}

void tGirl::UpdateImageSprite()
{
    if (!m_imageSprite) return;
    TDrawSpec& spec = m_imageSprite->GetDrawSpec();
    const TVec2 scale = GetScale();
    spec.matrix.SetIdentity();
    spec.matrix.Scale(scale.x, scale.y);
    spec.matrix.Rotate(m_rotation);
    // The hot spot is subtracted unscaled and unrotated: position (100, 50) with hot spot (10, 5)
    // places the image at (90, 45).
    spec.matrix.SetTranslation(m_position - m_hotSpot);
    spec.color = GetColor();
    // The flags are written whole on each call, so a change of flip shows at the next update and
    // other flags set on this sprite are lost.
    spec.flags = m_flipBits | kDrawUseOffset;
    m_imageSprite->SetVisible(m_visible);
}

// Shared by UpdateSprites and GetFrameRectInRoom, so that the measured rectangle and the drawn
// picture agree on offset and flip.
void tGirl::PlaceFrameInPicture(TDrawSpec& spec) const
{
    const bool animOffset = (m_flags & AFLAG_ANIM_OFFSET) != 0;
    spec.offset = TVec2(0.0f, 0.0f);
    if (animOffset) {
        spec.offset = -m_hotSpot;
        // A mirrored picture has its hot spot on the other side: (10, 5) gives the offset (-10,
        // -5), and (10, -5) when flipped.
        if (m_flipBits & kDrawFlipHorizontal) spec.offset.x = -spec.offset.x;
    }
    spec.flags = m_flipBits | (animOffset ? kDrawUseOffset : 0);
}

TRect tGirl::GetFrameRectInRoom()
{
    TRect rect;
    if (!m_animatedSprite) return rect;
    TDrawSpec& spec = m_animatedSprite->GetDrawSpec();
    // The live spec is changed just for the measurement and restored below, so the next draw is
    // not affected. Rotation is left out, so the rectangle is that of the unturned frame.
    const TDrawSpec drawn = spec;
    PlaceFrameInPicture(spec);
    const TVec2 scale = GetScale();
    spec.matrix.SetIdentity();
    spec.matrix.Scale(scale.x, scale.y);
    // Registered animations are not moved by the actor's position; UpdateSprites makes the same
    // exception.
    if (!(m_flags & AFLAG_ANIM_REGISTERED)) spec.matrix.SetTranslation(m_position);
    m_animatedSprite->GetRect(rect, TDrawSpec(), 0);
    spec = drawn;
    return rect;
}

void tGirl::UpdateSprites()
{
    if (m_animatedSprite) {
        m_animatedSprite->SetVisible(m_visible);
        TDrawSpec& spec = m_animatedSprite->GetDrawSpec();
        PlaceFrameInPicture(spec);
        spec.color = GetColor();
        const TVec2 scale = GetScale();
        TMat3 m;
        m.Scale(scale.x, scale.y);
        // Turns the picture about the rotation point: move that point to the origin, rotate, move
        // back. The point is in scaled units: with scale 2 and rotation point (10, 0), the
        // picture's point (5, 0) stays still. The actor's position is added last, so that the
        // rotation does not swing it.
        m.SetTranslation(m.GetTranslation() - m_rotationPoint);
        m = TMat3::Multiply(m, TMat3::MakeRotation(m_rotation));
        m.SetTranslation(m.GetTranslation() + m_rotationPoint);
        if (!(m_flags & AFLAG_ANIM_REGISTERED)) m.SetTranslation(m.GetTranslation() + m_position);
        spec.matrix = m;
    }
    if (m_flags & AFLAG_TEXT_ON_ACTOR) {
        // The speech sprites need a parent, so an actor without any picture gets an empty image
        // sprite to carry them.
        if (!m_imageSprite && !m_animatedSprite) {
            m_imageSprite = TSprite::Create(m_depthValue);
            if (TSpritePtr root = HookLayerRoot()) root->AddChild(m_imageSprite);
        }
        if (!m_imageSprite) {
            AttachSpeechSprites(m_animatedSprite);
        } else {
            // One layer up, held at the top layer (a frontmost actor's).
            m_imageSprite->SetLayer(m_depthValue < INT32_MAX ? m_depthValue + 1 : m_depthValue);
            AttachSpeechSprites(m_imageSprite);
        }
    }
    // Runs last so that an image sprite created just above is placed in the same update.
    UpdateImageSprite();
}

// --- Text images ---

void tGirl::TextToImage(int marginX, int marginY)
{
    if (!m_speechTextSprite) return;
    // Noted before anything can fail, so RefreshImages tries again with the same margins even
    // after a refused size or a failed texture.
    m_textImageMade = true;
    m_textImageMargins = TVec2(float(marginX), float(marginY));
    TRect bounds;
    m_speechTextSprite->GetTextBounds(bounds, TDrawSpec());
    int width = 0, height = 0;
    if (!TextImageSize(bounds, marginX, marginY, width, height)) return;
    TTexturePtr texture = TTexture::Create(width, height, true, 1);
    if (!texture) return;
    texture->Clear();
    // Moves the middle of the text bounds to the middle of the image. With bounds starting at -4
    // and 90 wide in an image of 100, x is 50 - 41 = 9, so the text covers 5 to 95.
    const TVec2 centre(float(width) / 2.0f - (float(bounds.left) + float(bounds.Width()) / 2.0f),
                       float(height) / 2.0f - (float(bounds.top) + float(bounds.Height()) / 2.0f));
    RenderTextInto(m_speechTextSprite, texture, centre, TSettings::GetBool("cheatmode") && HookTextBoxOverlay());
    // The text picture takes the place of whatever the actor showed before, animated or still.
    ReleaseAnimatedSprite();
    ReleaseImageSprite();
    // This sprite draws through DrawPolygon, so the texture is stretched over the four polygon
    // corners and not drawn at its own size.
    m_imageSprite = std::make_shared<TPolySprite>(m_depthValue, this);
    m_imageSprite->SetTexture(texture);
    m_imageSprite->GetDrawSpec().offset = TVec2(0.0f, 0.0f);
    m_imageSprite->SetLayer(m_depthValue);
    if (TSpritePtr root = HookLayerRoot()) root->AddChild(m_imageSprite);
    UpdateImageSprite();
}

void tGirl::AltTextToImageEx(int marginX, int marginY)
{
    if (!m_speechTextSprite) return;
    TRect bounds;
    m_speechTextSprite->GetTextBounds(bounds, TDrawSpec());
    int width = 0, height = 0;
    if (!TextImageSize(bounds, marginX, marginY, width, height)) return;
    // The texture is reused while the size stays the same, and cleared below because it still
    // holds the previous text.
    if (!m_textImageTexture || m_textImageTexture->GetWidth() != width || m_textImageTexture->GetHeight() != height)
        m_textImageTexture = TTexture::Create(width, height, true, 1);
    if (!m_textImageTexture) return;
    m_textImageTexture->Clear();
    RenderTextInto(m_speechTextSprite, m_textImageTexture, m_speechTextSprite->GetOrigin(), false);
    if (!m_textImageSprite) m_textImageSprite = TSprite::Create(m_depthValue);
    m_textImageSprite->SetTexture(m_textImageTexture);
    // The image takes over the speech sprite's placement as it is now; a later move of the text is
    // not followed until this runs again.
    m_textImageSprite->GetDrawSpec() = m_speechTextSprite->GetDrawSpec();
    m_textImageSprite->SetLayer(m_depthValue);
}

// Redraws the pictures the actor made itself from what was kept for them: margins, speech text and
// the coloured original. A text image that succeeds drops the grey source, so the last step then
// does nothing.
void tGirl::RefreshImages()
{
    if (m_textImageMade) TextToImage(int(m_textImageMargins.x), int(m_textImageMargins.y));
    if (m_textImageSprite) AltTextToImage();
    if (m_greySource && m_imageSprite) m_imageSprite->SetTexture(MakeGreyCopy(m_greySource));
}

// The corners go in strip order, not around the edge: top left, top right, bottom left, bottom
// right of the picture. DrawPolygon pairs them with its texture coordinates by index, so another
// order twists the image.
void tGirl::SetPolygon(const TVec2& a, const TVec2& b, const TVec2& c, const TVec2& d)
{
    m_polygon[0] = a;
    m_polygon[1] = b;
    m_polygon[2] = c;
    m_polygon[3] = d;
}

void tGirl::DrawPolygon(const TDrawSpec& spec)
{
    if (!m_imageSprite || !m_imageSprite->GetTexture()) return;
    TRenderer* renderer = TRenderer::Get();
    if (!renderer) return;
    const TVec2 camera = CameraUnlessScreenFixed();
    // White with the actor's alpha; the tint is not used here. Clamping keeps the value in one
    // byte: an alpha of 0.5 gives 127.5, rounded to 128, so the colour is 0x80FFFFFF.
    const uint32_t color = (uint32_t(std::lround(std::clamp(m_alpha, 0.0f, 1.0f) * 255.0f)) << 24) | 0x00FFFFFFu;
    static const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    TVertexColorTex strip[4];
    for (int i = 0; i < 4; ++i) {
        // Uses the actor's own scale without the background scale that GetScale adds. A corner at
        // (10, 0) with scale 2, position (100, 50) and camera (30, 0) comes to (90, 50) before the
        // spec's matrix.
        const TVec2 p = spec.matrix.TransformPoint(m_polygon[i].MulComponents(m_scale) + m_position - camera);
        strip[i] = {p.x, p.y, 0.0f, color, uv[i][0], uv[i][1]};
    }
    if (auto effect = renderer->Get2dEffect()) effect->SetTexture(m_imageSprite->GetTexture());
    renderer->DrawVertices(kPrimTriangleStrip, TVertexSet(strip, 4));
}

// --- Party ---

TVec2 tGirl::GetPartyLocus() const { return m_position + m_partyOffset.MulComponents(GetScale()); }

// Copies place and scale into the objects the particle script reads as "dLocus" and "dScale". The
// casts rely on LoadPartyDepth creating exactly these types.
void tGirl::PublishPartyLocus()
{
    m_publishedLocus = GetPartyLocus();
    m_publishedScale = GetScale();
    if (m_partyLocusFunction) static_cast<TEmitterLocus&>(*m_partyLocusFunction).value = m_publishedLocus;
    if (m_partyScaleFunction) static_cast<TPartyScale&>(*m_partyScaleFunction).value = m_publishedScale;
}

void tGirl::LoadPartyDepth(const str& file, int depth)
{
    DumpParty();
    m_partySystem = std::make_unique<TLuaParticleSystem>();
    m_partyStepAccumulator = 0.0f;
    // The game's globals and both functions are registered before Init, so the particle file finds
    // them when it is loaded.
    if (TScript* script = m_partySystem->GetScript()) HookRegisterGameGlobals(script->GetLuaState());
    m_partyLocusFunction.reset(TEmitterLocus::Create());
    m_partyScaleFunction.reset(TPartyScale::Create());
    PublishPartyLocus();
    // The system gets bare pointers while the actor keeps ownership, so these objects must live as
    // long as the system does.
    m_partySystem->RegisterFunction("dLocus", m_partyLocusFunction.get());
    m_partySystem->RegisterFunction("dScale", m_partyScaleFunction.get());
    m_partySystem->Init(m_scene ? m_scene->ResolveScenePath(file) : file);
    m_partyDepth = depth;
    // At depth 0 no sprite is made, and the party shows when DrawParty is called directly.
    if (depth == 0) return;
    m_partySprite = std::make_shared<TPartySprite>(depth, this);
    // The party hangs under the still image if there is one, then under the animated sprite, and
    // otherwise under the layer root.
    if (m_imageSprite) m_imageSprite->AddChild(m_partySprite);
    else if (!m_animatedSprite) {
        if (TSpritePtr root = HookLayerRoot()) root->AddChild(m_partySprite);
    } else {
        m_animatedSprite->AddChild(m_partySprite);
    }
}

void tGirl::LoadPartyContainer(const str& file)
{
    m_partyContainer = TFxSprite::Create(0, m_scene ? m_scene->ResolveScenePath(file) : file, nullptr);
}

void tGirl::UpdateParty(float seconds)
{
    // A step that is not a finite number advances nothing.
    if (!std::isfinite(seconds) || seconds <= 0.0f) return;
    // A long pause is cut short: a step of 2 seconds adds 0.05, so the party slows down instead of
    // running thousands of steps at once.
    m_partyStepAccumulator += std::min(seconds, float(kMaxPartySteps) * kPartyStep);
    // The remainders of 1 ms steps are not exact in floats: a hair below a
    // whole step counts as one.
    const int steps = std::min(int((m_partyStepAccumulator + 1e-7f) / kPartyStep), kMaxPartySteps);
    if (steps < 1) return;
    // The part below a whole step is carried over: 0.0164 s runs 16 steps and leaves 0.0004, so a
    // following 0.0167 s runs 17. The floor at 0 absorbs the tiny allowance made above.
    m_partyStepAccumulator = std::max(0.0f, m_partyStepAccumulator - float(steps) * kPartyStep);
    if (!m_partySystem) return;
    // Published once for the batch, so all the steps of one update see the same place and scale.
    PublishPartyLocus();
    for (int i = 0; i < steps; ++i) m_partySystem->Update(1);
}

void tGirl::DrawParty()
{
    const TVec2 camera = CameraUnlessScreenFixed();
    if (m_partySystem) {
        // Published again because the actor may have moved since the last update.
        PublishPartyLocus();
        // With AFLAG_NEW_PARTY the system is drawn from the room's origin; otherwise the whole
        // drawing is shifted to the actor's locus.
        TVec2 at = (m_flags & AFLAG_NEW_PARTY) ? TVec2(0.0f, 0.0f) : m_publishedLocus;
        at -= camera;
        m_partySystem->Draw(TVec3(at.x, at.y, 0.0f));
    }
    if (m_partyContainer) {
        TDrawSpec spec;
        spec.matrix.SetTranslation(GetPartyLocus() - camera);
        spec.matrix.m[2][2] = 1.0f;
        m_partyContainer->Draw(spec, m_depthValue);
    }
}

bool tGirl::IsPartyDone() const
{
    // The container answers first if both kinds are loaded. An actor with no party counts as done,
    // so waiting on it ends at once.
    if (m_partyContainer) return m_partyContainer->GetParticleSystem()->IsDone();
    if (m_partySystem) return m_partySystem->IsDone();
    return true;
}

void tGirl::DumpParty()
{
    // The system goes first, because it was given bare pointers to the two functions released
    // after it.
    m_partySystem.reset();
    m_partyLocusFunction.reset();
    m_partyScaleFunction.reset();
    tGirl::DetachSprite(m_partySprite);
    m_partySprite.reset();
}

// --- Halo ---

void tGirl::GenerateHaloSprite()
{
    DumpHaloSprite();
    if (!m_animatedSprite) return;
    TTexturePtr texture;
    if (TAnimatedTexturePtr frames = m_animatedSprite->GetAnimatedTexture()) {
        texture = frames->GetCurrentFrameTexture();
        // Without a separate texture for the current frame, the animated texture itself is used.
        // The choice is made once here, so a later frame needs a new call.
        if (!texture) texture = frames;
    }
    m_haloSprite = TSprite::Create(2, texture);
    TDrawSpec& spec = m_haloSprite->GetDrawSpec();
    spec.alpha = 0.4f;
    spec.color = TColor(0.5f, 0.5f, 0.5f, 1.0f);
    // As a child of the animated sprite the halo belongs to that sprite; call this again after the
    // sprite is replaced.
    m_animatedSprite->AddChild(m_haloSprite);
}

void tGirl::DumpHaloSprite()
{
    tGirl::DetachSprite(m_haloSprite);
    m_haloSprite.reset();
}

}  // namespace TR50
