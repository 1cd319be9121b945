// A GL device on the SDL offscreen driver (Mesa llvmpipe when headless)
// with a small back buffer, and helpers to draw and read pixels back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/display.h"
#include "platform/gpudevice.h"

namespace TR50Test {

struct RhwVertex {
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};

struct XyzVertex {
    float x, y, z;
    uint32_t color;
    float u, v;
};

class GpuDeviceFixture : public ::testing::Test {
protected:
    static constexpr uint32_t kBackWidth = 8;
    static constexpr uint32_t kBackHeight = 6;

    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        display = TR50::CreateSdlDisplay();
        ASSERT_TRUE(display->CreateWindow(TR50::TWindowDesc{"gpu", "gpu", int(kBackWidth), int(kBackHeight)}));
        TR50::TDeviceSettings s;
        s.backBufferWidth = kBackWidth;
        s.backBufferHeight = kBackHeight;
        s.presentationInterval = TR50::kPresentIntervalImmediate;
        ASSERT_TRUE(display->ApplyDevice(s));
        device = TR50::CreateGlDevice(display.get(), kBackWidth, kBackHeight);
        ASSERT_TRUE(device != nullptr);
    }

    void TearDown() override {
        device.reset();
        display.reset();
    }

    // A render-target texture of the given size, made the current target.
    std::shared_ptr<TR50::TGpuSurface> UseTarget(uint32_t w, uint32_t h) {
        std::shared_ptr<TR50::TGpuTexture> t;
        EXPECT_EQ(device->CreateTexture(w, h, 1, TR50::kUsageRenderTarget, TR50::kFmtA8R8G8B8, TR50::kPoolDefault, t),
                  TR50::kResultOk);
        std::shared_ptr<TR50::TGpuSurface> s;
        EXPECT_EQ(t->GetSurfaceLevel(0, s), TR50::kResultOk);
        EXPECT_EQ(device->SetRenderTarget(0, s), TR50::kResultOk);
        return s;
    }

    // Rows top first, 0xAARRGGBB.
    std::vector<uint32_t> Read(const std::shared_ptr<TR50::TGpuSurface>& target) {
        std::shared_ptr<TR50::TGpuSurface> sys;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(target->desc.width, target->desc.height, TR50::kFmtA8R8G8B8,
                                                      TR50::kPoolSystemMem, sys),
                  TR50::kResultOk);
        EXPECT_EQ(device->GetRenderTargetData(target, sys), TR50::kResultOk);
        std::vector<uint32_t> out(size_t(target->desc.width) * target->desc.height);
        std::memcpy(out.data(), sys->bytes.data(), out.size() * 4);
        return out;
    }

    // Opaque, untextured drawing that writes what it is given.
    void PlainStates() {
        device->SetRenderState(TR50::kRsZEnable, 0);
        device->SetRenderState(TR50::kRsCullMode, TR50::kCullNone);
        device->SetRenderState(TR50::kRsLighting, 0);
        device->SetRenderState(TR50::kRsAlphaBlendEnable, 0);
    }

    // PlainStates with the depth test on (nearer or equal passes) and
    // depth writes.
    void DepthTestedStates() {
        PlainStates();
        device->SetRenderState(TR50::kRsZEnable, 1);
        device->SetRenderState(TR50::kRsZWriteEnable, 1);
        device->SetRenderState(TR50::kRsZFunc, TR50::kCmpLessEqual);
    }

    // A screen-space rectangle as a fan.
    void DrawRect(float l, float t, float r, float b, uint32_t color) {
        RhwVertex v[4] = {{l, t, 0, 1, color, 0, 0}, {r, t, 0, 1, color, 1, 0}, {r, b, 0, 1, color, 1, 1},
                          {l, b, 0, 1, color, 0, 1}};
        device->SetFVF(TR50::kFvfXyzRhwDiffuseTex1);
        EXPECT_EQ(device->DrawPrimitiveUP(TR50::kPrimTriangleFan, 2, v, sizeof(RhwVertex)), TR50::kResultOk);
    }

    std::unique_ptr<TR50::TDisplay> display;
    std::unique_ptr<TR50::TGpuDevice> device;
};

// Channel-wise comparison within a tolerance.
inline bool Near(uint32_t a, uint32_t b, int tolerance = 2) {
    for (int shift = 0; shift < 32; shift += 8) {
        int x = int((a >> shift) & 0xFF), y = int((b >> shift) & 0xFF);
        if (std::abs(x - y) > tolerance) return false;
    }
    return true;
}

}  // namespace TR50Test
