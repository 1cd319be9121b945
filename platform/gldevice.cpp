// The OpenGL backend of TGpuDevice (compatibility context, GLSL 3.30).
//
// Conventions are converted here, nowhere else:
// - Rows: render-target textures are drawn with the image flipped so their
//   first memory row is the top row, the way textures are uploaded and
//   sampled (v = 0 at the top); the window's back buffer keeps GL's
//   bottom-up rows and is drawn through an upper-left clip origin, so the
//   vertex stage treats both alike. Viewport, scissor and read-back follow
//   each target's rows.
// - Pixel centres: Direct3D 9 samples at integer pixel coordinates, GL at
//   half-integers, so every vertex moves half a pixel right and down. A
//   pixel centre exactly on an edge belongs to the edge's top or left side
//   on every target (the rasteriser's tie rule follows the clip origin, so
//   the back buffer and texture targets break ties alike).
// - Back buffer: drawn into a framebuffer of the device's own (BGRA colour,
//   its own depth buffer) and copied to the window's by ResolveBackBuffer,
//   before a present or a read of the window. It keeps the window's
//   bottom-up rows; when the window has no alpha channel its alpha stays 1
//   (alpha writes masked, clears write 1), so destination-alpha blending and
//   read-back see what the window would give.
// - Depth: the automatic depth surface is the back buffer's depth buffer;
//   texture targets get a device-owned depth buffer standing in for it, so
//   render-target passes without a surface of their own still test depth. A
//   depth buffer is attached only while the draw or clear at hand uses it
//   (depth test on, or a depth or stencil clear): with the depth test off no
//   depth is read or written, so no pixel changes, and the software GL
//   driver draws into a colour buffer without depth through a much faster
//   path for 2-D work. A clear of the back buffer's depth is done when a
//   draw first tests depth after it.
// - Specular light is its own colour, added after stage 0 as Direct3D's
//   fixed function does when specular is on.
// - Depth: Direct3D's 0..1 becomes GL's -1..1 in the shader.
// - Fixed function: one program emulates stage 0 (modulate, select,
//   texture factor, and the rule that a stage without a texture whose
//   operation reads the texture passes the current colour through), alpha
//   test, and per-vertex lighting for position-and-normal vertices.
// - Programs: the toon vertex and pixel programs are the same GLSL with
//   MODE 4, fed from the shader constants; they sample the cube map on
//   unit 0, the ramp on unit 2 and the surface on unit 3 (white when a
//   stage is empty).
// - BGRA vertex colours are read with GL's BGRA attribute size; texels are
//   uploaded as BGRA, and X8 formats read alpha 1 through a swizzle.
// Textures made or filled off the device thread are created and uploaded
// on the device thread when first bound.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/display.h"
#include "platform/glpresent.h"
#include "platform/gpudevice.h"

namespace TR50 {

namespace {

// The vertex stage. MODE: 0 position and colour, 1 screen space, 2 lit,
// 3 unlit position-and-normal vertices, 4 toon (the normal through the
// inverse world rows and the light vector go to the pixel stage).
const char* kVertexShader = R"(
layout(location = 0) in vec4 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec2 aUv;
uniform mat4 uMvp;
uniform mat4 uWorld;
uniform vec4 uViewport;     // x, y, width, height in target pixels
uniform float uFlip;        // 1: rows top first (or an upper-left clip origin), -1: GL's bottom-up rows
uniform vec3 uEye;
uniform vec4 uAmbient;
uniform vec4 uMatDiffuse, uMatAmbient, uMatSpecular, uMatEmissive;
uniform float uMatPower;
uniform int uSpecular;
uniform int uLightCount;
uniform int uLightType[8];
uniform vec4 uLightDiffuse[8], uLightSpecular[8], uLightAmbient[8];
uniform vec3 uLightPos[8], uLightDir[8];
uniform vec4 uLightAtt[8];   // attenuation 0, 1, 2 and range
uniform vec2 uLightCone[8];  // cos(theta / 2), cos(phi / 2)
uniform mat3 uNormalRows;   // toon: rows of the inverse world matrix
uniform vec4 uToonLight;    // toon: the vector towards light 0
SHADE out vec4 vColor;
SHADE out vec3 vSpecular;
out vec2 vUv;
out vec3 vNormal;
out vec3 vLight;
void main() {
    vUv = aUv;
    vSpecular = vec3(0.0);
    vNormal = vec3(0.0);
    vLight = vec3(0.0);
#if MODE == 1
    float w = aPos.w != 0.0 ? 1.0 / aPos.w : 1.0;
    vec2 ndc = ((aPos.xy + 0.5 - uViewport.xy) / uViewport.zw) * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, ndc.y * uFlip, aPos.z * 2.0 - 1.0, 1.0) * w;
    vColor = aColor;
#else
    vec4 c = uMvp * vec4(aPos.xyz, 1.0);
    c.x += c.w / uViewport.z;
    c.y = uFlip * (c.w / uViewport.w - c.y);
    c.z = 2.0 * c.z - c.w;
    gl_Position = c;
#if MODE == 0
    vColor = aColor;
#elif MODE == 3
    vColor = vec4(1.0);
#elif MODE == 4
    vColor = vec4(1.0);
    vNormal = uNormalRows * aNormal;
    vLight = uToonLight.xyz;
#else
    vec3 p = (uWorld * vec4(aPos.xyz, 1.0)).xyz;
    vec3 n = normalize(transpose(inverse(mat3(uWorld))) * aNormal);
    vec3 ambient = uAmbient.rgb;
    vec3 diffuse = vec3(0.0);
    vec3 specular = vec3(0.0);
    for (int i = 0; i < uLightCount; ++i) {
        vec3 l;
        float att = 1.0;
        if (uLightType[i] == 3) {
            l = normalize(-uLightDir[i]);
        } else {
            vec3 d = uLightPos[i] - p;
            float dist = length(d);
            if (dist > uLightAtt[i].w) continue;
            l = d / max(dist, 1e-6);
            att = 1.0 / max(uLightAtt[i].x + uLightAtt[i].y * dist + uLightAtt[i].z * dist * dist, 1e-6);
            if (uLightType[i] == 2) {
                float rho = dot(-l, normalize(uLightDir[i]));
                if (rho <= uLightCone[i].y) att = 0.0;
                else if (rho < uLightCone[i].x)
                    att *= (rho - uLightCone[i].y) / max(uLightCone[i].x - uLightCone[i].y, 1e-6);
            }
        }
        ambient += uLightAmbient[i].rgb * att;
        float nl = max(dot(n, l), 0.0);
        diffuse += uLightDiffuse[i].rgb * nl * att;
        if (uSpecular != 0 && nl > 0.0) {
            vec3 h = normalize(normalize(uEye - p) + l);
            specular += uLightSpecular[i].rgb * pow(max(dot(n, h), 0.0), uMatPower) * att;
        }
    }
    vec3 rgb = uMatEmissive.rgb + ambient * uMatAmbient.rgb + diffuse * uMatDiffuse.rgb;
    vColor = clamp(vec4(rgb, uMatDiffuse.a), 0.0, 1.0);
    vSpecular = clamp(specular * uMatSpecular.rgb, 0.0, 1.0);
#endif
#endif
}
)";

// The pixel stage: stage 0 with the operation and arguments made constant
// (COLOR_OP, COLOR_ARG1, ...; the rule for a stage without a texture is
// applied before), the specular colour added after it (lit vertices only:
// it is zero for the others), then the alpha test (ALPHA_FUNC 0: none).
const char* kFragmentShader = R"(
SHADE in vec4 vColor;
SHADE in vec3 vSpecular;
in vec2 vUv;
in vec3 vNormal;
in vec3 vLight;
layout(location = 0) out vec4 fragColor;
#if MODE == 4
// Toon: the normal renormalised through the cube map on stage 0, the ramp
// on stage 2 at the light intensity, the texture on stage 3.
uniform samplerCube uCube;
uniform sampler2D uRamp;
uniform sampler2D uSurface;
uniform vec4 uToonMatDiffuse;
uniform vec4 uToonLightDiffuse;
void main() {
    vec3 n = texture(uCube, vNormal).xyz * 2.0 - 1.0;
    float d = clamp(dot(vLight, n), 0.0, 1.0);
    vec4 ramp = texture(uRamp, vec2(d, d));
    vec4 surface = texture(uSurface, vUv);
    fragColor = vec4((uToonLightDiffuse * uToonMatDiffuse * surface * ramp).rgb, 1.0);
}
#else
uniform sampler2D uTex;
uniform vec4 uTFactor;
uniform float uAlphaRef;
#define ARG(a) ((a) == 2 ? tex : (a) == 3 ? uTFactor : vColor)
#define OP(op, a1, a2) ((op) == 2 ? (a1) : (op) == 3 ? (a2) : (op) == 4 ? (a1) * (a2) : \
    (op) == 5 ? (a1) * (a2) * 2.0 : (op) == 6 ? (a1) * (a2) * 4.0 : (op) == 7 ? (a1) + (a2) : vColor)
// Every argument lies in 0..1, so only the scaling and adding operations
// need the clamp (a plain product or selection is left as it is: the
// software driver's fast path takes only products of textures and inputs).
#define LEAVES_RANGE(op) ((op) == 5 || (op) == 6 || (op) == 7)
void main() {
#if NEEDS_TEX
    vec4 tex = texture(uTex, vUv);
#else
    vec4 tex = vec4(1.0);
#endif
#if LEAVES_RANGE(COLOR_OP)
    vec3 rgb = clamp(OP(COLOR_OP, ARG(COLOR_ARG1), ARG(COLOR_ARG2)).rgb, 0.0, 1.0);
#else
    vec3 rgb = OP(COLOR_OP, ARG(COLOR_ARG1), ARG(COLOR_ARG2)).rgb;
#endif
#if MODE == 2
    rgb = min(rgb + vSpecular, 1.0);  // only lit vertices have a specular colour
#endif
#if LEAVES_RANGE(ALPHA_OP)
    float a = clamp(OP(ALPHA_OP, ARG(ALPHA_ARG1), ARG(ALPHA_ARG2)).a, 0.0, 1.0);
#else
    float a = OP(ALPHA_OP, ARG(ALPHA_ARG1), ARG(ALPHA_ARG2)).a;
#endif
#if ALPHA_FUNC != 0 && ALPHA_FUNC != 8
    float v = floor(a * 255.0 + 0.5);
#if ALPHA_FUNC == 1
    discard;
#elif ALPHA_FUNC == 2
    if (!(v < uAlphaRef)) discard;
#elif ALPHA_FUNC == 3
    if (!(v == uAlphaRef)) discard;
#elif ALPHA_FUNC == 4
    if (!(v <= uAlphaRef)) discard;
#elif ALPHA_FUNC == 5
    if (!(v > uAlphaRef)) discard;
#elif ALPHA_FUNC == 6
    if (!(v != uAlphaRef)) discard;
#else
    if (!(v >= uAlphaRef)) discard;
#endif
#endif
    fragColor = vec4(rgb, a);
}
#endif
)";

GLenum BlendFactor(uint32_t f) {
    switch (f) {
    case kBlendZero: return GL_ZERO;
    case kBlendOne: return GL_ONE;
    case kBlendSrcColor: return GL_SRC_COLOR;
    case kBlendInvSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case kBlendSrcAlpha: return GL_SRC_ALPHA;
    case kBlendInvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case kBlendDestAlpha: return GL_DST_ALPHA;
    case kBlendInvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case kBlendDestColor: return GL_DST_COLOR;
    case kBlendInvDestColor: return GL_ONE_MINUS_DST_COLOR;
    default: return GL_ONE;
    }
}

GLenum CompareFunc(uint32_t f) {
    switch (f) {
    case kCmpNever: return GL_NEVER;
    case kCmpLess: return GL_LESS;
    case kCmpEqual: return GL_EQUAL;
    case kCmpLessEqual: return GL_LEQUAL;
    case kCmpGreater: return GL_GREATER;
    case kCmpNotEqual: return GL_NOTEQUAL;
    case kCmpGreaterEqual: return GL_GEQUAL;
    default: return GL_ALWAYS;
    }
}

GLenum Primitive(uint32_t p) {
    switch (p) {
    case kPrimPointList: return GL_POINTS;
    case kPrimLineList: return GL_LINES;
    case kPrimLineStrip: return GL_LINE_STRIP;
    case kPrimTriangleStrip: return GL_TRIANGLE_STRIP;
    case kPrimTriangleFan: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
    }
}

GLint Wrap(uint32_t a) {
    switch (a) {
    case kTaddressWrap: return GL_REPEAT;
    case kTaddressMirror: return GL_MIRRORED_REPEAT;
    default: return GL_CLAMP_TO_EDGE;
    }
}

struct TGlFormat {
    GLint internal;
    GLenum format;
    GLenum type;
    bool opaque;
};

TGlFormat GlFormat(uint32_t f) {
    switch (f) {
    // Unsized: the driver keeps the BGRA layout the texels come in (eight
    // bits a channel, as GL_RGBA8), which the software driver's fast 2-D
    // path samples directly.
    case kFmtA8R8G8B8: return {GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE, false};
    case kFmtX8R8G8B8: return {GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE, true};
    case kFmtA8B8G8R8: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false};
    case kFmtX8B8G8R8: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true};
    case kFmtR5G6B5: return {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, true};
    case kFmtA1R5G5B5: return {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, false};
    case kFmtX1R5G5B5: return {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, true};
    case kFmtA4R4G4B4: return {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, false};
    case kFmtX4R4G4B4: return {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, true};
    default: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, false};
    }
}

bool ReadsTexture(uint32_t op, uint32_t arg1, uint32_t arg2) {
    if (op == kTopDisable) return false;
    bool uses1 = op != kTopSelectArg2, uses2 = op != kTopSelectArg1;
    return (uses1 && (arg1 & 15) == kTaTexture) || (uses2 && (arg2 & 15) == kTaTexture);
}

struct TProgram {
    GLuint id = 0;
    GLint mvp, world, mode, viewport, flip, eye, ambient, matDiffuse, matAmbient, matSpecular, matEmissive, matPower,
        specular, lightCount, lightType, lightDiffuse, lightSpecular, lightAmbient, lightPos, lightDir, lightAtt,
        lightCone, tex, tfactor, alphaRef, normalRows, toonLight, toonMatDiffuse, toonLightDiffuse;
};

// What a program is specialised for: flat shading, vertex mode, stage 0's
// operations and arguments, the alpha test's function.
struct TProgramKey {
    bool flat = false;
    uint32_t mode = 0;
    uint32_t colorOp = kTopModulate, colorArg1 = kTaTexture, colorArg2 = kTaCurrent;
    uint32_t alphaOp = kTopSelectArg1, alphaArg1 = kTaTexture, alphaArg2 = kTaCurrent;
    uint32_t alphaFunc = 0;
    uint32_t Packed() const {
        return uint32_t(flat) | mode << 1 | colorOp << 4 | colorArg1 << 8 | colorArg2 << 10 | alphaOp << 12 |
               alphaArg1 << 16 | alphaArg2 << 18 | alphaFunc << 20;
    }
};

class TGlDevice : public TGpuDevice {
public:
    TGlDevice(TDisplay* display, uint32_t w, uint32_t h) : TGpuDevice(w, h), m_display(display) {}

    bool Init() {
        // Creation fails where the context cannot build the stage programs.
        // The one built to find out is the program of the ordinary textured
        // draws (texture times vertex colour, alpha as well), which the
        // first frames use anyway; every other one is built at its first use.
        TProgramKey textured;
        textured.alphaOp = kTopModulate;
        if (!Program(textured)) return false;
        glGenBuffers(1, &m_vbo);
        glGenBuffers(1, &m_ibo);
        glGenVertexArrays(1, &m_vao);
        glGenSamplers(kGpuStageCount, m_samplers);
        glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        if (renderer) m_adapterDescription = renderer;
        // The software driver finds a rectangle (two triangles) only within
        // a draw of up to 1020 indices or 4095 vertices: longer triangle
        // lists are drawn in pieces there.
        m_splitTriangleLists = renderer && std::strstr(renderer, "llvmpipe") != nullptr;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        GLint alphaBits = 0;
        glGetIntegerv(GL_ALPHA_BITS, &alphaBits);
        m_windowHasAlpha = alphaBits > 0;
        GLint maxTex = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTex);
        if (maxTex > 0) {
            m_caps.maxTextureWidth = m_caps.maxTextureHeight = uint32_t(maxTex);
        }
        // The programs above are GLSL; they stand for pixel shader 1.4 and
        // vertex shader 1.1.
        m_caps.pixelShaderVersion = 0xFFFF0104;
        m_caps.vertexShaderVersion = 0xFFFE0101;
        m_clipControl = HasClipControl();
        m_samplerDirty = true;
        return glGetError() == GL_NO_ERROR;
    }

    ~TGlDevice() override {
        {
            std::lock_guard<std::mutex> lock(m_textureListLock);
            for (auto& weak : m_allTextures)
                if (auto t = weak.lock()) {
                    DeleteNames(t->backendName, t->backendFbo);
                    t->backendName = t->backendFbo = 0;
                    t->owner = nullptr;
                }
            m_allTextures.clear();
        }
        {
            std::lock_guard<std::mutex> lock(m_surfaceListLock);
            for (auto& weak : m_allSurfaces)
                if (auto s = weak.lock()) {
                    if (s->backendName) glDeleteRenderbuffers(1, &s->backendName);
                    s->backendName = 0;
                    s->owner = nullptr;
                }
            m_allSurfaces.clear();
        }
        if (m_autoDepthName) glDeleteRenderbuffers(1, &m_autoDepthName);
        DeleteBackBuffer();
        if (m_clipControl) glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
        DeletePending();
        for (auto& entry : m_programs)
            if (entry.second.id) glDeleteProgram(entry.second.id);
        glDeleteBuffers(1, &m_vbo);
        glDeleteBuffers(1, &m_ibo);
        glDeleteVertexArrays(1, &m_vao);
        glDeleteSamplers(kGpuStageCount, m_samplers);
        if (m_white) {
            glDeleteTextures(1, &m_white);
            glDeleteSamplers(3, m_toonSamplers);
        }
    }

protected:
    void DoReset() override {
        m_samplerDirty = true;
        m_boundFbo = ~0u;
        // The back buffer's size may have changed; the stand-in for its
        // depth surface is made again at first use.
        if (m_autoDepthName) glDeleteRenderbuffers(1, &m_autoDepthName);
        m_autoDepthName = 0;
        m_autoDepthWidth = m_autoDepthHeight = 0;
        DeleteBackBuffer();
    }

    void DoBeginScene() override { DeletePending(); }

    void DoClear(uint32_t flags, uint32_t argb, float z, uint32_t stencil) override {
        TGpuRect r{int32_t(m_viewport.x), int32_t(m_viewport.y), int32_t(m_viewport.x + m_viewport.width),
                   int32_t(m_viewport.y + m_viewport.height)};
        if (m_renderStates[kRsScissorTestEnable]) {
            r.left = std::max(r.left, m_scissor.left);
            r.top = std::max(r.top, m_scissor.top);
            r.right = std::min(r.right, m_scissor.right);
            r.bottom = std::min(r.bottom, m_scissor.bottom);
            if (r.right <= r.left || r.bottom <= r.top) return;
        }
        const uint32_t depthFlags = flags & (kClearZBuffer | kClearStencil);
        if (depthFlags && BackIsTarget()) {
            // Done when a draw first needs the depth buffer: most frames that
            // clear it draw only 2-D and never attach it. A waiting clear of
            // the same buffer is replaced when this one covers it, and done
            // first when not.
            const bool zFirst = (depthFlags & kClearZBuffer) && m_pendingDepth.on && !Covers(r, m_pendingDepth.rect);
            const bool sFirst =
                (depthFlags & kClearStencil) && m_pendingStencil.on && !Covers(r, m_pendingStencil.rect);
            if ((zFirst || sFirst) && !BindTarget(true)) return;
            if (depthFlags & kClearZBuffer) m_pendingDepth = PendingClear{true, z, 0, r};
            if (depthFlags & kClearStencil) m_pendingStencil = PendingClear{true, 0.0f, stencil, r};
            flags &= ~depthFlags;
            if (!flags) return;
        }
        if (!BindTarget((flags & (kClearZBuffer | kClearStencil)) != 0)) return;
        glEnable(GL_SCISSOR_TEST);
        ApplyScissorBox(r);
        GLbitfield mask = 0;
        if (flags & kClearTarget) {
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            float alpha = m_boundBack && !m_windowHasAlpha ? 1.0f : float(argb >> 24) / 255.0f;
            glClearColor(((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
                         alpha);
            mask |= GL_COLOR_BUFFER_BIT;
        }
        if (flags & kClearZBuffer) {
            glDepthMask(GL_TRUE);
            glClearDepth(z);
            mask |= GL_DEPTH_BUFFER_BIT;
        }
        if (flags & kClearStencil) {
            glStencilMask(0xFF);
            glClearStencil(GLint(stencil));
            mask |= GL_STENCIL_BUFFER_BIT;
        }
        glClear(mask);
        m_stateValid = false;  // masks and scissor changed
    }

    void DoDraw(uint32_t primitive, uint32_t vertexCount, const void* vertices, uint32_t stride,
                const uint16_t* indices, uint32_t indexCount) override {
        if (!BindTarget(m_renderStates[kRsZEnable] != 0)) return;
        ApplyStates();
        const TProgram* program = Program(CurrentKey());
        if (!program) return;
        const TProgram& p = *program;
        if (m_currentProgram != p.id) {
            glUseProgram(p.id);
            m_currentProgram = p.id;
        }
        SetUniforms(p);

        glBindVertexArray(m_vao);
        glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
        size_t vertexOffset = m_vertexRing.Put(GL_ARRAY_BUFFER, vertices, size_t(vertexCount) * stride, stride);
        SetupAttributes(stride, vertexOffset);
        if (indices) {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ibo);
            size_t indexOffset = m_indexRing.Put(GL_ELEMENT_ARRAY_BUFFER, indices, size_t(indexCount) * 2, 2);
            const uint32_t piece = Piece(primitive, kIndicesPerPiece, indexCount);
            for (uint32_t first = 0; first < indexCount; first += piece)
                glDrawElements(Primitive(primitive), GLsizei(std::min(piece, indexCount - first)), GL_UNSIGNED_SHORT,
                               reinterpret_cast<const void*>(indexOffset + size_t(first) * 2));
        } else {
            const uint32_t piece = Piece(primitive, kVerticesPerPiece, vertexCount);
            for (uint32_t first = 0; first < vertexCount; first += piece)
                glDrawArrays(Primitive(primitive), GLint(first), GLsizei(std::min(piece, vertexCount - first)));
        }
    }

    // The pieces a draw is made in: whole pairs of triangles, short enough
    // for the software driver to find rectangles in them; one piece
    // elsewhere.
    static constexpr uint32_t kIndicesPerPiece = 1020, kVerticesPerPiece = 4092;
    uint32_t Piece(uint32_t primitive, uint32_t limit, uint32_t count) const {
        return m_splitTriangleLists && primitive == kPrimTriangleList ? limit : std::max(count, 1u);
    }

    bool DoCreateTexture(TGpuTexture& t) override { return CreateGlTexture(t); }

    void DoReleaseTexture(TGpuTexture& t) override {
        if (OnDeviceThread()) {
            DeleteNames(t.backendName, t.backendFbo);
        } else {
            std::lock_guard<std::mutex> lock(m_pendingLock);
            if (t.backendName) m_pendingTextures.push_back(t.backendName);
            if (t.backendFbo) m_pendingFbos.push_back(t.backendFbo);
        }
        if (t.backendFbo && m_boundFbo == t.backendFbo) m_boundFbo = ~0u;
        t.backendName = t.backendFbo = 0;
    }

    bool DoCreateDepthStencil(TGpuSurface& s) override {
        DrainErrors();
        glGenRenderbuffers(1, &s.backendName);
        glBindRenderbuffer(GL_RENDERBUFFER, s.backendName);
        GLenum f = s.desc.format == kFmtD16 ? GL_DEPTH_COMPONENT16
                   : s.desc.format == kFmtD32 ? GL_DEPTH_COMPONENT32
                                              : GL_DEPTH24_STENCIL8;
        glRenderbufferStorage(GL_RENDERBUFFER, f, GLsizei(s.desc.width), GLsizei(s.desc.height));
        return glGetError() == GL_NO_ERROR;
    }

    void DoReleaseSurface(TGpuSurface& s) override {
        if (s.backendName && OnDeviceThread()) glDeleteRenderbuffers(1, &s.backendName);
        s.backendName = 0;
        m_attachedDepth = ~0u;
    }

    bool DoReadTarget(const TGpuSurface& target, uint8_t* out) override {
        int w = int(target.desc.width), h = int(target.desc.height);
        GLuint fbo = 0;
        if (target.kind == TGpuSurfaceKind::TextureLevel) {
            if (!EnsureTexture(*target.texture)) return false;
            fbo = target.texture->backendFbo;
        } else {
            // The back buffer is read from its own framebuffer: the window
            // shows it fitted, at another place and size when the window's
            // size is not its own.
            fbo = BackBuffer();
            if (!fbo) return false;
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, out);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_boundFbo == ~0u ? 0 : m_boundFbo);
        if (glGetError() != GL_NO_ERROR) return false;
        if (target.kind != TGpuSurfaceKind::TextureLevel) {
            // The back buffer's rows are bottom-up; hand them top first.
            std::vector<uint8_t> row(size_t(w) * 4);
            for (int y = 0; y < h / 2; ++y) {
                uint8_t* a = out + size_t(y) * w * 4;
                uint8_t* b = out + size_t(h - 1 - y) * w * 4;
                std::memcpy(row.data(), a, row.size());
                std::memcpy(a, b, row.size());
                std::memcpy(b, row.data(), row.size());
            }
        }
        return true;
    }

    void DoSetCursor(const uint32_t* argb, int width, int height, int hotX, int hotY) override {
        if (m_display) m_display->SetCursorImage(argb, width, height, hotX, hotY);
    }

    void DoSetCursorPosition(int x, int y) override {
        if (SDL_Window* w = SDL_GL_GetCurrentWindow()) SDL_WarpMouseInWindow(w, x, y);
    }

    void DoShowCursor(bool show) override {
        if (m_display) m_display->ShowCursor(show);
    }

private:
    static GLuint Compile(GLenum kind, const char* body, const TProgramKey& key) {
        char defines[512];
        std::snprintf(defines, sizeof defines,
                      "#version 330\n#define SHADE %s\n#define MODE %u\n#define COLOR_OP %u\n#define COLOR_ARG1 %u\n"
                      "#define COLOR_ARG2 %u\n#define ALPHA_OP %u\n#define ALPHA_ARG1 %u\n#define ALPHA_ARG2 %u\n"
                      "#define ALPHA_FUNC %u\n#define NEEDS_TEX %d\n",
                      key.flat ? "flat" : "", key.mode, key.colorOp, key.colorArg1, key.colorArg2, key.alphaOp,
                      key.alphaArg1, key.alphaArg2, key.alphaFunc,
                      ReadsTexture(key.colorOp, key.colorArg1, key.colorArg2) ||
                          ReadsTexture(key.alphaOp, key.alphaArg1, key.alphaArg2));
        return GlCompileStage(kind, std::string(defines) + body);
    }

    // The program of the two stages' sources for the key (0 when either
    // fails to compile or they fail to link).
    static GLuint Link(const char* vertex, const char* fragment, const TProgramKey& key) {
        return GlLinkStages(Compile(GL_VERTEX_SHADER, vertex, key), Compile(GL_FRAGMENT_SHADER, fragment, key));
    }

    // The state key of the next draw, with the rule for a stage without a
    // texture applied.
    TProgramKey CurrentKey() const {
        const uint32_t* rs = m_renderStates;
        const uint32_t* st = m_stageStates[0];
        TProgramKey k;
        k.flat = rs[kRsShadeMode] == kShadeFlat;
        if (IsToon()) {
            k.mode = 4;
            return k;
        }
        if (m_fvf == kFvfXyzRhwDiffuseTex1) k.mode = 1;
        else if (m_fvf == kFvfXyzNormalTex1) k.mode = rs[kRsLighting] ? 2 : 3;
        auto op = [](uint32_t v) { return v >= kTopDisable && v <= kTopAdd ? v : uint32_t(kTopDisable); };
        auto arg = [](uint32_t v) { return (v & 15) <= kTaTFactor ? (v & 15) : uint32_t(kTaDiffuse); };
        k.colorOp = op(st[kTssColorOp]);
        k.colorArg1 = arg(st[kTssColorArg1]);
        k.colorArg2 = arg(st[kTssColorArg2]);
        k.alphaOp = op(st[kTssAlphaOp]);
        k.alphaArg1 = arg(st[kTssAlphaArg1]);
        k.alphaArg2 = arg(st[kTssAlphaArg2]);
        if (k.colorOp == kTopDisable) k.alphaOp = kTopDisable;
        if (!m_haveTexture) {
            if (ReadsTexture(k.colorOp, k.colorArg1, k.colorArg2)) {
                k.colorOp = kTopSelectArg1;
                k.colorArg1 = kTaCurrent;
            }
            if (ReadsTexture(k.alphaOp, k.alphaArg1, k.alphaArg2)) {
                k.alphaOp = kTopSelectArg1;
                k.alphaArg1 = kTaCurrent;
            }
        }
        k.alphaFunc = rs[kRsAlphaTestEnable] && rs[kRsAlphaFunc] >= kCmpNever && rs[kRsAlphaFunc] <= kCmpAlways
                          ? rs[kRsAlphaFunc]
                          : 0;
        if (AlphaTestChangesNothing()) k.alphaFunc = 0;
        return k;
    }

    // Whether the alpha test passes every pixel that could change the
    // target: it refuses only pixels whose alpha rounds to 0, the blend is
    // source alpha over one minus source alpha, and no depth is written.
    // Such a pixel blends to the colour already there (its alpha rounds to
    // 0 in the blend as in the test), so the program leaves the test out:
    // a discard costs the software driver its faster pixel paths.
    bool AlphaTestChangesNothing() const {
        const uint32_t* rs = m_renderStates;
        if (!rs[kRsAlphaTestEnable]) return false;
        const uint32_t ref = rs[kRsAlphaRef] & 0xFF;
        const bool onlyZero = (rs[kRsAlphaFunc] == kCmpGreaterEqual && ref <= 1) ||
                              (rs[kRsAlphaFunc] == kCmpGreater && ref == 0);
        if (!onlyZero) return false;
        const bool overBlend =
            rs[kRsAlphaBlendEnable] && rs[kRsSrcBlend] == kBlendSrcAlpha && rs[kRsDestBlend] == kBlendInvSrcAlpha &&
            (!rs[kRsSeparateAlphaBlendEnable] ||
             (rs[kRsSrcBlendAlpha] == kBlendSrcAlpha && rs[kRsDestBlendAlpha] == kBlendInvSrcAlpha));
        const bool writesDepth = rs[kRsZEnable] && rs[kRsZWriteEnable];
        return overBlend && !writesDepth;
    }

    // The program for a key, built on first use; null when it cannot be.
    const TProgram* Program(const TProgramKey& key) {
        uint32_t packed = key.Packed();
        auto found = m_programs.find(packed);
        if (found != m_programs.end()) return found->second.id ? &found->second : nullptr;
        TProgram& p = m_programs[packed];
        p.id = Link(kVertexShader, kFragmentShader, key);
        if (!p.id) return nullptr;
        auto u = [&](const char* name) { return glGetUniformLocation(p.id, name); };
        p.mvp = u("uMvp");
        p.world = u("uWorld");
        p.viewport = u("uViewport");
        p.flip = u("uFlip");
        p.eye = u("uEye");
        p.ambient = u("uAmbient");
        p.matDiffuse = u("uMatDiffuse");
        p.matAmbient = u("uMatAmbient");
        p.matSpecular = u("uMatSpecular");
        p.matEmissive = u("uMatEmissive");
        p.matPower = u("uMatPower");
        p.specular = u("uSpecular");
        p.lightCount = u("uLightCount");
        p.lightType = u("uLightType");
        p.lightDiffuse = u("uLightDiffuse");
        p.lightSpecular = u("uLightSpecular");
        p.lightAmbient = u("uLightAmbient");
        p.lightPos = u("uLightPos");
        p.lightDir = u("uLightDir");
        p.lightAtt = u("uLightAtt");
        p.lightCone = u("uLightCone");
        p.tex = u("uTex");
        p.tfactor = u("uTFactor");
        p.alphaRef = u("uAlphaRef");
        p.normalRows = u("uNormalRows");
        p.toonLight = u("uToonLight");
        p.toonMatDiffuse = u("uToonMatDiffuse");
        p.toonLightDiffuse = u("uToonLightDiffuse");
        glUseProgram(p.id);
        glUniform1i(p.tex, 0);
        glUniform1i(u("uCube"), 0);
        glUniform1i(u("uRamp"), 2);
        glUniform1i(u("uSurface"), 3);
        glUseProgram(m_currentProgram);
        return &p;
    }

    // Forgets errors left by earlier calls, so the next check sees only its own.
    static void DrainErrors() {
        for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
        }
    }

    void DeleteNames(uint32_t texture, uint32_t fbo) {
        if (texture) glDeleteTextures(1, &texture);
        if (fbo) glDeleteFramebuffers(1, &fbo);
    }

    void DeletePending() {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        if (!m_pendingTextures.empty())
            glDeleteTextures(GLsizei(m_pendingTextures.size()), m_pendingTextures.data());
        if (!m_pendingFbos.empty()) glDeleteFramebuffers(GLsizei(m_pendingFbos.size()), m_pendingFbos.data());
        m_pendingTextures.clear();
        m_pendingFbos.clear();
    }

    bool CreateGlTexture(TGpuTexture& t) {
        if (t.backendName) return true;
        DrainErrors();
        TGlFormat f = GlFormat(t.Desc().format);
        GLenum target = t.IsCube() ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        glGenTextures(1, &t.backendName);
        glBindTexture(target, t.backendName);
        bool autogen = (t.Desc().usage & kUsageAutoGenMipMap) != 0;
        uint32_t levels = t.GetLevelCount();
        if (autogen) {
            levels = 1;
            for (uint32_t w = t.Desc().width, h = t.Desc().height; (w | h) > 1; w >>= 1, h >>= 1) ++levels;
        }
        for (uint32_t face = 0; face < (t.IsCube() ? 6u : 1u); ++face)
            for (uint32_t level = 0; level < levels; ++level) {
                GLenum tgt = t.IsCube() ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : GL_TEXTURE_2D;
                glTexImage2D(tgt, GLint(level), f.internal, GLsizei(std::max(1u, t.Desc().width >> level)),
                             GLsizei(std::max(1u, t.Desc().height >> level)), 0, f.format, f.type, nullptr);
            }
        glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
        if (f.opaque) glTexParameteri(target, GL_TEXTURE_SWIZZLE_A, GL_ONE);
        if (t.Desc().usage & kUsageRenderTarget) {
            bool complete = false;
            t.backendFbo = NewFramebuffer(t.backendName, 0.0f, complete);
            glBindFramebuffer(GL_FRAMEBUFFER, m_boundFbo == ~0u ? 0 : m_boundFbo);
            if (!complete) return false;
        }
        m_boundTexture = ~0u;
        return glGetError() == GL_NO_ERROR;
    }

    // Creates the GL texture when it was made off this thread and uploads
    // every level changed since; false for a texture that cannot be drawn.
    bool EnsureTexture(TGpuTexture& t) {
        if (t.IsLost() || t.owner != this) return false;
        if (!t.backendName && !CreateGlTexture(t)) return false;
        if (!t.HasSystemCopy() || !t.IsDirty()) return true;
        TGlFormat f = GlFormat(t.Desc().format);
        GLenum target = t.IsCube() ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        glBindTexture(target, t.backendName);
        m_boundTexture = ~0u;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        bool level0 = false;
        t.TakeDirtyLevels([&](uint32_t face, uint32_t level, const uint8_t* bytes) {
            GLenum tgt = t.IsCube() ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : GL_TEXTURE_2D;
            glTexSubImage2D(tgt, GLint(level), 0, 0, GLsizei(t.LevelWidth(level)), GLsizei(t.LevelHeight(level)),
                            f.format, f.type, bytes);
            level0 |= level == 0;
        });
        if (level0 && (t.Desc().usage & kUsageAutoGenMipMap)) glGenerateMipmap(target);
        return true;
    }

    // Binds the framebuffer of the current render target, with a depth
    // buffer attached when needDepth (see the top of the file); false when
    // the target cannot be drawn into.
    bool BindTarget(bool needDepth) {
        GLuint fbo = 0;
        const bool back = BackIsTarget();
        if (back) {
            fbo = BackBuffer();
            if (!fbo) return false;
        } else {
            TGpuTexture& t = *m_renderTarget->texture;
            if (!EnsureTexture(t)) return false;
            fbo = t.backendFbo;
        }
        if (fbo != m_boundFbo) {
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            m_boundFbo = fbo;
            m_attachedDepth = ~0u;
            m_stateValid = false;
        }
        m_boundBack = back;
        GLuint depth = 0;
        bool stencil = false;
        if (!needDepth) {
        } else if (back) {
            // The back buffer always has its depth buffer, whatever surface
            // is set, as the window's own depth buffer was.
            depth = BackDepth();
            stencil = depth != 0;
        } else if (m_depthStencil && m_depthStencil == m_autoDepth) {
            // The back buffer's depth cannot serve a texture target: the
            // automatic depth surface is stood in for by a buffer of our own.
            depth = AutoDepthFor(TargetWidth(), TargetHeight());
            stencil = depth != 0;
        } else if (m_depthStencil && m_depthStencil->backendName &&
                   m_depthStencil->desc.width >= TargetWidth() && m_depthStencil->desc.height >= TargetHeight()) {
            depth = m_depthStencil->backendName;
            stencil = m_depthStencil->desc.format == kFmtD24S8;
        }
        if (depth != m_attachedDepth) {
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil ? depth : 0);
            m_attachedDepth = depth;
        }
        if (back && depth && (m_pendingDepth.on || m_pendingStencil.on)) DoPendingDepthClears();
        if (back) m_backDirty = true;
        return true;
    }

    bool BackIsTarget() const { return !(m_renderTarget && m_renderTarget->kind == TGpuSurfaceKind::TextureLevel); }

    static bool Covers(const TGpuRect& outer, const TGpuRect& inner) {
        return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
               outer.bottom >= inner.bottom;
    }

    // The back buffer's depth and stencil clears put off by DoClear, done on
    // the bound back buffer with its depth buffer attached (the two buffers
    // are apart, so their order does not matter).
    void DoPendingDepthClears() {
        PendingClear& d = m_pendingDepth;
        PendingClear& st = m_pendingStencil;
        const bool together = d.on && st.on && d.rect.left == st.rect.left && d.rect.top == st.rect.top &&
                              d.rect.right == st.rect.right && d.rect.bottom == st.rect.bottom;
        glEnable(GL_SCISSOR_TEST);
        if (d.on) {
            ApplyScissorBox(d.rect);
            glDepthMask(GL_TRUE);
            glClearDepth(d.z);
            GLbitfield mask = GL_DEPTH_BUFFER_BIT;
            if (together) {
                glStencilMask(0xFF);
                glClearStencil(GLint(st.stencil));
                mask |= GL_STENCIL_BUFFER_BIT;
                st.on = false;
            }
            glClear(mask);
            d.on = false;
        }
        if (st.on) {
            ApplyScissorBox(st.rect);
            glStencilMask(0xFF);
            glClearStencil(GLint(st.stencil));
            glClear(GL_STENCIL_BUFFER_BIT);
            st.on = false;
        }
        m_stateValid = false;
    }

    // The back buffer's framebuffer, made at first use at the back
    // buffer's size, black (0 when it cannot be made).
    GLuint BackBuffer() {
        if (m_backFbo) return m_backFbo;
        DrainErrors();
        glGenTextures(1, &m_backColor);
        glBindTexture(GL_TEXTURE_2D, m_backColor);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(m_backWidth), GLsizei(m_backHeight), 0, GL_BGRA,
                     GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        m_boundTexture = ~0u;
        bool complete = false;
        m_backFbo = NewFramebuffer(m_backColor, 1.0f, complete);
        m_boundFbo = m_backFbo;
        m_attachedDepth = 0;
        if (!complete || glGetError() != GL_NO_ERROR) {
            DeleteBackBuffer();
            return 0;
        }
        return m_backFbo;
    }

    // A framebuffer drawing into the texture's first level, cleared to black
    // of the given alpha and left bound; complete: whether GL can draw into
    // it.
    GLuint NewFramebuffer(GLuint texture, float alpha, bool& complete) {
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glClearColor(0, 0, 0, alpha);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT);
        m_stateValid = false;
        return fbo;
    }

    // The back buffer's depth and stencil buffer, made at first use (0 when
    // it cannot be made).
    GLuint BackDepth() {
        if (!m_backDepth) m_backDepth = NewDepthBuffer(m_backWidth, m_backHeight);
        return m_backDepth;
    }

    // A depth and stencil buffer of the given size (0 when it cannot be
    // made).
    GLuint NewDepthBuffer(uint32_t width, uint32_t height) {
        DrainErrors();
        GLuint name = 0;
        glGenRenderbuffers(1, &name);
        glBindRenderbuffer(GL_RENDERBUFFER, name);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(width), GLsizei(height));
        if (glGetError() != GL_NO_ERROR) {
            glDeleteRenderbuffers(1, &name);
            name = 0;
        }
        return name;
    }

    void DeleteBackBuffer() {
        if (m_boundFbo == m_backFbo) m_boundFbo = ~0u;
        if (m_backFbo) glDeleteFramebuffers(1, &m_backFbo);
        if (m_backColor) glDeleteTextures(1, &m_backColor);
        if (m_backDepth) glDeleteRenderbuffers(1, &m_backDepth);
        m_backFbo = m_backColor = m_backDepth = 0;
        m_backDirty = false;
        m_pendingDepth.on = m_pendingStencil.on = false;
    }

public:
    // Copies what was drawn on the back buffer since the last call to the
    // window's back buffer, fitted into the window as it is now
    // (FitBackBuffer): at its own size or scaled down, centred, with black
    // around it (glpresent.cpp).
    void ResolveBackBuffer() override {
        if (!m_backFbo || !m_backDirty) return;
        m_backDirty = false;
        if (m_clipControl && m_clipOrigin != GL_LOWER_LEFT) {
            glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
            m_clipOrigin = GL_LOWER_LEFT;
        }
        int windowWidth = 0, windowHeight = 0;
        if (m_display) m_display->GetClientSize(windowWidth, windowHeight);
        if (windowWidth <= 0 || windowHeight <= 0) {
            windowWidth = int(m_backWidth);
            windowHeight = int(m_backHeight);
        }
        const bool drew =
            m_presenter.Present(m_backFbo, m_backColor, int(m_backWidth), int(m_backHeight), windowWidth, windowHeight);
        // What the copy changed, for the state caches.
        m_boundFbo = ~0u;
        m_stateValid = false;
        if (drew) {
            m_currentProgram = m_presenter.Program();
            m_boundTexture = m_backColor;
        }
    }

private:
    // The stand-in for the automatic depth surface on texture targets: the
    // back buffer's size, or the target's when that is larger (0 when it
    // cannot be made).
    GLuint AutoDepthFor(uint32_t width, uint32_t height) {
        uint32_t w = std::max(m_backWidth, width), h = std::max(m_backHeight, height);
        if (m_autoDepthName && m_autoDepthWidth >= w && m_autoDepthHeight >= h) return m_autoDepthName;
        if (m_autoDepthName) {
            // Growing it: the one attached to the bound framebuffer goes now.
            if (m_attachedDepth == m_autoDepthName) {
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
                m_attachedDepth = 0;
            }
            glDeleteRenderbuffers(1, &m_autoDepthName);
            m_autoDepthName = 0;
        }
        w = std::max(w, m_autoDepthWidth);
        h = std::max(h, m_autoDepthHeight);
        m_autoDepthName = NewDepthBuffer(w, h);
        if (!m_autoDepthName) return 0;
        m_autoDepthWidth = w;
        m_autoDepthHeight = h;
        return m_autoDepthName;
    }

    // Whether the context can move the clip origin to the upper left.
    static bool HasClipControl() {
        GLint major = 0, minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        if (major > 4 || (major == 4 && minor >= 5)) return true;
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i) {
            const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
            if (name && std::strcmp(name, "GL_ARB_clip_control") == 0) return true;
        }
        return false;
    }

    // Whether the vertex stage writes rows top first: always on texture
    // targets, and on the back buffer through the upper-left clip origin.
    bool RowsTopFirst() const { return TopDown() || m_clipControl; }

    bool TopDown() const { return !m_boundBack; }

    void ApplyScissorBox(const TGpuRect& r) {
        int h = int(TargetHeight());
        int y = TopDown() ? r.top : h - r.bottom;
        glScissor(r.left, y, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top));
    }

    void ApplyStates() {
        const uint32_t* rs = m_renderStates;
        if (m_clipControl) {
            // The back buffer's rows run bottom-up: the upper-left origin
            // turns them so that ties and winding match the texture targets.
            GLenum origin = TopDown() ? GL_LOWER_LEFT : GL_UPPER_LEFT;
            if (origin != m_clipOrigin) {
                glClipControl(origin, GL_NEGATIVE_ONE_TO_ONE);
                m_clipOrigin = origin;
            }
        }
        int h = int(TargetHeight());
        int vy = TopDown() ? int(m_viewport.y) : h - int(m_viewport.y + m_viewport.height);
        glViewport(GLint(m_viewport.x), vy, GLsizei(m_viewport.width), GLsizei(m_viewport.height));
        glDepthRange(m_viewport.minZ, m_viewport.maxZ);
        if (rs[kRsScissorTestEnable]) {
            glEnable(GL_SCISSOR_TEST);
            ApplyScissorBox(m_scissor);
        } else {
            glDisable(GL_SCISSOR_TEST);
        }
        if (rs[kRsAlphaBlendEnable]) {
            glEnable(GL_BLEND);
            GLenum src = BlendFactor(rs[kRsSrcBlend]), dst = BlendFactor(rs[kRsDestBlend]);
            if (rs[kRsSeparateAlphaBlendEnable])
                glBlendFuncSeparate(src, dst, BlendFactor(rs[kRsSrcBlendAlpha]), BlendFactor(rs[kRsDestBlendAlpha]));
            else
                glBlendFunc(src, dst);
            glBlendEquation(GL_FUNC_ADD);
        } else {
            glDisable(GL_BLEND);
        }
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, m_boundBack && !m_windowHasAlpha ? GL_FALSE : GL_TRUE);
        bool hasDepth = m_attachedDepth != 0;
        if (rs[kRsZEnable] && hasDepth) {
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(CompareFunc(rs[kRsZFunc]));
            glDepthMask(rs[kRsZWriteEnable] ? GL_TRUE : GL_FALSE);
        } else {
            glDisable(GL_DEPTH_TEST);
        }
        if (rs[kRsCullMode] == kCullCw || rs[kRsCullMode] == kCullCcw) {
            glEnable(GL_CULL_FACE);
            // Direct3D's front faces are clockwise on screen.
            glFrontFace(RowsTopFirst() ? GL_CCW : GL_CW);
            glCullFace(rs[kRsCullMode] == kCullCcw ? GL_BACK : GL_FRONT);
        } else {
            glDisable(GL_CULL_FACE);
        }
        glPolygonMode(GL_FRONT_AND_BACK, rs[kRsFillMode] == kFillWireframe ? GL_LINE
                                         : rs[kRsFillMode] == kFillPoint  ? GL_POINT
                                                                          : GL_FILL);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_LINE_SMOOTH);
        m_stateValid = true;

        if (IsToon()) {
            BindToonStages();
            return;
        }
        // Stage 0 texture and sampler.
        TGpuTexture* tex = m_textures[0].get();
        bool have = tex && !tex->IsCube() && EnsureTexture(*tex);
        GLuint name = have ? tex->backendName : 0;
        m_haveTexture = have;
        glActiveTexture(GL_TEXTURE0);
        if (name != m_boundTexture) {
            glBindTexture(GL_TEXTURE_2D, name);
            m_boundTexture = name;
        }
        const uint32_t* ss = m_samplerStates[0];
        GLint mag = ss[kSampMagFilter] == kTexfLinear ? GL_LINEAR : GL_NEAREST;
        bool linMin = ss[kSampMinFilter] == kTexfLinear;
        // A texture of one level samples that level whatever the mip
        // filter; without one the driver skips the level computation.
        const bool oneLevel = have && tex->GetLevelCount() == 1 && !(tex->Desc().usage & kUsageAutoGenMipMap);
        const uint32_t mip = oneLevel ? uint32_t(kTexfNone) : ss[kSampMipFilter];
        GLint min = mip == kTexfPoint    ? (linMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST)
                    : mip == kTexfLinear ? (linMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR)
                                         : (linMin ? GL_LINEAR : GL_NEAREST);
        glSamplerParameteri(m_samplers[0], GL_TEXTURE_MAG_FILTER, mag);
        glSamplerParameteri(m_samplers[0], GL_TEXTURE_MIN_FILTER, min);
        glSamplerParameteri(m_samplers[0], GL_TEXTURE_WRAP_S, Wrap(ss[kSampAddressU]));
        glSamplerParameteri(m_samplers[0], GL_TEXTURE_WRAP_T, Wrap(ss[kSampAddressV]));
        glBindSampler(0, m_samplers[0]);
    }

    // The toon programs are bound for position-and-normal vertices.
    bool IsToon() const {
        return m_vertexShader == kGpuProgramToon && m_pixelShader == kGpuProgramToon && m_fvf == kFvfXyzNormalTex1;
    }

    // Stage 0 the cube map, 2 the ramp, 3 the surface texture, each with a
    // linear sampler (the ramp and the cube clamped); an empty stage
    // samples white.
    void BindToonStages() {
        if (!m_white) {
            glGenTextures(1, &m_white);
            glBindTexture(GL_TEXTURE_2D, m_white);
            const uint32_t white = 0xFFFFFFFFu;
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, &white);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glGenSamplers(3, m_toonSamplers);
            m_boundTexture = ~0u;
        }
        const uint32_t units[3] = {0, 2, 3};
        for (int i = 0; i < 3; ++i) {
            TGpuTexture* t = m_textures[units[i]].get();
            bool cube = i == 0;
            // The unit is chosen before EnsureTexture: an upload binds the
            // texture on the active unit, which must be this stage's own.
            glActiveTexture(GL_TEXTURE0 + units[i]);
            bool have = t && t->IsCube() == cube && EnsureTexture(*t);
            if (cube) glBindTexture(GL_TEXTURE_CUBE_MAP, have ? t->backendName : 0);
            else glBindTexture(GL_TEXTURE_2D, have ? t->backendName : m_white);
            GLuint sampler = m_toonSamplers[i];
            glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            GLint wrap = i == 2 ? Wrap(m_samplerStates[3][kSampAddressU]) : GL_CLAMP_TO_EDGE;
            GLint wrapV = i == 2 ? Wrap(m_samplerStates[3][kSampAddressV]) : GL_CLAMP_TO_EDGE;
            glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wrap);
            glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wrapV);
            glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
            glBindSampler(units[i], sampler);
        }
        glActiveTexture(GL_TEXTURE0);
        // Unit 0's 2-D binding was left alone; its sampler is the toon one.
        m_samplerDirty = true;
    }

    void SetToonUniforms(const TProgram& p) {
        // c0-c3 are the rows of (world x view x projection) transposed.
        glUniformMatrix4fv(p.mvp, 1, GL_TRUE, m_vsConstants[0]);
        float rows[9];
        for (int r = 0; r < 3; ++r) std::memcpy(rows + r * 3, m_vsConstants[4 + r], 12);
        glUniformMatrix3fv(p.normalRows, 1, GL_TRUE, rows);
        glUniform4fv(p.toonLight, 1, m_vsConstants[7]);
        glUniform4fv(p.toonMatDiffuse, 1, m_psConstants[2]);
        glUniform4fv(p.toonLightDiffuse, 1, m_psConstants[3]);
    }

    void SetUniforms(const TProgram& p) {
        const uint32_t* rs = m_renderStates;
        if (IsToon()) {
            glUniform4f(p.viewport, float(m_viewport.x), float(m_viewport.y), float(std::max(1u, m_viewport.width)),
                        float(std::max(1u, m_viewport.height)));
            glUniform1f(p.flip, TopDown() ? 1.0f : -1.0f);
            SetToonUniforms(p);
            return;
        }
        glUniform4f(p.viewport, float(m_viewport.x), float(m_viewport.y), float(std::max(1u, m_viewport.width)),
                    float(std::max(1u, m_viewport.height)));
        glUniform1f(p.flip, RowsTopFirst() ? 1.0f : -1.0f);
        if (m_fvf != kFvfXyzRhwDiffuseTex1) {
            TGpuMatrix mvp = Mul(Mul(m_world, m_view), m_projection);
            glUniformMatrix4fv(p.mvp, 1, GL_FALSE, &mvp.m[0][0]);
        }
        if (m_fvf == kFvfXyzNormalTex1 && rs[kRsLighting]) SetLightingUniforms(p);
        uint32_t tf = rs[kRsTextureFactor];
        glUniform4f(p.tfactor, ((tf >> 16) & 0xFF) / 255.0f, ((tf >> 8) & 0xFF) / 255.0f, (tf & 0xFF) / 255.0f,
                    (tf >> 24) / 255.0f);
        glUniform1f(p.alphaRef, float(rs[kRsAlphaRef] & 0xFF));
    }

    void SetLightingUniforms(const TProgram& p) {
        glUniformMatrix4fv(p.world, 1, GL_FALSE, &m_world.m[0][0]);
        TGpuMatrix inv = Inverse(m_view);
        glUniform3f(p.eye, inv.m[3][0], inv.m[3][1], inv.m[3][2]);
        uint32_t amb = m_renderStates[kRsAmbient];
        glUniform4f(p.ambient, ((amb >> 16) & 0xFF) / 255.0f, ((amb >> 8) & 0xFF) / 255.0f, (amb & 0xFF) / 255.0f,
                    (amb >> 24) / 255.0f);
        auto c4 = [](GLint loc, const TGpuColorValue& c) { glUniform4f(loc, c.r, c.g, c.b, c.a); };
        c4(p.matDiffuse, m_material.diffuse);
        c4(p.matAmbient, m_material.ambient);
        c4(p.matSpecular, m_material.specular);
        c4(p.matEmissive, m_material.emissive);
        glUniform1f(p.matPower, m_material.power);
        glUniform1i(p.specular, m_renderStates[kRsSpecularEnable] ? 1 : 0);
        GLint types[8];
        float diffuse[32], specular[32], ambient[32], pos[24], dir[24], att[32], cone[16];
        int n = 0;
        for (size_t i = 0; i < m_lights.size() && n < 8; ++i) {
            if (!m_lightEnabled[i]) continue;
            const TGpuLight& l = m_lights[i];
            types[n] = GLint(l.type);
            std::memcpy(diffuse + n * 4, &l.diffuse, 16);
            std::memcpy(specular + n * 4, &l.specular, 16);
            std::memcpy(ambient + n * 4, &l.ambient, 16);
            std::memcpy(pos + n * 3, &l.position, 12);
            std::memcpy(dir + n * 3, &l.direction, 12);
            att[n * 4] = l.attenuation0;
            att[n * 4 + 1] = l.attenuation1;
            att[n * 4 + 2] = l.attenuation2;
            att[n * 4 + 3] = l.range;
            cone[n * 2] = std::cos(l.theta / 2);
            cone[n * 2 + 1] = std::cos(l.phi / 2);
            ++n;
        }
        glUniform1i(p.lightCount, n);
        if (n == 0) return;
        glUniform1iv(p.lightType, n, types);
        glUniform4fv(p.lightDiffuse, n, diffuse);
        glUniform4fv(p.lightSpecular, n, specular);
        glUniform4fv(p.lightAmbient, n, ambient);
        glUniform3fv(p.lightPos, n, pos);
        glUniform3fv(p.lightDir, n, dir);
        glUniform4fv(p.lightAtt, n, att);
        glUniform2fv(p.lightCone, n, cone);
    }

    // Points the attributes at vertices starting at byte base of the bound
    // vertex buffer.
    void SetupAttributes(uint32_t stride, size_t base) {
        auto off = [base](size_t o) { return reinterpret_cast<const void*>(base + o); };
        for (GLuint i = 0; i < 4; ++i) glDisableVertexAttribArray(i);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(3);
        switch (m_fvf) {
        case kFvfXyzNormalTex1:
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, GLsizei(stride), off(0));
            glEnableVertexAttribArray(1);
            glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, GLsizei(stride), off(12));
            glVertexAttrib4f(2, 1, 1, 1, 1);
            glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, GLsizei(stride), off(24));
            break;
        case kFvfXyzRhwDiffuseTex1:
            glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, GLsizei(stride), off(0));
            glEnableVertexAttribArray(2);
            glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(stride), off(16));
            glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, GLsizei(stride), off(20));
            break;
        default:
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, GLsizei(stride), off(0));
            glEnableVertexAttribArray(2);
            glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, GLsizei(stride), off(12));
            glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, GLsizei(stride), off(16));
            break;
        }
    }

    static TGpuMatrix Mul(const TGpuMatrix& a, const TGpuMatrix& b) {
        TGpuMatrix r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                float s = 0;
                for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
                r.m[i][j] = s;
            }
        return r;
    }

    // General 4x4 inverse by cofactors; the identity for a singular matrix.
    static TGpuMatrix Inverse(const TGpuMatrix& src) {
        const float* m = &src.m[0][0];
        float inv[16];
        inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
                 m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
        inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
                 m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
        inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
                 m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
        inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
                  m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
        inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
                 m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
        inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
                 m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
        inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
                 m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
        inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
                  m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
        inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
                 m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
        inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
                 m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
        inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
                  m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
        inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
                  m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
        inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
                 m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
        inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
                 m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
        inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
                  m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
        inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
                  m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
        float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
        TGpuMatrix r;
        if (det == 0.0f) return r;
        for (int i = 0; i < 16; ++i) (&r.m[0][0])[i] = inv[i] / det;
        return r;
    }

    TDisplay* m_display;
    std::unordered_map<uint32_t, TProgram> m_programs;
    GLuint m_vbo = 0, m_ibo = 0, m_vao = 0;

    // Streamed draw data: each draw's bytes go after the previous draw's in
    // one buffer kept across frames, starting again at the front when the
    // end is reached. The buffer is made again only to grow, so a steady
    // stream of draws allocates nothing; the driver orders a rewrite of
    // bytes an earlier draw still reads, and with the buffer several draws
    // long that earlier draw is long done.
    struct StreamRing {
        static constexpr size_t kMinBytes = size_t(4) << 20;
        size_t size = 0, head = 0;

        // Copies bytes into the bound buffer at an offset aligned to align;
        // returns the offset.
        size_t Put(GLenum target, const void* data, size_t bytes, size_t align) {
            if (bytes * 4 > size) {
                size = std::max(kMinBytes, bytes * 4);
                glBufferData(target, GLsizeiptr(size), nullptr, GL_STREAM_DRAW);
                head = 0;
            }
            size_t at = (head + align - 1) / align * align;
            if (at + bytes > size) at = 0;
            glBufferSubData(target, GLintptr(at), GLsizeiptr(bytes), data);
            head = at + bytes;
            return at;
        }
    };
    StreamRing m_vertexRing, m_indexRing;
    GLuint m_samplers[kGpuStageCount] = {};
    bool m_samplerDirty = true;
    GLuint m_currentProgram = 0;
    GLuint m_boundFbo = ~0u;
    bool m_boundBack = false;
    GLuint m_attachedDepth = ~0u;
    GLuint m_backFbo = 0, m_backColor = 0, m_backDepth = 0;
    bool m_backDirty = false;
    // A depth or stencil clear of the back buffer waiting for a draw that
    // tests depth.
    struct PendingClear {
        bool on = false;
        float z = 1.0f;
        uint32_t stencil = 0;
        TGpuRect rect{};
    };
    PendingClear m_pendingDepth, m_pendingStencil;
    // The copy of the back buffer into the window (its names go after the
    // destructor's body, in the same context).
    TGlPresenter m_presenter;
    bool m_windowHasAlpha = true;
    bool m_splitTriangleLists = false;
    GLuint m_autoDepthName = 0;
    uint32_t m_autoDepthWidth = 0, m_autoDepthHeight = 0;
    bool m_clipControl = false;
    GLenum m_clipOrigin = GL_LOWER_LEFT;
    GLuint m_boundTexture = ~0u;
    bool m_haveTexture = false;
    bool m_stateValid = false;
    GLuint m_white = 0;
    GLuint m_toonSamplers[3] = {};
    std::mutex m_pendingLock;
    std::vector<GLuint> m_pendingTextures, m_pendingFbos;
};

}  // namespace

std::unique_ptr<TGpuDevice> CreateGlDevice(TDisplay* display, uint32_t backBufferWidth, uint32_t backBufferHeight) {
    if (!SDL_GL_GetCurrentContext()) return nullptr;
    auto device = std::make_unique<TGlDevice>(display, backBufferWidth, backBufferHeight);
    if (!device->Init()) return nullptr;
    return device;
}

}  // namespace TR50
