// The 3-D passes of the effect family: T3dEffect (fixed-function lighting
// with a material, an ambient colour, a shade mode and up to four lights),
// TToonShadingEffect (the renderer's toon mode: a ramp texture looked up by
// the light intensity) and TInkingEffect (instead of the mesh, its
// silhouette contour as bands of a fixed pixel width in an ink colour).
// They chain, clone, save and load like every effect; RegisterModelEffects
// hands their factories to the effect factory, so CreateEffectFromMessage
// builds them from model files.
#pragma once

#include <memory>

#include "core/base/color.h"
#include "core/render/effect.h"
#include "core/render/rendererimpl.h"

namespace TR50 {

class T3dEffect : public TBasicEffect {
public:
    // Zero material and ambient colour, lights disabled, shade mode 2, then
    // the textured reset (addressing 1, cull 3, depth test and write on).
    T3dEffect();
    T3dEffect(const T3dEffect& other) = default;
    static std::shared_ptr<T3dEffect> Create() { return std::make_shared<T3dEffect>(); }

    static void ClassId();
    const char* GetClassName() const override { return "T3dEffect"; }
    bool IsKindOf(TEffectClassId id) const override { return id == &T3dEffect::ClassId || TBasicEffect::IsKindOf(id); }
    TEffectPtr Clone() const override;
    // The textured states, material, shade mode, the own ambient colour or
    // the renderer's, then the lights (own enabled ones first, then enabled
    // scene lights, at most four slots); answers the textured states'
    // result.
    bool ApplyStates(TRendererImpl& impl) override;
    void Save(DoRurodEri::Effect& message) const override;
    void Load(const str& modelPath, const DoRurodEri::Effect& message) override;

    // 1 flat, 2 smooth, 3 toon; any other value leaves the device's shade
    // state as it is.
    void SetShadeMode(int32_t mode) { Store(m_shadeMode, mode); }
    int32_t GetShadeMode() const { return m_shadeMode; }

    // Set directly by the builders.
    TMaterial material;
    TLight lights[4];
    TColor ambient;
    bool ownAmbient = false;

private:
    int32_t m_shadeMode = 2;
};

class TToonShadingEffect : public TEffect {
public:
    // No textures, zero material and ambient colour, lights disabled, then
    // the plain reset.
    TToonShadingEffect();
    TToonShadingEffect(const TToonShadingEffect& other) = default;
    static std::shared_ptr<TToonShadingEffect> Create() { return std::make_shared<TToonShadingEffect>(); }

    static void ClassId();
    const char* GetClassName() const override { return "TToonShadingEffect"; }
    bool IsKindOf(TEffectClassId id) const override {
        return id == &TToonShadingEffect::ClassId || TEffect::IsKindOf(id);
    }
    TEffectPtr Clone() const override;
    // The ramp (second texture), the texture, up to three lights, the
    // ambient colour only when its own, material and shade mode 3, then the
    // plain states.
    bool ApplyStates(TRendererImpl& impl) override;
    std::shared_ptr<TTexture> GetTexture() const override { return texture; }
    void Save(DoRurodEri::Effect& message) const override;
    void Load(const str& modelPath, const DoRurodEri::Effect& message) override;

    std::shared_ptr<TTexture> texture;
    // The ramp: sampled at (d, d) for the light intensity d.
    std::shared_ptr<TTexture> shadingTexture;
    TLight lights[3];
    TMaterial material;
    bool ownAmbient = false;
    TColor ambient;
};

class TInkingEffect : public T3dEffect {
public:
    // Ink (0, 0, 0, 1), width 3 pixels.
    TInkingEffect();
    TInkingEffect(const TInkingEffect& other) = default;
    static std::shared_ptr<TInkingEffect> Create() { return std::make_shared<TInkingEffect>(); }

    static void ClassId();
    const char* GetClassName() const override { return "TInkingEffect"; }
    bool IsKindOf(TEffectClassId id) const override { return id == &TInkingEffect::ClassId || T3dEffect::IsKindOf(id); }
    TEffectPtr Clone() const override;
    // Material and own ambient colour from the ink (dirty only when they
    // change), the 3-D states, flat shading, no culling; answers false so
    // the renderer calls Draw.
    bool ApplyStates(TRendererImpl& impl) override;
    // The silhouette bands of the vertices (type 0 only) into the draw cache
    // as a 2-D triangle list under identity world and view and a pixel
    // projection; the matrices are restored afterwards. The mesh's own
    // triangles are not drawn.
    void Draw(int primitive, const TVertexSet& set, const uint16_t* indices, int count) override;
    void Save(DoRurodEri::Effect& message) const override;
    void Load(const str& modelPath, const DoRurodEri::Effect& message) override;

    TColor inkColor{0, 0, 0, 1};
    float lineWidth = 3.0f;

private:
    // One log line per effect for vertices it cannot read.
    bool m_reportedFormat = false;
};

// Registers the three classes with the effect factory. Safe to call more
// than once.
void RegisterModelEffects();

}  // namespace TR50
