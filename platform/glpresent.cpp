// The copy of the GL device's back buffer into the window (see glpresent.h).
// A rectangle over the shown part of the window samples the back buffer's
// nearest texel at each pixel centre, so a back buffer that fits is copied
// pixel for pixel (the software driver takes such a draw through its 2-D
// path, which its own framebuffer blit does not); one scaled down is
// sampled linearly.
#define GL_GLEXT_PROTOTYPES 1
#include "platform/glpresent.h"

#include <GL/glext.h>
#include <SDL2/SDL.h>

#include <string>

#include "platform/display.h"

namespace TR50 {

namespace {

const char* kCopyVertexShader = R"(
layout(location = 0) in vec2 aPos;
out vec2 vUv;
void main() {
    vUv = aPos * 0.5 + 0.5;
    gl_Position = vec4(aPos, 0.0, 1.0);
}
)";

const char* kCopyFragmentShader = R"(
uniform sampler2D uTex;
in vec2 vUv;
layout(location = 0) out vec4 fragColor;
void main() { fragColor = texture(uTex, vUv); }
)";

// One stage of GLSL 3.30 (0 when it does not compile; the log says why).
GLuint CompileStage(GLenum kind, const char* body) {
    return GlCompileStage(kind, std::string("#version 330\n") + body);
}

// The program of the copy's two stages (0 when either fails to compile or
// they fail to link).
GLuint LinkCopyProgram() {
    return GlLinkStages(CompileStage(GL_VERTEX_SHADER, kCopyVertexShader),
                        CompileStage(GL_FRAGMENT_SHADER, kCopyFragmentShader));
}

}  // namespace

GLuint GlCompileStage(GLenum kind, const std::string& source) {
    const char* text = source.c_str();
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        SDL_Log("GL shader: %s", log);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

GLuint GlLinkStages(GLuint vs, GLuint fs) {
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return 0;
    }
    GLuint id = glCreateProgram();
    glAttachShader(id, vs);
    glAttachShader(id, fs);
    glLinkProgram(id);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(id, GL_LINK_STATUS, &ok);
    if (!ok) {
        glDeleteProgram(id);
        return 0;
    }
    return id;
}

TGlPresenter::~TGlPresenter() {
    if (!m_program) return;
    glDeleteProgram(m_program);
    glDeleteSamplers(1, &m_sampler);
    glDeleteBuffers(1, &m_vbo);
    glDeleteVertexArrays(1, &m_vao);
}

bool TGlPresenter::Present(GLuint backFbo, GLuint backColor, int backWidth, int backHeight, int windowWidth,
                           int windowHeight) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const GLint w = backWidth, h = backHeight;
    const TPresentRect shown = FitBackBuffer(w, h, windowWidth, windowHeight);
    // GL's rows run bottom-up.
    const GLint left = shown.x, bottom = windowHeight - shown.y - shown.height;
    const bool scaled = shown.width != w || shown.height != h;
    if (shown.width != windowWidth || shown.height != windowHeight) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (!m_program && !MakeProgram()) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, backFbo);
        glBlitFramebuffer(0, 0, w, h, left, bottom, left + shown.width, bottom + shown.height, GL_COLOR_BUFFER_BIT,
                          scaled ? GL_LINEAR : GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return false;
    }
    if (scaled != m_scaled) {
        const GLint filter = scaled ? GL_LINEAR : GL_NEAREST;
        glSamplerParameteri(m_sampler, GL_TEXTURE_MIN_FILTER, filter);
        glSamplerParameteri(m_sampler, GL_TEXTURE_MAG_FILTER, filter);
        m_scaled = scaled;
    }
    glViewport(left, bottom, shown.width, shown.height);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glUseProgram(m_program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, backColor);
    glBindSampler(0, m_sampler);
    glBindVertexArray(m_vao);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    return true;
}

// The program, sampler and rectangle of the copy; false when the program
// cannot be built.
bool TGlPresenter::MakeProgram() {
    m_program = LinkCopyProgram();
    if (!m_program) return false;
    glUseProgram(m_program);
    glUniform1i(glGetUniformLocation(m_program, "uTex"), 0);
    glGenSamplers(1, &m_sampler);
    glSamplerParameteri(m_sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(m_sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const float corners[12] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
    glGenVertexArrays(1, &m_vao);
    glBindVertexArray(m_vao);
    glGenBuffers(1, &m_vbo);
    glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    return true;
}

}  // namespace TR50
