// The device layer's capability answers on llvmpipe: from the current GL
// device, and from a hidden context when there is no device, matching what
// GL itself reports and leaving the caller's context current.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <string>

#include "platform/gpucaps.h"
#include "support/gpufixture.h"

namespace {

using namespace TR50;

// Adds nothing to the fixture; deriving from it gives these tests a suite name of their own.
class GpuCapsTest : public TR50Test::GpuDeviceFixture {};

TEST_F(GpuCapsTest, AnswersMatchGlWithAndWithoutADevice) {
    // Read straight from GL as the reference for both answers, which needs the fixture's context
    // to be current already. The renderer string is copied because GL owns the returned pointer.
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    SDL_GLContext before = SDL_GL_GetCurrentContext();

    SetCurrentGpuDevice(device.get());
    TGpuCapabilityAnswer withDevice;
    ASSERT_TRUE(QueryGpuCapabilities(withDevice));
    EXPECT_EQ(withDevice.caps.maxTextureWidth, uint32_t(maxTexture));
    EXPECT_EQ(withDevice.caps.pixelShaderVersion, uint32_t(kPixelShader14));
    EXPECT_EQ(withDevice.caps.vertexShaderVersion, uint32_t(kVertexShader11));
    EXPECT_EQ(withDevice.renderer, renderer);
    EXPECT_EQ(withDevice.checkFormat(kUsageRenderTarget, kResTypeTexture, kFmtR5G6B5), uint32_t(kD3dErrNotAvailable));
    // With no device registered, the next query has to take the hidden-context path, although the
    // fixture's device still exists.
    SetCurrentGpuDevice(nullptr);

    // A fresh answer, so values left from the first query cannot satisfy the checks below.
    TGpuCapabilityAnswer hidden;
    ASSERT_TRUE(QueryGpuCapabilities(hidden));
    EXPECT_EQ(hidden.caps.maxTextureWidth, uint32_t(maxTexture));
    EXPECT_EQ(hidden.caps.maxTextureHeight, uint32_t(maxTexture));
    EXPECT_EQ(hidden.caps.pixelShaderVersion, uint32_t(kPixelShader14));
    EXPECT_EQ(hidden.renderer, renderer);
    EXPECT_FALSE(hidden.version.empty());
    EXPECT_EQ(hidden.checkFormat(0, kResTypeTexture, kFmtA8R3G3B2), uint32_t(kD3dErrNotAvailable));
    EXPECT_EQ(hidden.checkFormat(kUsageQueryWrapAndMip, kResTypeTexture, kFmtX8R8G8B8), uint32_t(kResultOk));
    // Compared last, so it also covers the checkFormat calls: a hidden context left current would
    // receive the caller's later GL calls.
    EXPECT_EQ(SDL_GL_GetCurrentContext(), before);
}

}  // namespace
