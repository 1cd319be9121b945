// The 3-D effect passes: their states, the light slots, the inking draw and
// their messages.
#include "core/model/effects3d.h"

#include "core/base/log.h"
#include "core/model/modelconvert.h"
#include "core/proto/effect.pb.h"
#include "core/render/renderer.h"
#include "core/render/silhouette.h"
#include "core/render/texture.h"
#include "platform/gpudevice.h"

namespace TR50 {

namespace {

// Clears the flag explicitly, so a slot filled from this counts as empty in ApplyLights until a
// builder enables it.
TLight DisabledLight()
{
    TLight light;
    light.enabled = false;
    return light;
}

// Puts the effect's enabled lights into slots 0, 1, ..., then the renderer's
// enabled scene lights while fewer than limit slots are set. Later slots
// keep what they hold.
void ApplyLights(TRendererImpl& impl, const TLight* own, int ownCount, size_t limit)
{
    // The slot number moves on only when an enabled light is placed, so disabled ones leave no
    // gap. With own lights 0 and 2 enabled and a limit of 4, these go to slots 0 and 1, and slots
    // 2 and 3 are left for scene lights. The first loop does not test limit: callers must pass an
    // ownCount no greater than it, as both do here (4 and 4, 3 and 3).
    size_t slot = 0;
    for (int i = 0; i < ownCount; ++i)
        if (own[i].enabled) impl.GetLight(slot++) = own[i];
    TRenderer* renderer = TRenderer::Get();
    if (!renderer) return;
    for (const TLight& light : renderer->GetSceneLights()) {
        if (slot >= limit) break;
        if (light.enabled) impl.GetLight(slot++) = light;
    }
}

TColor RendererAmbient()
{
    TRenderer* renderer = TRenderer::Get();
    // Without a renderer the ambient colour falls back to a default-constructed one.
    return renderer ? renderer->GetAmbientColor() : TColor();
}

std::shared_ptr<TTexture> TextureByName(const std::string& name)
{
    // Save leaves the name field unset for a null texture, and an unset field reads as an empty
    // string, so this turns it back into a null pointer without a lookup.
    if (name.empty()) return nullptr;
    return TTexture::Get(str(name.data(), int(name.size())));
}

void SetTextureName(const std::shared_ptr<TTexture>& texture, std::string* field)
{
    str name = texture->GetName();
    field->assign(name.c_str(), size_t(name.ByteLength()));
}

}  // namespace

// The bodies do nothing. What counts is the address of each function, which IsKindOf compares as
// the identity of the class.
void T3dEffect::ClassId() {}
void TToonShadingEffect::ClassId() {}
void TInkingEffect::ClassId() {}

// --- T3dEffect ---

T3dEffect::T3dEffect()
{
    for (TLight& light : lights) light = DisabledLight();
    Reset();
}

TEffectPtr T3dEffect::Clone() const
{
    return std::make_shared<T3dEffect>(*this);
}

bool T3dEffect::ApplyStates(TRendererImpl& impl)
{
    // The textured states go first and their result is kept, because it is still the answer after
    // the 3-D states have been set on top.
    bool result = TBasicEffect::ApplyStates(impl);
    impl.SetMaterial(material);
    impl.SetShadeMode(m_shadeMode);
    impl.SetAmbientColor(ownAmbient ? ambient : RendererAmbient());
    ApplyLights(impl, lights, 4, 4);
    return result;
}

void T3dEffect::Save(DoRurodEri::Effect& message) const
{
    TBasicEffect::Save(message);
    DoRurodEri::Effect3d* part = message.mutable_effect3d();
    // Modes 1 and 2 are written as 2 and 3, and other values as 1. Load maps 2 and 3 back and
    // turns the rest into -1, the value that leaves the device's shade state alone. So smooth goes
    // 2, 3, 2, while mode 3 comes back as -1.
    int mode = m_shadeMode == 1 ? 2 : m_shadeMode == 2 ? 3 : 1;
    part->set_mode(DoRurodEri::Effect3d::Effect3dMode(mode));
    ColorToMessage(ambient, part->mutable_color());
    part->set_flag(ownAmbient);
    MaterialToMessage(material, part->mutable_material());
}

void T3dEffect::Load(const str& modelPath, const DoRurodEri::Effect& message)
{
    TBasicEffect::Load(modelPath, message);
    const DoRurodEri::Effect3d& part = message.effect3d();  // the default instance when absent
    m_shadeMode = part.mode() == 2 ? 1 : part.mode() == 3 ? 2 : -1;
    ambient = ColorFromMessage(part.color());
    ownAmbient = part.flag();
    // The lights are not part of the message, so they keep what they held before the load.
    material = MaterialFromMessage(part.material());
}

// --- TToonShadingEffect ---

TToonShadingEffect::TToonShadingEffect()
{
    for (TLight& light : lights) light = DisabledLight();
    Reset();
}

TEffectPtr TToonShadingEffect::Clone() const
{
    // The copy shares both textures with the original through their pointers, while lights,
    // material and colours become its own.
    return std::make_shared<TToonShadingEffect>(*this);
}

bool TToonShadingEffect::ApplyStates(TRendererImpl& impl)
{
    impl.SetSecondTexture(shadingTexture);
    if (TRenderer* renderer = TRenderer::Get()) impl.SetWantedTexture(renderer->SetTexture(texture));
    ApplyLights(impl, lights, 3, 3);
    // Without its own ambient colour the effect leaves the implementation's current one in place.
    // T3dEffect differs here: it sets the renderer's colour instead.
    if (ownAmbient) impl.SetAmbientColor(ambient);
    impl.SetMaterial(material);
    impl.SetShadeMode(3);
    return TEffect::ApplyStates(impl);
}

void TToonShadingEffect::Save(DoRurodEri::Effect& message) const
{
    DoRurodEri::ToonShadingEffect* part = message.mutable_toon_shading_effect();
    if (texture) SetTextureName(texture, part->mutable_texture1());
    if (shadingTexture) SetTextureName(shadingTexture, part->mutable_texture2());
    ColorToMessage(ambient, part->mutable_color());
    MaterialToMessage(material, part->mutable_material());
    part->set_flag(ownAmbient);
    TEffect::Save(message);
}

void TToonShadingEffect::Load(const str& modelPath, const DoRurodEri::Effect& message)
{
    const DoRurodEri::ToonShadingEffect& part = message.toon_shading_effect();
    texture = TextureByName(part.texture1());
    shadingTexture = TextureByName(part.texture2());
    ambient = ColorFromMessage(part.color());
    material = MaterialFromMessage(part.material());
    ownAmbient = part.flag();
    TEffect::Load(modelPath, message);
}

// --- TInkingEffect ---

TInkingEffect::TInkingEffect() = default;

TEffectPtr TInkingEffect::Clone() const
{
    // The copy also takes over m_reportedFormat, so a clone of an effect that has already logged
    // its line stays quiet.
    return std::make_shared<TInkingEffect>(*this);
}

bool TInkingEffect::ApplyStates(TRendererImpl& impl)
{
    TMaterial ink;
    ink.diffuse = ink.ambient = ink.specular = ink.emissive = inkColor;
    ink.power = 0;
    // These three must be stored before the call to T3dEffect::ApplyStates, which reads them to
    // set the material and ambient colour.
    Store(material, ink);
    Store(ambient, inkColor);
    Store(ownAmbient, true);
    T3dEffect::ApplyStates(impl);
    // Shade and cull mode come after the base call, since it has just applied m_shadeMode and the
    // textured states. The members themselves are not changed.
    impl.SetShadeMode(1);
    impl.SetCullMode(1);
    return false;
}

void TInkingEffect::Draw(int, const TVertexSet& set, const uint16_t* indices, int count)
{
    TRenderer* renderer = TRenderer::Get();
    if (!renderer) return;
    // This test has to come before the cast below, which reads the vertex memory as position,
    // normal and texture coordinate.
    if (set.GetType() != kVertexNormalTex) {
        // The contour needs normals; other layouts are not read as if they
        // had them.
        if (!m_reportedFormat)
            DebugOut(StrPrintf("TInkingEffect : Vertices of type %d carry no normals; no ink is drawn",
                               int(set.GetType())));
        m_reportedFormat = true;
        return;
    }
    TSilhouette silhouette(lineWidth, inkColor);
    int bandCount = 0;
    const TVertexColorTex* bands = silhouette.Build(static_cast<const TSilhouetteVertex*>(set.GetVertices()),
                                                    set.GetCount(), indices, indices ? count : 0, bandCount);
    // Nothing in the renderer has been changed up to here, so leaving early needs no restore.
    if (!bands || bandCount <= 0) return;

    const TMat4 world = renderer->GetWorldMatrix();
    const TMat4 view = renderer->GetViewMatrix();
    const TMat4 projection = renderer->GetProjectionMatrix();
    TRect viewport = renderer->GetViewport();
    renderer->SetWorldMatrix(TMat4());
    renderer->SetViewMatrix(TMat4());
    // Maps pixels relative to the viewport's corner, with y growing downwards. In a viewport of
    // 800 by 600, (0, 0) is the top left corner and (400, 300) the centre.
    renderer->SetProjectionMatrix(
        TMat4::MakeOrthoOffCenter(0, float(viewport.right - viewport.left), float(viewport.bottom - viewport.top), 0, 0, 1));
    renderer->Cache().AddVertices(kPrimTriangleList,
                                  TVertexSet(const_cast<TVertexColorTex*>(bands), bandCount, true));
    // The bands are added while the pixel projection is set, so the caller's matrices may return
    // only after that.
    renderer->SetWorldMatrix(world);
    renderer->SetViewMatrix(view);
    renderer->SetProjectionMatrix(projection);
}

void TInkingEffect::Save(DoRurodEri::Effect& message) const
{
    // The message ends up with both the 3-D part and the inking part, and Load reads them in the
    // same order. After a first ApplyStates the material saved in the 3-D part is the ink one.
    T3dEffect::Save(message);
    DoRurodEri::InkingEffect* part = message.mutable_inking_effect();
    ColorToMessage(inkColor, part->mutable_color());
    part->set_scalar(lineWidth);
}

void TInkingEffect::Load(const str& modelPath, const DoRurodEri::Effect& message)
{
    T3dEffect::Load(modelPath, message);
    const DoRurodEri::InkingEffect& part = message.inking_effect();
    inkColor = ColorFromMessage(part.color());
    lineWidth = part.scalar();
}

void RegisterModelEffects()
{
    // The factories build a new object on each call, so effects loaded from different messages
    // share no members.
    RegisterEffectFactory(TEffectKind::Effect3d, [] { return T3dEffect::Create(); });
    RegisterEffectFactory(TEffectKind::ToonShading, [] { return TToonShadingEffect::Create(); });
    RegisterEffectFactory(TEffectKind::Inking, [] { return TInkingEffect::Create(); });
}

}  // namespace TR50
