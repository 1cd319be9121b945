// A test texture whose render-target kind reads its pixels back from the
// device when locked, as surface textures do, and a texture factory that
// makes such textures on the current device.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "render/render_fixture.h"

namespace TR50Test {

class ReadableTexture : public TestTexture {
public:
    ReadableTexture(TR50::TGpuDevice& device, int w, int h, bool renderTarget, uint32_t fill = 0)
        : TestTexture(device, w, h, renderTarget, fill), m_device(device) {}
    bool Lock(uint32_t*& pixels, int& pitch, int mode) override {
        if (!IsRenderTarget()) return TestTexture::Lock(pixels, pitch, mode);
        std::shared_ptr<TR50::TGpuSurface> level, copy;
        if (!GetDeviceTexture() || GetDeviceTexture()->GetSurfaceLevel(0, level) != TR50::kResultOk) return false;
        if (m_device.CreateOffscreenPlainSurface(uint32_t(GetWidth()), uint32_t(GetHeight()), TR50::kFmtA8R8G8B8,
                                                 TR50::kPoolSystemMem, copy) != TR50::kResultOk ||
            m_device.GetRenderTargetData(level, copy) != TR50::kResultOk)
            return false;
        m_copy.resize(size_t(GetWidth()) * size_t(GetHeight()));
        std::memcpy(m_copy.data(), copy->bytes.data(), m_copy.size() * 4);
        pixels = m_copy.data();
        pitch = GetWidth();
        return true;
    }
    void Unlock() override {
        if (!IsRenderTarget()) TestTexture::Unlock();
    }

private:
    TR50::TGpuDevice& m_device;
    std::vector<uint32_t> m_copy;
};

// Blank textures on the device current when they are made (kind 1 is a
// render target).
inline TR50::TTextureFactory ReadableTextureFactory() {
    TR50::TTextureFactory factory;
    factory.createBlank = [](int w, int h, bool, int kind) -> TR50::TTexturePtr {
        TR50::TGpuDevice* device = TR50::GetCurrentGpuDevice();
        if (!device) return nullptr;
        return std::make_shared<ReadableTexture>(*device, w, h, kind == 1);
    };
    return factory;
}

}  // namespace TR50Test
