// Shared by the drawing benchmarks: a GL device on the SDL offscreen driver
// (Mesa llvmpipe when headless) and a patterned, half-transparent device
// texture wrapped as an engine texture.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/render/texture.h"
#include "platform/display.h"
#include "platform/gpudevice.h"

namespace TR50Bench {

// A window (square unless a height is given) with a GL device made current;
// ok stays false where no GL context can be had, and the benchmarks then
// skip.
struct GlContext {
    std::unique_ptr<TR50::TDisplay> display;
    std::unique_ptr<TR50::TGpuDevice> device;
    bool ok = false;

    explicit GlContext(int width, int height = 0) {
        if (height <= 0) height = width;
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        display = TR50::CreateSdlDisplay();
        if (!display->CreateWindow(TR50::TWindowDesc{"bench", "bench", width, height})) return;
        TR50::TDeviceSettings s;
        s.backBufferWidth = uint32_t(width);
        s.backBufferHeight = uint32_t(height);
        s.presentationInterval = TR50::kPresentIntervalImmediate;
        if (!display->ApplyDevice(s)) return;
        device = TR50::CreateGlDevice(display.get(), uint32_t(width), uint32_t(height));
        if (!device) return;
        TR50::SetCurrentGpuDevice(device.get());
        ok = true;
    }
};

// A size x size managed device texture holding a colour pattern at alpha
// 0x80. Only the device texture is real: Draw does nothing unless a
// benchmark overrides it.
class PatternTexture : public TR50::TTexture {
public:
    PatternTexture(TR50::TGpuDevice& device, int size, TR50::str name) : m_size(size), m_name(std::move(name)) {
        device.CreateTexture(size, size, 1, 0, TR50::kFmtA8R8G8B8, TR50::kPoolManaged, m_data);
        TR50::TGpuLockedRect lr;
        m_data->LockRect(0, lr, 0);
        uint32_t* p = static_cast<uint32_t*>(lr.bits);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) p[y * size + x] = 0x80000000u | uint32_t(x << 16 | y << 8 | (x ^ y));
        m_data->UnlockRect(0);
        SetLoadState(kLoaded);
    }
    void Draw(const TR50::TDrawSpec&) override {}
    void CopyPixels(int, int, const TR50::TRect*, const TR50::TTexturePtr&) override {}
    bool Lock(uint32_t*&, int&, int) override { return false; }
    void Unlock() override {}
    int GetWidth() const override { return m_size; }
    int GetHeight() const override { return m_size; }
    TR50::str GetName() const override { return m_name; }
    bool IsSlow() const override { return false; }
    bool IsRenderTarget() const override { return false; }
    bool HasAlpha() const override { return true; }
    void Clear() override {}
    bool Save(const TR50::str&, float) override { return false; }
    bool GetSourceRect(float*, bool&) const override { return false; }
    std::shared_ptr<TR50::TGpuTexture> GetDeviceTexture() const override { return m_data; }
    // The GL texture name, for drawing with raw GL.
    uint32_t Name() const { return m_data->backendName; }

private:
    int m_size;
    TR50::str m_name;
    std::shared_ptr<TR50::TGpuTexture> m_data;
};

}  // namespace TR50Bench
