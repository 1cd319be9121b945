// Textures loading on the background loader thread while the platform
// switches between a window and full screen, which loses and resets the
// device (the platform's own steps: the loader paused, the loss held, every
// asset released, the reset's restore queueing the textures again). Hooks
// on the loader thread hold a texture's load at the moment each case is
// about, until the main thread has reached its part of the switch; after
// the switch the texture is loaded with the file's pixels and drawn with
// them. On the null device and on the GL device (SDL's offscreen driver),
// many rounds each. Run under ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/platformimpl_fixture.h"
#include "core/asset/assetmanager.h"
#include "core/asset/loader.h"
#include "core/base/task.h"
#include "core/render/renderer.h"
#include "core/render/rendererimpl.h"
#include "core/render/surfacetexture.h"
#include "platform/gpudevice.h"
#include "support/pngfixture.h"

using namespace TR50;
using TR50Test::PlatformFixture;

namespace {

// The moment of the switch each case holds the texture's load at.
enum class TMeet {
    // The switch pauses the loader after the load made its device texture,
    // before it uploads the pixels.
    kPauseBeforeTheUpload,
    // The device loss begins while the load is in hand, before it makes
    // its device texture.
    kLossBeforeTheDeviceTexture,
    // The texture is asked for while the device is lost; its load would
    // end only after the reset's restore asked for it again.
    kRequestedWhileLost,
};

const char* Describe(TMeet meet) {
    switch (meet) {
    case TMeet::kPauseBeforeTheUpload: return "the pause begins between the device texture and the upload";
    case TMeet::kLossBeforeTheDeviceTexture: return "the loss begins before the device texture is made";
    case TMeet::kRequestedWhileLost: return "the texture is asked for while the device is lost";
    }
    return "";
}

// Shared by the test and the hooks on the loader thread.
struct SwitchState {
    std::mutex mutex;
    std::condition_variable changed;
    TMeet meet = TMeet::kPauseBeforeTheUpload;
    TAsset* target = nullptr;
    int deviceAsks = 0;
    bool reached = false;       // the load is at the moment the case is about
    bool resetTasksRan = false;  // the reset's restore is done

    void Set(bool SwitchState::*flag) {
        std::lock_guard<std::mutex> lock(mutex);
        this->*flag = true;
        changed.notify_all();
    }
    // Waits until done holds, asked again at every change and every
    // millisecond (the loader's own state changes without a signal here).
    bool WaitUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::unique_lock<std::mutex> lock(mutex);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            changed.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }
};
SwitchState* g_state = nullptr;

// Device work of the target's load asks whether it is refused: the first
// ask comes before the device texture is made, the second before the
// upload.
void OnTargetDeviceWork(TAsset& asset) {
    SwitchState& s = *g_state;
    TLoader* loader = GetLoader();
    int ask = 0;
    TMeet meet;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (&asset != s.target) return;
        ask = ++s.deviceAsks;
        meet = s.meet;
    }
    if (meet == TMeet::kPauseBeforeTheUpload && ask == 2) {
        s.Set(&SwitchState::reached);
        s.WaitUntil([&] { return loader->IsPaused(); });
    } else if (meet == TMeet::kLossBeforeTheDeviceTexture && ask == 1) {
        s.Set(&SwitchState::reached);
        s.WaitUntil([&] { return !loader->IsActive(); });
    }
}

// The load of a texture asked for while the device was lost ends only once
// the reset's restore has asked for it again (when it runs in the reset).
void OnLoadEnd(TAsset& asset) {
    SwitchState& s = *g_state;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.meet != TMeet::kRequestedWhileLost || &asset != s.target) return;
    }
    s.WaitUntil([&] { return s.resetTasksRan; });
}

// A reset task: the reset's restore has run by then.
struct ResetSeen : TTask {
    bool Run() override {
        if (g_state) g_state->Set(&SwitchState::resetTasksRan);
        return true;
    }
};

// Asks for a texture while the device is lost: the loss releases every
// asset, this one first (names are walked in order).
struct LossRequester : TAsset {
    TAssetPtr texture;
    void ReleaseResources() override {
        if (texture) texture->Load(false);
        texture.reset();
    }
};

class DisplaySwitchTest : public PlatformFixture, public ::testing::WithParamInterface<bool> {
protected:
    bool Gl() const { return GetParam(); }

    void SetUp() override {
        PlatformFixture::SetUp();
        if (Gl()) {
            setenv("SDL_VIDEODRIVER", "offscreen", 0);
            TFramework::Get().SetDisplay(CreateSdlDisplay());
        } else {
            UseNullDisplay();
        }
        g_state = &state;
    }
    void TearDown() override {
        TLoader::SetDeviceWorkHook(nullptr);
        TLoader::SetAfterLoadHook(nullptr);
        g_state = nullptr;
        TFramework::Get().Shutdown(0);
        app.reset();
        platform = nullptr;
        TRenderer::Destroy();
        PlatformFixture::TearDown();
    }

    // The colour of a round: opaque, different every round.
    static uint32_t Colour(int round) { return 0xFF000000u | uint32_t(0x20 + 7 * round) << 16 | 0x80u << 8 | uint32_t(0xF0 - 5 * round); }

    // The pixel the back buffer shows at the game area's (x, y) after a
    // frame that draws the texture's top left corner there on black.
    uint32_t Drawn(const TTexturePtr& texture) {
        TRenderer* renderer = TRenderer::Get();
        if (!renderer->BeginDraw()) return 0xDEADBEEFu;
        renderer->Impl().ClearTarget(0xFF000000u);
        if (renderer->Begin2d()) {
            texture->Draw(TDrawSpec(TVec2(2.0f, 2.0f), 1.0f, 1.0f, 0));
            renderer->End2d();
        }
        renderer->EndDraw();
        TGpuDevice* device = GetCurrentGpuDevice();
        std::shared_ptr<TGpuSurface> back, copy;
        if (device->GetBackBuffer(back) != kResultOk) return 0xDEADBEEFu;
        if (device->CreateOffscreenPlainSurface(back->desc.width, back->desc.height, kFmtA8R8G8B8, kPoolSystemMem,
                                                copy) != kResultOk ||
            device->GetRenderTargetData(back, copy) != kResultOk)
            return 0xDEADBEEFu;
        int ox = 0, oy = 0;
        platform->GetViewportOffset(ox, oy);
        uint32_t pixel = 0;
        std::memcpy(&pixel, copy->bytes.data() + (size_t(oy + 1) * back->desc.width + size_t(ox + 1)) * 4, 4);
        return pixel;
    }

    static uint32_t Texel(const TTexturePtr& texture) {
        uint32_t* pixels = nullptr;
        int pitch = 0;
        if (!texture->Lock(pixels, pitch, kLockReadOnlyMode)) return 0xDEADBEEFu;
        uint32_t value = pixels[pitch + 1];
        texture->Unlock();
        return value;
    }

    static bool Near(uint32_t a, uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8) {
            int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
            if (d < -3 || d > 3) return false;
        }
        return true;
    }

    SwitchState state;
};

TEST_P(DisplaySwitchTest, ATextureLoadingDuringASwitchIsDrawnRightAfterIt) {
    Build("", false, 64, 48);
    TRenderer::Instance();
    app->SetDisplayMode(64, 48, false, false, 0);
    TLoader* loader = GetLoader();
    ASSERT_NE(loader, nullptr);
    app->AddResetTask(new ResetSeen());
    TLoader::SetDeviceWorkHook(&OnTargetDeviceWork);
    TLoader::SetAfterLoadHook(&OnLoadEnd);
    auto requester = std::make_shared<LossRequester>();
    // Released first: "!" comes before every texture name.
    platform->GetAssetManager()->RegisterAsset("!requester", requester, false);

    constexpr int kRounds = 12;
    int round = 0;
    for (TMeet meet : {TMeet::kPauseBeforeTheUpload, TMeet::kLossBeforeTheDeviceTexture, TMeet::kRequestedWhileLost}) {
        for (int i = 0; i < kRounds; ++i, ++round) {
            SCOPED_TRACE(testing::Message() << Describe(meet) << ", round " << i);
            const std::string file = root + "/tex" + std::to_string(round) + ".png";
            TR50Test::WritePng(file, 4, 4, std::vector<uint32_t>(16, Colour(round)), false);
            const str name(("::" + file).c_str());
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                state.meet = meet;
                state.deviceAsks = 0;
                state.reached = false;
                state.resetTasksRan = false;
            }
            TTexturePtr texture;
            if (meet == TMeet::kRequestedWhileLost) {
                // Made and registered as an image name is, not loaded yet.
                auto made = TSurfaceTexture::Construct(name, false);
                made->GetData()->SetName(name);
                made->GetData()->AddFlags(kTexAlphaFromFile);
                texture = made;
                requester->texture = made;
                std::lock_guard<std::mutex> lock(state.mutex);
                state.target = made.get();
            } else {
                // The target is set before the texture goes to the loader.
                auto made = TSurfaceTexture::Construct(name, false);
                made->GetData()->SetName(name);
                made->GetData()->AddFlags(kTexAlphaFromFile);
                texture = made;
                {
                    std::lock_guard<std::mutex> lock(state.mutex);
                    state.target = made.get();
                }
                made->TAsset::Load(false);
                // Held at its moment; the switch below meets it there.
                // A loader still held at, or busy with, this round's texture
                // leaves the later rounds meaningless.
                ASSERT_TRUE(state.WaitUntil([&] { return state.reached; }));
            }
            // Between a window and full screen, as Alt+Enter does.
            platform->SetFullScreenImpl(!platform->IsFullScreenImpl());
            ASSERT_TRUE(state.WaitUntil([&] { return state.resetTasksRan; }));
            // Loaded by the loader thread, not by this thread's draw below.
            ASSERT_TRUE(state.WaitUntil([&] {
                return texture->GetLoadState() == TAsset::kLoaded && loader->GetQueueLength() == 0;
            })) << "state " << texture->GetLoadState();
            EXPECT_FALSE(loader->IsPaused());
            // The case's moment was met: the device work it refused was
            // asked for once more by a load after the switch (a device
            // texture and an upload), and nothing more.
            const int asks[] = {4, 3, 2};
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                EXPECT_EQ(state.deviceAsks, asks[int(meet)]);
            }
            EXPECT_TRUE(texture->GetDeviceTexture());
            if (texture->GetDeviceTexture()) {
                EXPECT_EQ(Texel(texture), Colour(round));
                if (Gl()) {
                    const uint32_t shown = Drawn(texture);
                    EXPECT_TRUE(Near(shown, Colour(round))) << std::hex << "0x" << shown << " for 0x" << Colour(round);
                }
            }
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                state.target = nullptr;
            }
            loader->Clear();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, DisplaySwitchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gl" : "Null"; });

}  // namespace
