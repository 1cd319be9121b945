/*
 * Draws a list of live particles as batches of textured quads through the renderer's 2-D effect.
 * Render first sizes the shared arrays, then has BuildQuad write four vertices per particle, and
 * draws whenever the batch is full, an animated texture changes frame, or the list ends. The
 * arrays live in one static that the constructor and destructor count users of, so their vertex
 * contents mean something only within a single Render call. Particle values are read at fixed
 * float positions, which must match the allocation order in the init script.
 */
#include "core/anim/particlerenderer.h"

#include <algorithm>
#include <vector>

#include "core/base/color.h"
#include "core/base/settings.h"
#include "core/render/animatedtexture.h"
#include "core/render/effect.h"
#include "core/render/renderer.h"
#include "core/render/texture.h"
#include "platform/gpudevice.h"

namespace TR50 {

namespace {

// The renderers field counts live T2dParticleRenderer objects. Vertices are rewritten on each
// Render, while the index pattern stays valid until the arrays grow.
struct SharedBuffers {
    std::vector<TVertexColorTex> vertices;
    std::vector<uint16_t> indices;
    int renderers = 0;
};

SharedBuffers& RendererBuffers()
{
    static SharedBuffers buffers;
    return buffers;
}

}  // namespace

T2dParticleRenderer::T2dParticleRenderer()
{
    ++RendererBuffers().renderers;
    brokenIndexedVerts = TSettings::Get("brokenindexedverts").ToInt() != 0;
}

T2dParticleRenderer::~T2dParticleRenderer()
{
    SharedBuffers& shared = RendererBuffers();
    // Only the last renderer empties the arrays, because the others still draw from them. With the
    // size back at zero, the next EnsureBuffers call builds them again.
    if (--shared.renderers == 0) {
        shared.vertices = {};
        shared.indices = {};
    }
}

// Pointers from these accessors go stale when EnsureBuffers grows the arrays or the last renderer
// is destroyed.
const TVertexColorTex* T2dParticleRenderer::SharedVertices() { return RendererBuffers().vertices.data(); }
int T2dParticleRenderer::SharedVertexCapacity() { return int(RendererBuffers().vertices.size()); }
const uint16_t* T2dParticleRenderer::SharedIndices() { return RendererBuffers().indices.data(); }
int T2dParticleRenderer::SharedIndexCount() { return int(RendererBuffers().indices.size()); }

void T2dParticleRenderer::SetTexture(const std::shared_ptr<TTexture>& t)
{
    texture = t;
    // A null texture leaves the size at its last value, so BuildQuad still has dimensions to
    // scale.
    if (t)
        size = TVec2(float(unsigned(t->GetWidth())), float(unsigned(t->GetHeight())));
}

void T2dParticleRenderer::SetOption(const str& name, const float values[4])
{
    if (name == str("blendmode") && values != nullptr) {
        const float v = values[0];
        // NaN fails both comparisons, so it selects mode 0 just as out-of-range values do; the
        // cast would be undefined for them.
        blendMode = (v > -2147483648.0f && v < 2147483648.0f) ? int32_t(v) : 0;
    }
}

const char* T2dParticleRenderer::GetInitScript() const
{
    // The order sets the offsets used in BuildQuad and Render: position 0-1, up 2-3, scale 4,
    // colour 5-8, frame 9. Changing it means changing those reads, the defaults and
    // GetParticleSize.
    return "pPosition = Allocate(2);\n"
           "pUp = Allocate(2);\n"
           "pScale = Allocate(1);\n"
           "pColor = Allocate(4);\n"
           "pFrame = Allocate(1);\n";
}

void T2dParticleRenderer::EnsureBuffers(int count)
{
    SharedBuffers& shared = RendererBuffers();
    const int perParticle = brokenIndexedVerts ? 6 : 4;
    if (int64_t(shared.vertices.size()) >= int64_t(count) * perParticle)
        return;
    static const float kQuad[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    static const float kSix[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
    // Doubling keeps a slowly growing count from reallocating on each frame. With four vertices a
    // particle, a count of 100 gives 800 vertices and 200 indexed quads, enough until the count
    // passes 200.
    shared.vertices.assign(size_t(perParticle) * 2 * size_t(count), TVertexColorTex());
    for (size_t i = 0; i < shared.vertices.size(); ++i) {
        const float* uv = brokenIndexedVerts ? kSix[i % 6] : kQuad[i % 4];
        shared.vertices[i].u = uv[0];
        shared.vertices[i].v = uv[1];
    }
    shared.indices = {};
    if (brokenIndexedVerts)
        return;
    // Indices are 16-bit: they cover one draw's worth of quads at most.
    const int quads = std::min(2 * count, kMaxParticlesPerDraw);
    // At 16,384 quads the highest index is 4 * 16383 + 3 = 65535, the largest a uint16_t can hold.
    shared.indices.resize(size_t(quads) * 6);
    for (int q = 0; q < quads; ++q) {
        const uint16_t c = uint16_t(4 * q);
        // Two triangles share the edge c+1 to c+2; quad 1 becomes 4, 5, 6, 5, 7, 6. The six-vertex
        // expansion in Render uses the same corner order.
        const uint16_t pattern[6] = {c, uint16_t(c + 1), uint16_t(c + 2), uint16_t(c + 1), uint16_t(c + 3),
                                     uint16_t(c + 2)};
        std::copy(pattern, pattern + 6, shared.indices.begin() + q * 6);
    }
}

void T2dParticleRenderer::BuildQuad(TVertexColorTex* out, const float* p, const TVec3& offset, float opacity) const
{
    static const float kCorners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
    static const float kUv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const float sx = size.x * p[4];
    const float sy = size.y * p[4];
    const float tx = p[0] + offset.x;
    const float ty = p[1] + offset.y;
    TColor32 color = TColor32::FromColor(TColor(p[5], p[6], p[7], p[8]));
    // The product is truncated: alpha 255 at opacity 0.5 becomes 127.
    color.SetAlpha(int32_t(float(color.GetAlpha()) * opacity));
    for (int i = 0; i < 4; ++i) {
        const float cx = kCorners[i][0];
        const float cy = kCorners[i][1];
        // The up vector serves as the rotation, so no angle is needed, and its length also scales
        // the quad. With the default up (0, -1), size 64 by 32, scale 1 and centre (100, 50), the
        // corners run from (68, 34) to (132, 66).
        out[i].x = tx - p[3] * sx * cx - p[2] * sy * cy;
        out[i].y = ty - p[3] * sy * cy + p[2] * sx * cx;
        out[i].z = offset.z;
        out[i].color = color.GetValue();
        out[i].u = kUv[i][0];
        out[i].v = kUv[i][1];
    }
}

void T2dParticleRenderer::Render(const TVec3& origin, float opacity, TParticleCollection::List& live, int count)
{
    if (count <= 0)
        return;
    TRenderer* renderer = TRenderer::Instance();
    std::shared_ptr<T2dEffect> effect = renderer->Get2dEffect();
    if (!effect)
        return;
    EnsureBuffers(count);
    SharedBuffers& shared = RendererBuffers();
    effect->SetTexture(texture);
    TDrawState::SetBlendMode(*effect, blendMode);

    const TVec3 o(origin.x - 0.5f, origin.y - 0.5f, origin.z);
    TVertexColorTex* const first = shared.vertices.data();
    const int capacityQuads = int(shared.vertices.size() / 4);
    const int drawQuads = brokenIndexedVerts ? capacityQuads : int(shared.indices.size() / 6);
    // Counts vertices, four per particle in both modes; the six-vertex form exists only inside
    // flush.
    int pending = 0;
    auto flush = [&] {
        if (pending == 0)
            return;
        if (brokenIndexedVerts) {
            // Six vertices a particle, drawn without indices: expand the
            // quads in place from the back so no corner is overwritten early.
            for (int q = pending / 4 - 1; q >= 0; --q) {
                // The corners are copied out first because source and target overlap for the
                // lowest quads: quad 1 reads vertices 4 to 7 and writes 6 to 11.
                const TVertexColorTex c[4] = {first[4 * q], first[4 * q + 1], first[4 * q + 2], first[4 * q + 3]};
                TVertexColorTex* six = first + 6 * q;
                six[0] = c[0];
                six[1] = c[1];
                six[2] = c[2];
                six[3] = c[1];
                six[4] = c[3];
                six[5] = c[2];
            }
            TVertexSet set(first, pending / 4 * 6, true);
            renderer->DrawVertices(kPrimTriangleList, set);
        } else {
            TVertexSet set(first, pending, true);
            renderer->DrawIndexedVertices(kPrimTriangleList, set, shared.indices.data(), pending / 4 * 6);
        }
        pending = 0;
    };
    // Room left before a flush: the buffer, the index array, and with six
    // vertices a particle the expansion space.
    const int maxQuads = brokenIndexedVerts ? int(shared.vertices.size() / 6) : std::min(capacityQuads, drawQuads);

    TAnimatedTexturePtr animated = texture ? TAnimatedTexture::CastFromAsset(texture) : nullptr;
    if (animated) {
        int32_t r0x = 0, r0y = 0;
        animated->GetFrameRegistration(0, r0x, r0y);
        const TRect f0 = animated->GetFrameRect(0);
        int current = -1;
        int32_t dx = 0, dy = 0;
        for (auto it = live.Begin(); it != live.End(); ++it) {
            const float* p = *it;
            const float fv = p[9];
            const int f = (fv > -2147483648.0f && fv < 2147483648.0f) ? int(fv) : 0;
            // Queued quads must be drawn before the current frame changes, since a batch is drawn
            // with one frame. Particles with frames 0, 1, 0, 1 therefore cost four draws, while
            // equal neighbours share one.
            if (f != current || pending / 4 >= maxQuads) {
                flush();
                current = f;
                animated->SetCurrentFrame(f);
                int32_t rx = 0, ry = 0;
                animated->GetFrameRegistration(f, rx, ry);
                dx = r0x - rx;
                dy = r0y - ry;
                size = TVec2(float(animated->GetWidth()), float(animated->GetHeight()));
            }
            const float s = p[4];
            // Keeps frames aligned to frame 0 although BuildQuad centres each quad. If frame 0 is
            // 32 wide with registration 16, and this one 48 wide with registration 24, then at
            // scale 1 the shift is -8 + 8 = 0.
            const TVec3 offset(o.x + float(dx) * s + (size.x - float(f0.Width())) * 0.5f * s,
                               o.y + float(dy) * s + (size.y - float(f0.Height())) * 0.5f * s, 1.0f);
            BuildQuad(first + pending, p, offset, opacity);
            pending += 4;
        }
    } else {
        for (auto it = live.Begin(); it != live.End(); ++it) {
            if (pending / 4 >= maxQuads)
                flush();
            BuildQuad(first + pending, *it, o, opacity);
            pending += 4;
        }
    }
    flush();
    // Puts the mode back to 0 so that this system's blending does not stay set on the renderer's
    // effect.
    TDrawState::SetBlendMode(*effect, 0);
}

}  // namespace TR50
