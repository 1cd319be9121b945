// A texture atlas of image files, several of them turned on their page,
// built on the background loader thread while the platform switches between
// a window and full screen or loses and resets its device. A hook on the
// loader thread holds the build at one of its device-work steps, chosen by
// a seeded generator, until the main thread has begun its switch; after it
// the build is loaded again, and one more switch or reset restores the
// pages from their copies. Every image must then be on its page with its
// own pixels, straight or turned, and drawn upright in a frame. On the null
// device and on the GL device (SDL's offscreen driver). Run under
// ThreadSanitizer by the test command (TILLORY_THREAD_TESTS in
// CMakeLists.txt).
//
// A second case asks the sources' sizes on the main thread, with no lock,
// while the loader thread loads them in a build the switch let go (see
// there).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/platformimpl_fixture.h"
#include "core/asset/assetmanager.h"
#include "core/asset/loader.h"
#include "core/render/proxytexture.h"
#include "core/render/renderer.h"
#include "core/render/rendererimpl.h"
#include "core/render/surfacetexture.h"
#include "core/render/textureatlas.h"
#include "platform/gpudevice.h"
#include "support/pngfixture.h"

using namespace TR50;
using TR50Test::PlatformFixture;

namespace {

// Shared by the test and the hook on the loader thread.
struct HoldState {
    std::mutex mutex;
    std::condition_variable changed;
    TAsset* atlas = nullptr;
    int asks = 0;
    int holdAt = 0;           // the device-work ask of the build to hold at
    bool viaLoss = false;     // the switch is a device loss (else a pause)
    bool reached = false;

    // Waits until done holds, asked again at every change and every
    // millisecond (the loader's state changes without a signal here).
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
HoldState* g_hold = nullptr;

// The build's chosen ask waits, once, until the switch has taken the
// device away from the loader.
void OnDeviceWork(TAsset& asset) {
    HoldState& s = *g_hold;
    TLoader* loader = GetLoader();
    bool viaLoss = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (&asset != s.atlas || ++s.asks != s.holdAt) return;
        s.reached = true;
        viaLoss = s.viaLoss;
        s.changed.notify_all();
    }
    if (viaLoss)
        s.WaitUntil([&] { return !loader->IsActive(); });
    else
        s.WaitUntil([&] { return loader->IsPaused(); });
}

// Asks for an atlas's build while the device is lost: the loss releases
// every asset, this one first (names are walked in order), so the build is
// queued inside the switch and runs once the switch lets the loader go.
struct BuildRequester : TAsset {
    TTextureAtlasPtr atlas;
    void ReleaseResources() override {
        if (atlas) atlas->Start(false);
        atlas.reset();
    }
};

// The loader thread's before-load hook while armed: the first load it
// begins waits until the loader's finished list is empty. An asset held
// there before the switch stays until the main thread empties the list
// (TLoader::Clear) after the switch, so no load the switch let go begins
// before the main thread's last step of the switch, however the threads
// are scheduled. The wait orders only what the main thread did before that
// Clear before the loads; nothing it does after the Clear is ordered with
// them.
struct LoadGate {
    std::atomic<bool> armed{false};
    std::atomic<bool> open{false};
};
LoadGate g_gate;

void WaitForTheFinishedListCleared(TAsset&) {
    if (!g_gate.armed.load() || g_gate.open.load()) return;
    TLoader* loader = GetLoader();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (loader->GetFinishedCount() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_gate.open.store(true);
}

struct Image {
    std::string file;
    str name;  // the proxy's name
    int width, height;
    std::vector<uint32_t> pixels;
};

class AtlasSwitchTest : public PlatformFixture, public ::testing::WithParamInterface<bool> {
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
        g_hold = &hold;
    }
    // The loader thread runs the hooks, which read g_hold and g_gate: the
    // application (which stops and joins that thread) goes first, so the
    // thread has ended before anything it reads is changed.
    void TearDown() override {
        TFramework::Get().Shutdown(0);
        app.reset();
        platform = nullptr;
        TLoader::SetDeviceWorkHook(nullptr);
        TLoader::SetBeforeLoadHook(nullptr);
        g_gate.armed.store(false);
        g_gate.open.store(false);
        g_hold = nullptr;
        TRenderer::Destroy();
        PlatformFixture::TearDown();
    }

    // Between a window and full screen (Alt+Enter), or a device loss and
    // reset (the present finds the device lost, a later frame resets it).
    void Switch(bool viaLoss) {
        if (!viaLoss) {
            platform->SetFullScreenImpl(!platform->IsFullScreenImpl());
            return;
        }
        TFramework& fw = TFramework::Get();
        fw.SimulateDeviceLoss(1);
        fw.Render3DEnvironment();  // the present finds the device lost
        for (int frame = 0; frame < 4 && platform->IsDeviceLost(); ++frame) fw.Render3DEnvironment();
        EXPECT_FALSE(platform->IsDeviceLost());
    }

    // The back buffer after a frame that draws every image's proxy upright
    // at its own spot of the game area, on black; the game area's pixel
    // (x, y) is at out[(oy + y) * width + ox + x].
    std::vector<uint32_t> DrawFrame(const std::vector<TTexturePtr>& proxies, const std::vector<TVec2>& spots,
                                    int& width, int& ox, int& oy) {
        TRenderer* renderer = TRenderer::Get();
        if (!renderer->BeginDraw()) return {};
        renderer->Impl().ClearTarget(0xFF000000u);
        if (renderer->Begin2d()) {
            for (size_t i = 0; i < proxies.size(); ++i) {
                TDrawSpec spec;
                spec.flags = kDrawUseOffset;
                spec.blendMode = 0;
                spec.matrix.SetTranslation(spots[i]);
                proxies[i]->Draw(spec);
            }
            renderer->End2d();
        }
        renderer->EndDraw();
        TGpuDevice* device = GetCurrentGpuDevice();
        std::shared_ptr<TGpuSurface> back, copy;
        if (device->GetBackBuffer(back) != kResultOk) return {};
        if (device->CreateOffscreenPlainSurface(back->desc.width, back->desc.height, kFmtA8R8G8B8, kPoolSystemMem,
                                                copy) != kResultOk ||
            device->GetRenderTargetData(back, copy) != kResultOk)
            return {};
        width = int(back->desc.width);
        platform->GetViewportOffset(ox, oy);
        std::vector<uint32_t> out(size_t(back->desc.width) * back->desc.height);
        std::memcpy(out.data(), copy->bytes.data(), out.size() * 4);
        return out;
    }

    // Writes an image file of the given size in this round's colours.
    Image MakeImage(const std::string& stem, int round, size_t i, int width, int height) {
        Image image;
        image.file = root + "/" + stem + std::to_string(round) + "_" + std::to_string(i) + ".png";
        image.name = str(("::" + image.file).c_str());
        image.width = width;
        image.height = height;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                image.pixels.push_back(0xFF000000u | uint32_t(x * 5 + round * 3) % 256 << 16 |
                                       uint32_t(y * 7 + int(i) * 11) % 256 << 8 | uint32_t(i * 29 + round * 13) % 256);
        TR50Test::WritePng(image.file, image.width, image.height, image.pixels, false);
        return image;
    }

    // How many of the image's pixels the proxy's place on its page does not
    // hold, straight or turned; -1 when the page cannot be locked.
    static int WrongOnPage(const Image& image, const TProxyTexture& proxy) {
        const TRect r = proxy.GetRect();
        const bool turned = proxy.IsRotated();
        TTexturePtr page = proxy.GetProxySource();
        uint32_t* pixels = nullptr;
        int pitch = 0;
        if (!page || !page->Lock(pixels, pitch, kLockReadOnlyMode)) return -1;
        int wrong = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const uint32_t want = image.pixels[size_t(y) * size_t(image.width) + size_t(x)];
                const int px = turned ? r.left + y : r.left + x;
                const int py = turned ? r.top + image.width - 1 - x : r.top + y;
                wrong += pixels[size_t(py) * size_t(pitch) + size_t(px)] != want;
            }
        page->Unlock();
        return wrong;
    }

    static bool Near(uint32_t a, uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8) {
            int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
            if (d < -3 || d > 3) return false;
        }
        return true;
    }

    HoldState hold;
};

TEST_P(AtlasSwitchTest, TurnedImagesKeepTheirPixelsThroughSwitchesDuringTheBuild) {
    Build("", false, 160, 120);
    TRenderer::Instance();
    app->SetDisplayMode(160, 120, false, false, 0);
    TLoader* loader = GetLoader();
    ASSERT_NE(loader, nullptr);
    TLoader::SetDeviceWorkHook(&OnDeviceWork);

    // Sizes that pack with some images turned; where each goes in the frame.
    const struct {
        int w, h;
        TVec2 spot;
    } kImages[] = {{48, 20, {2, 2}},   {48, 20, {52, 2}},  {36, 14, {102, 2}}, {36, 14, {2, 26}},
                   {40, 10, {40, 26}}, {12, 30, {82, 26}}, {22, 8, {100, 26}}, {30, 12, {2, 60}}};
    // The device-work asks of one build are fewer than this: a hold beyond
    // the last ask holds nothing, and the switch comes after the build.
    constexpr int kMostAsks = 40;
    std::mt19937 random(20261216);
    constexpr int kRounds = 16;
    int turnedSeen = 0;
    for (int round = 0; round < kRounds; ++round) {
        const bool viaLoss = random() % 2 == 1;
        const int holdAt = 1 + int(random() % kMostAsks);
        const bool backViaLoss = random() % 2 == 1;
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << (viaLoss ? "device loss" : "display switch")
                                        << " at device-work ask " << holdAt << ", then "
                                        << (backViaLoss ? "a device reset" : "a display switch"));
        std::vector<Image> images;
        for (size_t i = 0; i < std::size(kImages); ++i)
            images.push_back(MakeImage("atlas", round, i, kImages[i].w, kImages[i].h));
        auto atlas = CreateTextureAtlas(StrFormat("atlas%d", round));
        for (const Image& image : images) atlas->AddSource(image.name);
        {
            std::lock_guard<std::mutex> lock(hold.mutex);
            hold.atlas = atlas.get();
            hold.asks = 0;
            hold.holdAt = holdAt;
            hold.viaLoss = viaLoss;
            hold.reached = false;
        }
        atlas->Start(false);
        // A loader still held at, or busy with, this round's atlas leaves the later rounds meaningless.
        ASSERT_TRUE(hold.WaitUntil([&] { return hold.reached || atlas->IsLoaded(); }));
        Switch(viaLoss);
        ASSERT_TRUE(hold.WaitUntil([&] { return atlas->IsLoaded() && loader->GetQueueLength() == 0; }))
            << "atlas state " << atlas->GetLoadState();
        {
            std::lock_guard<std::mutex> lock(hold.mutex);
            hold.atlas = nullptr;
        }
        // Once more: the pages are written back from their copies.
        Switch(backViaLoss);
        if (platform->IsFullScreenImpl()) Switch(false);
        ASSERT_TRUE(hold.WaitUntil([&] { return loader->GetQueueLength() == 0 && !loader->IsPaused(); }));

        const TTextureAtlasData& data = atlas->Data();
        EXPECT_TRUE(data.pending.empty());
        EXPECT_EQ(data.pageCopies.size(), data.pages.size());
        std::vector<TTexturePtr> proxies;
        std::vector<TVec2> spots;
        for (size_t i = 0; i < images.size(); ++i) {
            const Image& image = images[i];
            SCOPED_TRACE(testing::Message() << "image " << i << " (" << image.width << " x " << image.height << ")");
            auto proxy = std::dynamic_pointer_cast<TProxyTexture>(TProxyTexture::FindTexture(image.name));
            EXPECT_NE(proxy, nullptr);
            if (!proxy)
                continue;
            proxies.push_back(proxy);
            spots.push_back(kImages[i].spot);
            const bool turned = proxy->IsRotated();
            turnedSeen += turned;
            EXPECT_EQ(WrongOnPage(image, *proxy), 0) << (turned ? "turned" : "straight") << " on its page (-1: not locked)";
        }
        if (Gl() && !HasFailure()) {
            int width = 0, ox = 0, oy = 0;
            const std::vector<uint32_t> frame = DrawFrame(proxies, spots, width, ox, oy);
            EXPECT_FALSE(frame.empty());
            for (size_t i = 0; i < images.size() && !frame.empty(); ++i) {
                const Image& image = images[i];
                int wrong = 0;
                for (int y = 0; y < image.height; ++y)
                    for (int x = 0; x < image.width; ++x) {
                        const size_t at = size_t(oy + int(spots[i].y) + y) * size_t(width) + size_t(ox + int(spots[i].x) + x);
                        wrong += !Near(frame[at], image.pixels[size_t(y) * size_t(image.width) + size_t(x)]);
                    }
                EXPECT_EQ(wrong, 0) << "image " << i << " in the frame";
            }
        }
        loader->Clear();
    }
    // The sizes above do make the packer turn images.
    EXPECT_GT(turnedSeen, kRounds);
}

// A build asked for while the switch holds the device lost runs once the
// switch lets the loader go, and loads its sources then, while the main
// thread asks their sizes, as a frame asks the sizes of what it draws.
// Those reads take no lock: the sizes are atomic, so each read is of a
// whole size written by the load, never half of one. The loads wait (the
// before-load gate) until the main thread's last step of the switch, its
// Clear of the finished list; from there on the main thread only reads the
// sizes until every source has its size, with nothing between the two
// threads but the sizes themselves. So every such read and the load's
// writes are unordered for ThreadSanitizer unless the sizes are atomic: a
// size (or surface size) made a plain pair again fails this test under
// ThreadSanitizer, on every run. The build then ends with every image on
// its page.
TEST_P(AtlasSwitchTest, SourceSizesAreAskedWhileTheBuildTheSwitchLetGoLoadsThem) {
    Build("", false, 160, 120);
    TRenderer::Instance();
    app->SetDisplayMode(160, 120, false, false, 0);
    TLoader* loader = GetLoader();
    ASSERT_NE(loader, nullptr);

    const struct {
        int w, h;
    } kImages[] = {{48, 20}, {36, 14}, {12, 30}, {22, 8}};
    std::vector<Image> images;
    auto atlas = CreateTextureAtlas("sizedatlas");
    // The sources are made and registered under the names the atlas asks
    // for, not loaded: the build loads them.
    std::vector<std::shared_ptr<TSurfaceTexture>> sources;
    for (size_t i = 0; i < std::size(kImages); ++i) {
        images.push_back(MakeImage("sized", 0, i, kImages[i].w, kImages[i].h));
        const str name = AddAssetOptions(images.back().name, "slow,proxyload");
        auto source = TSurfaceTexture::Construct(name, false);
        source->GetData()->SetName(name);
        source->GetData()->AddFlags(kTexAlphaFromFile);
        sources.push_back(source);
        atlas->AddSource(images.back().name);
    }
    for (const auto& source : sources) ASSERT_EQ(source->GetLoadState(), TAsset::kNotLoaded);
    auto requester = std::make_shared<BuildRequester>();
    requester->atlas = atlas;
    platform->GetAssetManager()->RegisterAsset("!atlasrequester", requester, false);
    // Held in the finished list until this thread's Clear below.
    loader->Hold(requester);
    g_gate.armed.store(true);
    TLoader::SetBeforeLoadHook(&WaitForTheFinishedListCleared);

    // Between a window and full screen, as Alt+Enter does.
    platform->SetFullScreenImpl(!platform->IsFullScreenImpl());
    // Nothing the switch let go has begun: the list still holds the asset.
    EXPECT_GT(loader->GetFinishedCount(), 0u);
    EXPECT_EQ(atlas->GetLoadState(), TAsset::kNotLoaded);
    loader->Clear();

    // Each read is the size before the load (none) or the image's own, its
    // surface size too (a slow texture's surface has the image's size).
    std::vector<std::string> wrong;
    bool allSized = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        allSized = true;
        for (size_t i = 0; i < sources.size(); ++i) {
            const TTextureData* data = sources[i]->GetData();
            int width = 0, height = 0, surfaceWidth = 0, surfaceHeight = 0;
            data->GetSize(width, height);
            data->GetSurfaceSize(surfaceWidth, surfaceHeight);
            const bool none = width == 0 && height == 0, whole = width == images[i].width && height == images[i].height;
            const bool surfaceNone = surfaceWidth == 0 && surfaceHeight == 0;
            const bool surfaceWhole = surfaceWidth == images[i].width && surfaceHeight == images[i].height;
            if ((!none && !whole) || (!surfaceNone && !surfaceWhole))
                wrong.push_back("image " + std::to_string(i) + ": " + std::to_string(width) + " x " +
                                std::to_string(height) + ", surface " + std::to_string(surfaceWidth) + " x " +
                                std::to_string(surfaceHeight));
            allSized = allSized && whole && surfaceWhole;
        }
        if (!allSized) std::this_thread::yield();
    } while (!allSized && wrong.empty() && std::chrono::steady_clock::now() < end);
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    ASSERT_TRUE(allSized) << "the sources were not loaded within a minute";

    ASSERT_TRUE(hold.WaitUntil([&] { return atlas->IsLoaded() && loader->GetQueueLength() == 0; }))
        << "atlas state " << atlas->GetLoadState();
    EXPECT_TRUE(g_gate.open.load());
    EXPECT_FALSE(loader->IsPaused());
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "image " << i << " (" << images[i].width << " x " << images[i].height << ")");
        auto proxy = std::dynamic_pointer_cast<TProxyTexture>(TProxyTexture::FindTexture(images[i].name));
        EXPECT_NE(proxy, nullptr);
        if (!proxy) continue;
        EXPECT_EQ(proxy->GetWidth(), images[i].width);
        EXPECT_EQ(proxy->GetHeight(), images[i].height);
        EXPECT_EQ(WrongOnPage(images[i], *proxy), 0) << "on its page (-1: not locked)";
    }
    loader->Clear();
}

INSTANTIATE_TEST_SUITE_P(Devices, AtlasSwitchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gl" : "Null"; });

}  // namespace
