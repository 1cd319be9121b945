// The renderer over a null drawing device, with an asset manager and the
// image kinds: for tests that load real image files without a display.
// Everything goes when the object does.
#pragma once

#include <memory>

#include "core/asset/assetmanager.h"
#include "core/render/renderer.h"
#include "core/render/surfacetexture.h"
#include "core/render/texturedata.h"
#include "platform/gpudevice.h"

namespace TR50Test {

class NullRenderer {
public:
    explicit NullRenderer(int size = 64) {
        device = TR50::CreateNullGpuDevice(uint32_t(size), uint32_t(size));
        TR50::SetCurrentGpuDevice(device.get());
        TR50::SelectTextureFormats(device.get());
        manager = std::make_unique<TR50::TAssetManager>();
        TR50::TRenderer::Instance()->Impl().SetScreenSize(size, size);
        TR50::RegisterSurfaceTextureKinds();
    }
    ~NullRenderer() {
        TR50::TRenderer::Destroy();
        manager.reset();
        TR50::SetCurrentGpuDevice(nullptr);
        device.reset();
    }
    NullRenderer(const NullRenderer&) = delete;
    NullRenderer& operator=(const NullRenderer&) = delete;

    std::unique_ptr<TR50::TGpuDevice> device;
    std::unique_ptr<TR50::TAssetManager> manager;
};

}  // namespace TR50Test
