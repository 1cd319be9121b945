// Fixtures of the renderer tests: a texture kind over a device texture (with
// an optional used part, as atlas proxies and padded surfaces have), and a
// renderer implementation over a GL or a null device.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/render/renderer.h"
#include "core/render/rendererimpl.h"
#include "core/render/texture.h"
#include "platform/gpudevice.h"
#include "support/gpufixture.h"

namespace TR50Test {

// The renderer front end over the device as the current device, with a
// screen of that size and its draw cache ready.
inline TR50::TRenderer* StartRendererOn(TR50::TGpuDevice* device, int width, int height) {
    TR50::SetCurrentGpuDevice(device);
    TR50::TRenderer* renderer = TR50::TRenderer::Instance();
    renderer->Impl().SetScreenSize(width, height);
    renderer->SetOption("width", TR50::StrFormat("%d", width));
    renderer->SetOption("height", TR50::StrFormat("%d", height));
    renderer->SetOption("initcache", "");
    return renderer;
}

class TestTexture : public TR50::TTexture {
public:
    TestTexture(TR50::TGpuDevice& device, int w, int h, bool renderTarget, uint32_t fill = 0)
        : m_width(w), m_height(h), m_renderTarget(renderTarget) {
        device.CreateTexture(uint32_t(w), uint32_t(h), 1, renderTarget ? uint32_t(TR50::kUsageRenderTarget) : 0u,
                             TR50::kFmtA8R8G8B8, renderTarget ? uint32_t(TR50::kPoolDefault) : uint32_t(TR50::kPoolManaged), m_data);
        if (!renderTarget && m_data) {
            TR50::TGpuLockedRect lr;
            m_data->LockRect(0, lr, 0);
            for (int i = 0; i < w * h; ++i) static_cast<uint32_t*>(lr.bits)[i] = fill;
            m_data->UnlockRect(0);
        }
        SetLoadState(kLoaded);
    }
    void Draw(const TR50::TDrawSpec&) override {}
    void CopyPixels(int, int, const TR50::TRect*, const TR50::TTexturePtr&) override {}
    bool Lock(uint32_t*& pixels, int& pitch, int) override {
        TR50::TGpuLockedRect lr;
        if (!m_data || m_data->LockRect(0, lr, 0) != TR50::kResultOk) return false;
        pixels = static_cast<uint32_t*>(lr.bits);
        pitch = lr.pitch / 4;
        return true;
    }
    void Unlock() override { m_data->UnlockRect(0); }
    int GetWidth() const override { return m_width; }
    int GetHeight() const override { return m_height; }
    TR50::str GetName() const override { return "test"; }
    bool IsSlow() const override { return false; }
    bool IsRenderTarget() const override { return m_renderTarget; }
    bool HasAlpha() const override { return true; }
    void Clear() override {}
    bool Save(const TR50::str&, float) override { return false; }
    bool GetSourceRect(float rect[4], bool& rotated) const override {
        if (!m_hasSource) return false;
        std::memcpy(rect, m_source, sizeof m_source);
        rotated = false;
        return true;
    }
    std::shared_ptr<TR50::TGpuTexture> GetDeviceTexture() const override { return m_data; }

    void SetSourceRect(float u, float v, float w, float h) {
        m_hasSource = true;
        m_source[0] = u;
        m_source[1] = v;
        m_source[2] = w;
        m_source[3] = h;
    }

private:
    std::shared_ptr<TR50::TGpuTexture> m_data;
    int m_width, m_height;
    bool m_renderTarget;
    bool m_hasSource = false;
    float m_source[4] = {};
};

// The renderer implementation over the GL device of GpuDeviceFixture.
class RendererGlFixture : public GpuDeviceFixture {
protected:
    void SetUp() override {
        GpuDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        TR50::SetCurrentGpuDevice(device.get());
        impl = std::make_unique<TR50::TRendererImpl>();
        impl->SetScreenSize(int(kBackWidth), int(kBackHeight));
    }
    void TearDown() override {
        impl.reset();
        TR50::SetCurrentGpuDevice(nullptr);
        GpuDeviceFixture::TearDown();
    }

public:
    // A render-target texture opened as the current pass, cleared.
    std::shared_ptr<TestTexture> OpenTarget(int w, int h, uint32_t clear) {
        auto t = std::make_shared<TestTexture>(*device, w, h, true);
        EXPECT_TRUE(impl->BeginRenderTarget(t));
        impl->ClearTarget(clear);
        return t;
    }

    std::vector<uint32_t> ReadTexture(const std::shared_ptr<TestTexture>& t) {
        std::shared_ptr<TR50::TGpuSurface> s;
        t->GetDeviceTexture()->GetSurfaceLevel(0, s);
        return Read(s);
    }

    std::unique_ptr<TR50::TRendererImpl> impl;
};

// The renderer implementation over a recording null device.
class RendererNullFixture : public ::testing::Test {
protected:
    void SetUp() override {
        device = TR50::CreateNullGpuDevice(16, 16);
        TR50::SetCurrentGpuDevice(device.get());
        impl = std::make_unique<TR50::TRendererImpl>();
        impl->SetScreenSize(16, 16);
        device->SetRecording(true);
    }
    void TearDown() override {
        impl.reset();
        TR50::SetCurrentGpuDevice(nullptr);
        device.reset();
    }

    std::unique_ptr<TR50::TGpuDevice> device;
    std::unique_ptr<TR50::TRendererImpl> impl;
};

// The renderer front end over a recording null device of size by size
// pixels, with the first viewport pushed as the start-up pushes it.
class NullRendererFixture : public ::testing::Test {
protected:
    void SetUp() override { Start(16); }
    void TearDown() override { Stop(); }
    void Start(int size) {
        device = TR50::CreateNullGpuDevice(uint32_t(size), uint32_t(size));
        TR50::SetCurrentGpuDevice(device.get());
        renderer = TR50::TRenderer::Instance();
        renderer->SetOption("initcache", "1");
        renderer->SetOption("width", TR50::StrPrintf("%d", size));
        renderer->SetOption("height", TR50::StrPrintf("%d", size));
        renderer->Impl().SetScreenSize(size, size);
        renderer->PushViewport(renderer->GetViewport());
        device->SetRecording(true);
    }
    void Stop() {
        TR50::TRenderer::Destroy();
        TR50::SetCurrentGpuDevice(nullptr);
        device.reset();
    }

    std::unique_ptr<TR50::TGpuDevice> device;
    TR50::TRenderer* renderer = nullptr;
};

// A type-2 quad covering pixels [l, r) x [t, b) in the 2-D projection.
inline void MakeQuad(TR50::TVertexColorTex q[4], float l, float t, float r, float b, uint32_t color) {
    q[0] = {l, t, 0.1f, color, 0, 0};
    q[1] = {r, t, 0.1f, color, 1, 0};
    q[2] = {r, b, 0.1f, color, 1, 1};
    q[3] = {l, b, 0.1f, color, 0, 1};
}

}  // namespace TR50Test
