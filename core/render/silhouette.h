// TSilhouette: screen-space outline bands for the ink-line look of 3-D
// models. For the current camera it finds, inside every triangle, the line
// where the surface turns from facing the viewer to facing away and emits a
// band of constant pixel width along it as two triangles. The facing values
// and the output vertices live in buffers shared by all silhouettes and
// kept until FreeSharedBuffers; one build at a time, main thread only.
#pragma once

#include <cstdint>

#include "core/base/color.h"
#include "core/base/matrix.h"
#include "core/base/vector.h"
#include "core/render/drawcache.h"

namespace TR50 {

// The input vertex record: position, normal and 8 bytes that are not read.
struct TSilhouetteVertex {
    TVec3 position;
    TVec3 normal;
    float unused[2];
};
static_assert(sizeof(TSilhouetteVertex) == 32, "silhouette input vertices are 32 bytes");

class TSilhouette {
public:
    // Takes world x view x projection from the renderer now.
    TSilhouette(float width, const TColor& color);
    virtual ~TSilhouette() = default;

    // The band vertices (x, y in pixels, z the projected depth, the colour,
    // u = v = 0), valid until the next build; count receives their number.
    // A vertex count of 0 answers null and leaves count alone. Without
    // indices the vertices are taken three by three.
    const TVertexColorTex* Build(const TSilhouetteVertex* vertices, int vertexCount, const uint16_t* indices,
                                 int indexCount, int& count);

    // The shared buffers' capacities (vertices), for the tests.
    static int GetFacingCapacity();
    static int GetOutputCapacity();
    // Frees the shared buffers; the next build makes them again.
    static void FreeSharedBuffers();

private:
    void EmitBand(const TVec3& a, const TVec3& b, int& written);

    float m_width;
    TMat4 m_transform;
    TColor32 m_color;
    TMat4 m_worldView;
    float m_viewportWidth = 0, m_viewportHeight = 0;
};

}  // namespace TR50
