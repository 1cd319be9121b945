// Fixtures of the sprite, proxy and atlas tests: a texture with its pixels
// in memory (lockable, copyable, with a settable name), a texture kind that
// really draws through the renderer, and the whole renderer over the GL
// device with blank textures made on that device.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/render/drawcache.h"
#include "core/render/renderer.h"
#include "core/render/texture.h"
#include "render/render_fixture.h"

namespace TR50Test {

// Pixels in memory, row after row; pitch = width.
class MemTexture : public TR50::TTexture {
public:
    MemTexture(int w, int h, TR50::str name = "mem", uint32_t fill = 0)
        : pixels(size_t(w) * size_t(h), fill), width(w), height(h), name(std::move(name)) {
        SetLoadState(kLoaded);
    }
    uint32_t& At(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    void Draw(const TR50::TDrawSpec& spec) override { draws.push_back(spec); }
    void CopyPixels(int x, int y, const TR50::TRect* source, const TR50::TTexturePtr& destination) override {
        TR50::TRect r = source ? *source : TR50::TRect(0, 0, width, height);
        uint32_t* dst = nullptr;
        int pitch = 0;
        if (!destination->Lock(dst, pitch, TR50::kLockReadWrite)) return;
        for (int row = r.top; row < r.bottom; ++row)
            for (int col = r.left; col < r.right; ++col)
                dst[size_t(y + row - r.top) * size_t(pitch) + size_t(x + col - r.left)] = At(col, row);
        destination->Unlock();
    }
    bool Lock(uint32_t*& p, int& pitch, int) override {
        if (lockFails) return false;
        p = pixels.data();
        pitch = width;
        return true;
    }
    void Unlock() override {}
    int GetWidth() const override { return width; }
    int GetHeight() const override { return height; }
    TR50::str GetName() const override { return name; }
    bool IsSlow() const override { return false; }
    bool IsRenderTarget() const override { return false; }
    bool HasAlpha() const override { return true; }
    void Clear() override { std::fill(pixels.begin(), pixels.end(), 0u); }
    bool Save(const TR50::str&, float) override { return false; }
    bool GetSourceRect(float[4], bool&) const override { return false; }
    bool IsNoRotate() const override { return noRotate; }
    void RestoreResources() override { ++restores; }

    std::vector<uint32_t> pixels;
    int width, height;
    TR50::str name;
    bool noRotate = false;
    bool lockFails = false;
    int restores = 0;
    std::vector<TR50::TDrawSpec> draws;
};

// A texture on the GL device that draws its quad through the renderer's
// 2-D effect, as the image kinds do.
class DrawingTexture : public TestTexture {
public:
    using TestTexture::TestTexture;
    void Draw(const TR50::TDrawSpec& spec) override {
        TR50::TRenderer* r = TR50::TRenderer::Instance();
        TR50::TVec2 corners[4], uv[2];
        BuildQuad(spec, corners, uv);
        TR50::TVertexColorTex q[4];
        TR50::BuildQuadVertices(q, corners, spec.color.r, spec.color.g, spec.color.b, spec.alpha, uv[0], uv[1]);
        r->Get2dEffect()->SetTexture(std::static_pointer_cast<TR50::TTexture>(shared_from_this()));
        r->DrawVertices(TR50::kPrimTriangleFan, TR50::TVertexSet(q, 4));
    }
    bool Lock(uint32_t*& pixels, int& pitch, int mode) override {
        if (!IsRenderTarget()) return TestTexture::Lock(pixels, pitch, mode);
        // Render targets are read back through a copy.
        std::shared_ptr<TR50::TGpuSurface> s;
        GetDeviceTexture()->GetSurfaceLevel(0, s);
        readBack = Read(s);
        pixels = readBack.data();
        pitch = GetWidth();
        return true;
    }
    void Unlock() override {
        if (!IsRenderTarget()) TestTexture::Unlock();
    }
    std::vector<uint32_t> readBack;
    std::function<std::vector<uint32_t>(const std::shared_ptr<TR50::TGpuSurface>&)> Read;
};

// The renderer front end over the GL device; blank textures are made on it.
class RendererFrontFixture : public GpuDeviceFixture {
protected:
    void SetUp() override {
        GpuDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        TR50::SetCurrentGpuDevice(device.get());
        renderer = TR50::TRenderer::Instance();
        renderer->Impl().SetScreenSize(int(kBackWidth), int(kBackHeight));
        renderer->SetOption("width", TR50::StrFormat("%d", int(kBackWidth)));
        renderer->SetOption("height", TR50::StrFormat("%d", int(kBackHeight)));
        renderer->SetOption("initcache", "");
        TR50::TTextureFactory factory;
        factory.createBlank = [this](int w, int h, bool, int kind) -> TR50::TTexturePtr {
            auto t = MakeTexture(w, h, kind == 1, 0);
            return t->GetDeviceTexture() ? t : nullptr;
        };
        TR50::TTexture::SetFactory(factory);
    }
    void TearDown() override {
        TR50::TTexture::SetFactory({});
        TR50::TRenderer::Destroy();
        TR50::SetCurrentGpuDevice(nullptr);
        GpuDeviceFixture::TearDown();
    }

public:
    std::shared_ptr<DrawingTexture> MakeTexture(int w, int h, bool target, uint32_t fill) {
        auto t = std::make_shared<DrawingTexture>(*device, w, h, target, fill);
        t->Read = [this](const std::shared_ptr<TR50::TGpuSurface>& s) { return GpuDeviceFixture::Read(s); };
        return t;
    }
    TR50::TRenderer* renderer = nullptr;
};

}  // namespace TR50Test
