// The GL device used from a second thread, as the asset loader uses it: a
// texture created and filled there is drawn on the device's own thread.
// (A file of its own, which the ThreadSanitizer stage runs.)
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/gpufixture.h"

namespace TR50 {
namespace {

using GpuDeviceTest = TR50Test::GpuDeviceFixture;

TEST_F(GpuDeviceTest, TextureFilledOnAnotherThreadIsUploadedWhenDrawn) {
    auto target = UseTarget(2, 1);
    std::shared_ptr<TGpuTexture> tex;
    std::thread loader([&] {
        ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, kFmtA8R8G8B8, kPoolManaged, tex), kResultOk);
        TGpuLockedRect lr;
        ASSERT_EQ(tex->LockRect(0, lr, kLockDiscard), kResultOk);
        static_cast<uint32_t*>(lr.bits)[0] = 0xFF00FF00u;
        static_cast<uint32_t*>(lr.bits)[1] = 0xFFFF00FFu;
        tex->UnlockRect(0);
    });
    loader.join();
    ASSERT_TRUE(tex);
    ASSERT_EQ(device->BeginScene(), kResultOk);
    PlainStates();
    device->SetTexture(0, tex);
    DrawRect(-0.5f, -0.5f, 1.5f, 0.5f, 0xFFFFFFFFu);
    device->EndScene();
    std::vector<uint32_t> px = Read(target);
    EXPECT_EQ(px[0], 0xFF00FF00u);
    EXPECT_EQ(px[1], 0xFFFF00FFu);
}

}  // namespace
}  // namespace TR50
