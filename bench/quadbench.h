// The quad benchmarks of bench_render and bench_quads1024: 10,000
// textured, alpha-blended 32x32 quads per frame from one 256x256 atlas,
// spread over a screen of the given size, through the renderer's draw cache
// and the GL device, against a minimal hand-written GL batcher drawing the
// same quads in the same process and context. Each frame ends with glFinish
// so both figures are whole frame times; the engine's frame includes the
// copy of its back buffer to the window. Both draw in the form the software
// GL driver's 2-D path takes: BGRA texels, a colour buffer without depth,
// triangle lists in pieces short enough for its rectangle detection. Include in one file per program
// (one window size per program).
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/render/drawcache.h"
#include "core/render/rendererimpl.h"
#include "core/render/texture.h"
#include "glbench.h"

namespace TR50Bench {

using namespace TR50;

constexpr int kQuads = 10000;
constexpr int kAtlas = 256;

struct Quad {
    float x, y;
    float u0, v0, u1, v1;
    uint32_t color;
};

// The quads: positions scattered over the screen, cells of an 8x8 atlas.
inline std::vector<Quad> MakeQuads(int width, int height) {
    std::vector<Quad> quads(kQuads);
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (Quad& q : quads) {
        q.x = float(next() % uint32_t(width - 32));
        q.y = float(next() % uint32_t(height - 32));
        int cell = int(next() % 64);
        q.u0 = float(cell % 8) * 32.0f / kAtlas;
        q.v0 = float(cell / 8) * 32.0f / kAtlas;
        q.u1 = q.u0 + 32.0f / kAtlas;
        q.v1 = q.v0 + 32.0f / kAtlas;
        q.color = 0xC0FFFFFFu;
    }
    return quads;
}

// The atlas: a patterned device texture.
class AtlasTexture : public PatternTexture {
public:
    explicit AtlasTexture(TGpuDevice& device) : PatternTexture(device, kAtlas, "atlas") {}
};

inline void QuadsEngine(benchmark::State& state, GlContext& c, int width, int height) {
    if (!c.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    TRendererImpl impl;
    impl.SetScreenSize(width, height);
    TDrawCache cache(&impl);
    cache.Init();
    auto atlas = std::make_shared<AtlasTexture>(*c.device);
    std::vector<Quad> quads = MakeQuads(width, height);
    for (auto _ : state) {
        impl.BeginDraw();
        impl.ClearTarget(0xFF000000u);
        TRenderStateBlock& w = impl.GetWantedBlock();
        w.colorWrite = w.alphaWrite = 1;
        w.blendMode = 0;
        w.alphaRef = 1;
        w.filter = 1;
        w.depthTest = w.depthWrite = 0;
        w.cullMode = 1;
        w.addressing[0] = {0, 0};
        impl.Begin2d();
        impl.SetViewMatrix(TMat4());
        impl.SetWorldMatrix(TMat4());
        impl.Set2dProjection(0, 1);
        impl.SetWantedTexture(atlas);
        TVertexColorTex v[4];
        for (const Quad& q : quads) {
            const TVec2 corners[4] = {TVec2(q.x, q.y), TVec2(q.x + 32, q.y), TVec2(q.x + 32, q.y + 32),
                                      TVec2(q.x, q.y + 32)};
            BuildQuadVertices(v, corners, 1, 1, 1, 0.75f, TVec2(q.u0, q.v0), TVec2(q.u1, q.v1));
            cache.AddVertices(kPrimTriangleFan, TVertexSet(v, 4));
        }
        cache.Flush();
        impl.EndDraw();
        c.device->ResolveBackBuffer();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kQuads);
}

inline const char* kRefVs = R"(#version 330
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec2 aUv;
uniform vec2 uScale;
out vec4 vColor;
out vec2 vUv;
void main() {
    gl_Position = vec4(aPos.x * uScale.x - 1.0, 1.0 - aPos.y * uScale.y, 0.0, 1.0);
    vColor = aColor;
    vUv = aUv;
})";

inline const char* kRefFs = R"(#version 330
in vec4 vColor;
in vec2 vUv;
uniform sampler2D uTex;
out vec4 fragColor;
void main() { fragColor = texture(uTex, vUv) * vColor; })";

inline GLuint RefProgram() {
    auto compile = [](GLenum kind, const char* text) {
        GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        return s;
    };
    GLuint p = glCreateProgram();
    GLuint vs = compile(GL_VERTEX_SHADER, kRefVs), fs = compile(GL_FRAGMENT_SHADER, kRefFs);
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    glDeleteShader(vs);
    glDeleteShader(fs);
    return p;
}

// A vertex of the reference programs: position in pixels, BGRA colour,
// texture coordinates.
struct RefVertex {
    float x, y;
    uint32_t color;
    float u, v;
};

// The start of a reference frame: the window's framebuffer cleared to
// black, alpha blending, the program on with its pixel scale, texture unit
// 0 active with no sampler object.
inline void RefBeginFrame(GLuint program, int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program);
    glUniform2f(glGetUniformLocation(program, "uScale"), 2.0f / float(width), 2.0f / float(height));
    glActiveTexture(GL_TEXTURE0);
    glBindSampler(0, 0);
}

// Streams the vertices into the buffer and points the program's three
// inputs at them.
inline void RefUpload(GLuint vao, GLuint vbo, const RefVertex* vertices, size_t count) {
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(count * sizeof(RefVertex)), vertices, GL_STREAM_DRAW);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(RefVertex), reinterpret_cast<void*>(0));
    glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(RefVertex), reinterpret_cast<void*>(8));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(RefVertex), reinterpret_cast<void*>(12));
}

// Draws the uploaded triangle list in pieces of whole quads the software GL
// driver can find rectangles in (as the device does).
inline void RefDrawTriangles(size_t count) {
    constexpr size_t kPiece = 4092;
    for (size_t first = 0; first < count; first += kPiece)
        glDrawArrays(GL_TRIANGLES, GLint(first), GLsizei(std::min(kPiece, count - first)));
}

inline void QuadsReference(benchmark::State& state, GlContext& c, int width, int height) {
    if (!c.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    auto atlas = std::make_shared<AtlasTexture>(*c.device);
    // Upload the atlas through the device once, then draw with raw GL.
    {
        TRendererImpl impl;
        impl.BeginDraw();
        TVertexColorTex v[3] = {};
        impl.SetWantedTexture(atlas);
        impl.DrawPrimitive(kPrimTriangleList, TVertexSet(v, 3));
        impl.EndDraw();
    }
    GLuint program = RefProgram();
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    using V = RefVertex;
    std::vector<V> vertices(size_t(kQuads) * 6);
    std::vector<Quad> quads = MakeQuads(width, height);
    for (auto _ : state) {
        RefBeginFrame(program, width, height);
        glBindTexture(GL_TEXTURE_2D, atlas->Name());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        size_t n = 0;
        for (const Quad& q : quads) {
            uint32_t col = 0xBFFFFFFFu;
            V a{q.x, q.y, col, q.u0, q.v0}, b{q.x + 32, q.y, col, q.u1, q.v0}, cc{q.x + 32, q.y + 32, col, q.u1, q.v1},
                d{q.x, q.y + 32, col, q.u0, q.v1};
            vertices[n++] = a;
            vertices[n++] = b;
            vertices[n++] = cc;
            vertices[n++] = a;
            vertices[n++] = cc;
            vertices[n++] = d;
        }
        RefUpload(vao, vbo, vertices.data(), n);
        RefDrawTriangles(n);
        glFinish();
    }
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    state.SetItemsProcessed(state.iterations() * kQuads);
}

}  // namespace TR50Bench
