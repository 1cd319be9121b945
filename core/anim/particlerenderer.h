// TParticleRenderer: how a particle system draws its live particles.
// T2dParticleRenderer draws each particle as a textured, coloured, rotated
// quad through the 2-D effect, optionally choosing an animated texture's
// frame per particle. It fixes the first ten floats of every particle
// (position, up vector, scale, colour, frame) through its init script.
//
// All 2-D particle renderers share one vertex array and one index array,
// sized for twice the largest particle count seen. One draw holds at most
// 16,384 particles (16-bit indices); larger counts are drawn in batches.
#pragma once

#include <cstdint>
#include <memory>

#include "core/anim/particlecollection.h"
#include "core/base/str.h"
#include "core/base/vector.h"
#include "core/render/drawcache.h"

namespace TR50 {

class TTexture;

class TParticleRenderer {
public:
    virtual ~TParticleRenderer() = default;
    virtual void Render(const TVec3& origin, float opacity, TParticleCollection::List& live, int count) = 0;
    virtual void SetTexture(const std::shared_ptr<TTexture>& texture) = 0;
    virtual void SetOption(const str& name, const float values[4]) = 0;
    virtual float* GetDefaultParticle() = 0;
    virtual int GetParticleSize() const = 0;
    virtual const char* GetInitScript() const = 0;
};

class T2dParticleRenderer : public TParticleRenderer {
public:
    static constexpr int kMaxParticlesPerDraw = 16384;

    T2dParticleRenderer();
    ~T2dParticleRenderer() override;
    T2dParticleRenderer(const T2dParticleRenderer&) = delete;
    T2dParticleRenderer& operator=(const T2dParticleRenderer&) = delete;

    void Render(const TVec3& origin, float opacity, TParticleCollection::List& live, int count) override;
    void SetTexture(const std::shared_ptr<TTexture>& texture) override;
    void SetOption(const str& name, const float values[4]) override;
    float* GetDefaultParticle() override { return defaults; }
    int GetParticleSize() const override { return 10; }
    const char* GetInitScript() const override;

    // Writes the four vertices of particle p's quad, offset by O, with its
    // colour's alpha scaled by the opacity.
    void BuildQuad(TVertexColorTex* out, const float* p, const TVec3& offset, float opacity) const;

    // The shared buffers (for tests): vertices and their number, indices.
    static const TVertexColorTex* SharedVertices();
    static int SharedVertexCapacity();
    static const uint16_t* SharedIndices();
    static int SharedIndexCount();

    int32_t blendMode = 0;
    TVec2 size{1.0f, 1.0f};
    float defaults[10] = {0, 0, 0, -1, 1, 1, 1, 1, 1, 0};
    std::shared_ptr<TTexture> texture;
    bool brokenIndexedVerts = false;

private:
    void EnsureBuffers(int count);
};

}  // namespace TR50
