// The GL device's copy of its back buffer into the window: the back buffer
// (a colour texture of the device's own framebuffer) drawn fitted into the
// window as the window really is (FitBackBuffer): pixel for pixel and
// centred where it fits, scaled down with its shape kept where it does not,
// black around it. The GL device (gldevice.cpp) calls it before a present or
// a read of the window and keeps its own state caches in step.
#pragma once

#include <GL/gl.h>

#include <string>

namespace TR50 {

// Compiles one shader stage from its whole source (0 when it does not
// compile; SDL's log says why).
GLuint GlCompileStage(GLenum kind, const std::string& source);

// Links a vertex and a fragment stage (shader objects, 0 for one that failed
// to compile) into a program and deletes both stages: 0 when either is 0 or
// the link fails.
GLuint GlLinkStages(GLuint vs, GLuint fs);

class TGlPresenter {
public:
    TGlPresenter() = default;
    // Deletes the program, sampler and vertex data; the context they were
    // made in must be current.
    ~TGlPresenter();
    TGlPresenter(const TGlPresenter&) = delete;
    TGlPresenter& operator=(const TGlPresenter&) = delete;

    // Draws the back buffer (`backColor`, the colour texture of framebuffer
    // `backFbo`, backWidth x backHeight) into the window's framebuffer (0)
    // of windowWidth x windowHeight. The clip origin must be GL's lower
    // left. Leaves framebuffer 0 bound, the scissor test, blending, depth
    // test and culling off, all colour channels written, filled polygons,
    // and the viewport on the shown rectangle. True when the copy went
    // through this presenter's program: then that program, its vertex
    // array, backColor on texture unit 0 (the active unit) and its sampler
    // on unit 0 are bound. False when the program cannot be built (it is
    // tried again at the next copy): the copy was then a framebuffer blit
    // that bound no program or texture.
    bool Present(GLuint backFbo, GLuint backColor, int backWidth, int backHeight, int windowWidth,
                 int windowHeight);

    // The copy's program (0 before the first copy or when it cannot be built).
    GLuint Program() const { return m_program; }

private:
    bool MakeProgram();

    GLuint m_program = 0, m_sampler = 0, m_vao = 0, m_vbo = 0;
    // Whether the sampler filters linearly (a back buffer scaled down).
    bool m_scaled = false;
};

}  // namespace TR50
