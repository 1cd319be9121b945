// Surface textures over a null device with the renderer and an asset
// manager: names and load options to files and flags, masks, the size
// limit, sharing and "noqueue", locks that hold the renderer mutex, pixel
// copies that clamp, saving, blank names, and a device loss and reset
// (loader held once, textures and the cube map back).
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/asset/loader.h"
#include "core/file/path.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/render/imagecodecs.h"
#include "core/render/normalcubemap.h"
#include "core/render/renderer.h"
#include "core/render/surfacetexture.h"
#include "core/render/textureatlas.h"
#include "core/render/texturedata.h"
#include "core/render/texturetracker.h"
#include "platform/gpudevice.h"
#include "support/gpufixture.h"
#include "support/logcapture.h"
#include "support/pngfixture.h"
#include "support/tempfolder.h"

namespace {

using namespace TR50;
using namespace TR50Test;

// Wakes a test thread waiting for the loader thread: at the end (and, with
// atStart, at the start) of each of its loads the waiter's condition is
// asked again. Waking at the start orders what the waiter did before its
// wait before the load, which hides a race of those steps with the load
// from ThreadSanitizer.
class LoaderThreadSignal {
public:
    explicit LoaderThreadSignal(bool atStart) {
        s_current = this;
        if (atStart) TLoader::SetBeforeLoadHook(&Notify);
        TLoader::SetAfterLoadHook(&Notify);
    }
    ~LoaderThreadSignal() {
        TLoader::SetBeforeLoadHook(nullptr);
        TLoader::SetAfterLoadHook(nullptr);
        s_current = nullptr;
    }
    LoaderThreadSignal(const LoaderThreadSignal&) = delete;
    LoaderThreadSignal& operator=(const LoaderThreadSignal&) = delete;

    // Waits until a load has begun on the loader thread since this object
    // was made. False only when nothing happened for kPatience: the limit
    // guards against a hang, far above what any load here takes.
    bool WaitForALoadToBegin() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [this] { return m_begun > 0; });
    }
    // Waits until done holds; it is asked again after each load. False as
    // above.
    bool WaitUntil(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, done);
    }
    static constexpr std::chrono::seconds kPatience{120};

private:
    static void Notify(TAsset&) {
        LoaderThreadSignal* self = s_current;
        std::lock_guard<std::mutex> lock(self->m_mutex);
        ++self->m_begun;
        self->m_changed.notify_all();
    }

    static inline LoaderThreadSignal* s_current = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_begun = 0;
};

class SurfaceTextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings read once start over with the store.
        TSettings::Clear();
        // Writers go through "user:", which is the temporary folder here.
        SetFileSystemFolders(str(folder.Path().c_str()), str(), str());
        device = CreateNullGpuDevice(64, 64);
        SetCurrentGpuDevice(device.get());
        SelectTextureFormats(device.get());
        manager = std::make_unique<TAssetManager>();
        TRenderer::Instance()->Impl().SetScreenSize(64, 64);
        RegisterSurfaceTextureKinds();
    }
    void TearDown() override {
        TSettings::Clear();
        TRenderer::Destroy();
        manager.reset();
        SetCurrentGpuDevice(nullptr);
        device.reset();
        SetFileSystemFolders(str(), str(), str());
    }
    // The engine name of a file in the temporary folder.
    str Name(const std::string& file) const { return str(("::" + (folder / file)).c_str()); }
    void Put(const std::string& file, int w, int h, uint32_t colour, bool alpha) {
        WritePng(folder / file, w, h, std::vector<uint32_t>(size_t(w) * h, colour), alpha);
    }
    static uint32_t Pixel(const TTexturePtr& t, int x, int y) {
        uint32_t* p = nullptr;
        int pitch = 0;
        if (!t->Lock(p, pitch, kLockReadOnlyMode)) return 0xDEADBEEF;
        uint32_t v = p[y * pitch + x];
        t->Unlock();
        return v;
    }

    TempFolder folder{"tr50surface."};
    std::unique_ptr<TGpuDevice> device;
    std::unique_ptr<TAssetManager> manager;
};

TEST_F(SurfaceTextureTest, NamesAndOptionsChooseFilesMasksAndFlags) {
    std::vector<uint32_t> colour(8, 0xFF204080);
    ASSERT_TRUE(SaveJpeg(str("user:door.jpg"), 1.0f, 4, 2, 16, colour.data()));
    Put("door.mask.png", 4, 2, 0xFF400000, false);  // red 0x40 becomes the alpha
    Put("door.png", 4, 2, 0xFF102030, false);
    Put("doormask.png", 4, 2, 0xFF990000, false);
    Put("pic.png", 2, 2, 0xFF000000, false);
    std::ofstream(folder / "pic.pvr") << "x";
    std::ofstream(folder / "readme.txt") << "x";

    // The mask option names a file by its full engine name.
    const std::string maskOption = std::string("door?mask=") + Name("doormask").c_str() + ",mipmap";
    const std::string maskFile = std::string("door.jpg") + maskOption.substr(4);
    struct Case {
        std::string name;
        std::string file;  // what the name resolves to ("" none)
        bool loads;
        bool alpha;
        const char* mask;  // mask file the data keeps
        int alphaByte;     // of pixel (0, 0); -1 unchecked
        uint8_t flags;     // further flags expected
    } cases[] = {
        {"door", "door.jpg", true, true, "door.mask.png", 0x40, 0},
        {"door?noalpha", "door.jpg?noalpha", true, false, "door.mask.png", -1, 0},
        {"door.png", "door.png", true, false, "", 0xFF, 0},
        {"door.png?alpha", "door.png?alpha", true, true, "", 0xFF, 0},
        {"door.png?noalpha,alpha", "door.png?noalpha,alpha", true, false, "", -1, 0},
        {maskOption, maskFile, true, true, "doormask.png", 0x99, kTexMipmap},
        {"door.png?slow,norotate", "door.png?slow,norotate", true, false, "", -1, kTexSlow},
        {"readme.txt", "", false, false, "", -1, 0},
        {"pic", "pic.pvr", false, false, "", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        str found = FindImageFile(Name(c.name));
        EXPECT_STREQ(found.c_str(), c.file.empty() ? "" : Name(c.file).c_str());
        LogCapture log;
        TTexturePtr t = TSurfaceTexture::Load(Name(c.name), true);
        EXPECT_EQ(t != nullptr, c.loads);
        if ((t != nullptr) != c.loads)
            continue;
        if (!c.loads) continue;
        auto surface = GetSurfaceTexture(t);
        EXPECT_TRUE(surface);
        if (!surface)
            continue;
        EXPECT_EQ(t->HasAlpha(), c.alpha);
        EXPECT_EQ(t->GetWidth(), 4);
        EXPECT_EQ(surface->GetData()->GetFlags() & c.flags, c.flags);
        std::string mask = surface->GetData()->GetMaskName().c_str();
        EXPECT_EQ(mask, *c.mask ? ("::" + (folder / c.mask)) : std::string());
        if (c.alphaByte >= 0 && !surface->IsSlow()) {
            EXPECT_EQ(Pixel(t, 1, 1) >> 24, uint32_t(c.alphaByte));
        }
    }
    // The ".pvr" file comes first and is refused with its line.
    LogCapture log;
    EXPECT_FALSE(TSurfaceTexture::Load(Name("pic"), true));
    EXPECT_TRUE(log.Contains("PVR textures can not be loaded on devices other than iPhone."));
}

// A large PNG decodes beside the making of its device texture, sized and
// formatted from its header: the same flags and pixels as a decode first,
// and a file whose rows break after a good header fails as it did.
TEST_F(SurfaceTextureTest, LargePngsLoadAsAnyOther) {
    constexpr int kW = 300, kH = 260;  // over the size that decodes beside
    std::vector<uint32_t> pattern(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) pattern[size_t(y) * kW + x] = 0x80000000u | uint32_t(x) << 8 | uint32_t(y & 0xFF);
    WritePng(folder / "big.png", kW, kH, pattern, true);
    WritePng(folder / "bigrgb.png", kW, kH, pattern, false);
    WritePng(folder / "broken.png", kW, kH, pattern, true);
    std::filesystem::resize_file(folder / "broken.png", 120);
    struct Case {
        const char* name;
        bool alpha;
        uint32_t alphaBits;  // of every pixel read back
    } cases[] = {
        {"big.png", true, 0x80000000u},
        {"bigrgb.png", false, 0xFF000000u},
        {"bigrgb.png?alpha", true, 0xFF000000u},
        {"big.png?noalpha", false, 0xFF000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTexturePtr t = TSurfaceTexture::Load(Name(c.name), true);
        if (!t) {
            ADD_FAILURE() << "not loaded";
            continue;
        }
        EXPECT_EQ(t->HasAlpha(), c.alpha);
        EXPECT_EQ(t->GetWidth(), kW);
        EXPECT_EQ(t->GetHeight(), kH);
        for (auto [x, y] : {std::pair{0, 0}, std::pair{kW - 1, 7}, std::pair{123, kH - 1}})
            EXPECT_EQ(Pixel(t, x, y), (pattern[size_t(y) * kW + x] & 0x00FFFFFFu) | c.alphaBits) << x << "," << y;
    }
    LogCapture log;
    EXPECT_FALSE(TSurfaceTexture::Load(Name("broken.png"), true));
}

// A large PNG whose rows break after a good header fails on the decoder
// thread after its device texture was made: that texture goes and with it
// its level, as a release of the device objects drops it.
TEST_F(SurfaceTextureTest, ALargePngFailingOnItsDecoderThreadLeavesNoLevels) {
    constexpr int kW = 300, kH = 260;
    std::vector<uint32_t> pixels(size_t(kW) * kH, 0xFF123456u);
    WritePng(folder / "big.png", kW, kH, pixels, false);
    WritePng(folder / "broken.png", kW, kH, pixels, false);
    std::filesystem::resize_file(folder / "broken.png", 120);
    std::unique_ptr<TTextureData> data = CreateTextureData();
    auto* dx = dynamic_cast<TDxTextureData*>(data.get());
    ASSERT_TRUE(dx);
    LogCapture log;
    EXPECT_FALSE(data->LoadImage(Name("broken.png"), str()));
    EXPECT_FALSE(data->GetDeviceTexture());
    EXPECT_EQ(dx->GetLevelCount(), 0);

    ASSERT_TRUE(data->LoadImage(Name("big.png"), str()));
    EXPECT_TRUE(data->GetDeviceTexture());
    EXPECT_EQ(dx->GetLevelCount(), 1);
    data->ReleaseDeviceObjects();
    EXPECT_FALSE(data->GetDeviceTexture());
    EXPECT_EQ(dx->GetLevelCount(), 0);
}

// The loader thread loads a slow texture (its option flags are set as the
// load begins) while the main thread resets the device and restores every
// texture with the renderer lock held, as a device reset does; the load
// waits for that lock inside, so the two overlap. Run under
// ThreadSanitizer by the test command.
TEST_F(SurfaceTextureTest, LoaderThreadLoadsASlowTextureWhileTheMainThreadRestores) {
    manager->ResetLoader();
    TLoader* loader = GetLoader();
    ASSERT_TRUE(loader);
    LoaderThreadSignal signal(true);
    Put("slow.png", 4, 2, 0xFF336699, false);
    TRenderer* renderer = TRenderer::Get();
    TRendererImpl& impl = renderer->Impl();
    renderer->GetLock().Lock(-1);
    TTexturePtr t = TSurfaceTexture::Load(Name("slow.png?slow"), false);
    ASSERT_TRUE(GetSurfaceTexture(t));
    // The load is in hand on the loader thread: it cannot make its device
    // texture before the lock is let go below.
    ASSERT_TRUE(signal.WaitForALoadToBegin());
    impl.OnDeviceEvent(1);  // the device is ready again
    manager->RestoreResources();
    renderer->GetLock().Unlock();
    ASSERT_TRUE(signal.WaitUntil([&] { return t->GetLoadState() != TAsset::kNotLoaded && loader->GetQueueLength() == 0; }));
    loader->StopAndWait();
    EXPECT_EQ(t->GetLoadState(), TAsset::kLoaded);
    EXPECT_TRUE(impl.IsDeviceReady());
    EXPECT_TRUE(t->IsSlow());
    EXPECT_EQ(t->GetWidth(), 4);
    EXPECT_TRUE(t->GetDeviceTexture());
    EXPECT_EQ(Pixel(t, 3, 1), 0xFF336699u);
}

// A loaded texture is read again on the loader thread (as a reset's restore
// queues it) while the main thread asks its size, its state and its used
// area, as drawing does. Run under ThreadSanitizer by the test command: the
// loader's writes and these reads share no lock. The file has a new size
// by then; a size read is the old one or the new one, never a mix.
TEST_F(SurfaceTextureTest, LoaderThreadReloadsATextureWhileTheMainThreadAsksItsSize) {
    manager->ResetLoader();
    TLoader* loader = GetLoader();
    ASSERT_TRUE(loader);
    Put("sized.png", 4, 2, 0xFF336699, false);
    TTexturePtr t = TSurfaceTexture::Load(Name("sized.png?norotate"), true);
    ASSERT_TRUE(t);
    std::shared_ptr<TSurfaceTexture> surface = GetSurfaceTexture(t);
    ASSERT_TRUE(surface);
    EXPECT_EQ(t->GetWidth(), 4);
    EXPECT_EQ(t->GetHeight(), 2);

    Put("sized.png", 2, 4, 0xFF996633, false);
    // Only the load's end wakes this thread, and the renderer lock held
    // meanwhile keeps the load from making its device texture (and so from
    // ending) until the reads are done: nothing orders the reads before the
    // load's writes or after them.
    LoaderThreadSignal signal(false);
    TMutex& rendererLock = TRenderer::Get()->GetLock();
    rendererLock.Lock(-1);
    surface->TAsset::Load(false);
    int width = 0, height = 0;
    surface->GetData()->GetSize(width, height);
    const int askedWidth = t->GetWidth(), askedHeight = t->GetHeight();
    const bool noRotate = t->IsNoRotate();
    float area[4];
    bool rotated = false;
    t->GetSourceRect(area, rotated);
    const str name = t->GetName();
    const bool hasDeviceTexture = t->GetDeviceTexture() != nullptr;
    rendererLock.Unlock();
    ASSERT_TRUE(signal.WaitUntil([&] { return t->GetLoadState() != TAsset::kNotLoaded; }));
    loader->StopAndWait();

    EXPECT_TRUE((width == 4 && height == 2) || (width == 2 && height == 4)) << width << "x" << height;
    EXPECT_TRUE(askedWidth == 4 || askedWidth == 2);
    EXPECT_TRUE(askedHeight == 2 || askedHeight == 4);
    EXPECT_TRUE(noRotate);
    EXPECT_EQ(name, Name("sized.png?norotate"));
    EXPECT_TRUE(hasDeviceTexture);
    ASSERT_EQ(t->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(t->GetWidth(), 2);
    EXPECT_EQ(t->GetHeight(), 4);
    EXPECT_EQ(Pixel(t, 1, 3), 0xFF996633u);
}

// The loader is paused (as a display change pauses it, with no device loss
// after it: a change the system refuses) while the loader thread loads a
// texture, at one of its device steps: the pause's start holds the step
// until then (the loader's device-work hook). Device work refused in the
// pause leaves nothing loaded: a texture whose upload was refused is not
// taken as loaded with black pixels. It loads again once the pause ends
// and has its pixels. Small images and large ones (decoded on a thread of
// their own, their memory handed to the device texture). Run under
// ThreadSanitizer by the test command.
struct PauseAtStep {
    std::mutex mutex;
    std::condition_variable changed;
    TAsset* target = nullptr;
    int step = 0;   // the device step the pause meets (1: the device texture, 2: the upload)
    int asks = 0;
    bool reached = false;
    // The target's state as each of its loads left DoLoad (the loader
    // thread's after-load hook), in order.
    std::vector<int> ends;
};
PauseAtStep* g_pauseAtStep = nullptr;

// The loader's after-load hook: notes the end of each load of the target
// and wakes the test thread, so that a load that never met its step is
// told apart from one still under way.
void NoteTheLoadEnd(TAsset& asset) {
    PauseAtStep& s = *g_pauseAtStep;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (&asset != s.target) return;
    s.ends.push_back(asset.GetLoadState());
    s.changed.notify_all();
}

// The loader's device-work hook: at the target's chosen step it says so and
// holds the loader thread until the main thread has paused the loader.
void HoldAtTheStep(TAsset& asset) {
    PauseAtStep& s = *g_pauseAtStep;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (&asset != s.target || ++s.asks != s.step) return;
    s.reached = true;
    s.changed.notify_all();
    s.changed.wait_for(lock, LoaderThreadSignal::kPatience, [] { return GetLoader()->IsPaused(); });
}

// Asks done every millisecond until it holds; false only after
// LoaderThreadSignal::kPatience.
bool PollUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + LoaderThreadSignal::kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(SurfaceTextureTest, LoaderThreadLoadsATextureAgainWhenAPauseMetItsDeviceWork) {
    manager->ResetLoader();
    TLoader* loader = GetLoader();
    ASSERT_TRUE(loader);
    struct Case {
        const char* what;
        int side;
        int step;
    } cases[] = {
        {"a small image, paused before its device texture", 4, 1},
        {"a small image, paused between its device texture and its upload", 4, 2},
        {"a large image, paused before its device texture", 300, 1},
        {"a large image, paused between its device texture and its upload", 300, 2},
    };
    PauseAtStep state;
    g_pauseAtStep = &state;
    TLoader::SetDeviceWorkHook(HoldAtTheStep);
    TLoader::SetAfterLoadHook(NoteTheLoadEnd);
    // Each wait ends only on its own answer, told by the loader thread's
    // hooks (the step met, a load's end) or by the queue; a wait that runs
    // out (LoaderThreadSignal::kPatience) is a hang.
    const auto waitFor = [&](const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(state.mutex);
        return state.changed.wait_for(lock, LoaderThreadSignal::kPatience, done);
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t colour = 0xFF000000u | uint32_t(0x30 + 0x20 * round) << 16 | 0x5A70u;
        const std::string file = "paused" + std::to_string(round++) + ".png";
        Put(file, c.side, c.side, colour, false);
        auto texture = TSurfaceTexture::Construct(Name(file), false);
        texture->GetData()->SetName(Name(file));
        texture->GetData()->AddFlags(kTexAlphaFromFile);
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.target = texture.get();
            state.step = c.step;
            state.asks = 0;
            state.reached = false;
            state.ends.clear();
        }
        texture->TAsset::Load(false);
        // The step is met, or the load ended without meeting it: a load
        // that skipped the device-work hook is named as such.
        if (!waitFor([&] { return state.reached || !state.ends.empty(); })) {
            ADD_FAILURE() << "the load neither met the step nor ended";
            break;
        }
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (!state.reached) {
                ADD_FAILURE() << "the load ended (state " << state.ends[0] << ") after " << state.asks
                              << " device-work asks without meeting step " << c.step;
                state.target = nullptr;
                continue;
            }
            loader->SetPaused(true);
            state.changed.notify_all();
        }
        // The refused load ends not loaded: a load that goes back to the
        // queue never shows an end of its own (failed, or loaded black).
        if (!waitFor([&] { return !state.ends.empty(); })) {
            ADD_FAILURE() << "the refused load never ended";
            break;
        }
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            EXPECT_EQ(state.ends[0], TAsset::kNotLoaded) << "the state the refused load ended with";
        }
        // It goes back to the queue and waits for the pause's end. (Polled:
        // the loader puts it back after its hooks have run.)
        EXPECT_TRUE(PollUntil([&] { return loader->GetQueueLength() == 1; }));
        EXPECT_EQ(texture->GetLoadState(), TAsset::kNotLoaded);
        loader->SetPaused(false);
        // The load after the pause, to its end.
        if (!waitFor([&] { return state.ends.size() >= 2; })) {
            ADD_FAILURE() << "no load after the pause";
            break;
        }
        std::vector<int> ends;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            ends = state.ends;
            state.target = nullptr;
        }
        EXPECT_EQ(ends.size(), 2u);
        if (ends[1] != TAsset::kLoaded) {
            ADD_FAILURE() << "not loaded after the pause (load state " << ends[1] << ")";
            continue;
        }
        EXPECT_EQ(texture->GetLoadState(), TAsset::kLoaded);
        EXPECT_EQ(Pixel(texture, 1, 1), colour);
        EXPECT_EQ(Pixel(texture, c.side - 1, c.side - 1), colour);
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.target = nullptr;
    }
    TLoader::SetDeviceWorkHook(nullptr);
    TLoader::SetAfterLoadHook(nullptr);
    loader->StopAndWait();
    g_pauseAtStep = nullptr;
}

// A texture atlas built on the loader thread (its sources loaded by the
// build itself) meets a pause at each of its device steps in turn: the
// sources' device textures and uploads, the page's device texture, its
// clearing, the copies into it. Whichever step is refused, the build is
// loaded again once the pause ends and its page holds every image's pixels,
// as does the copy kept for a restore. Run under ThreadSanitizer by the
// test command.
// An upload the device fails (its level's lock fails), rather than one a
// pause refuses, is no load either: the texture fails instead of being
// drawn black, on the caller's thread and on the loader thread alike, and
// loads whole once the device locks again.
TEST_F(SurfaceTextureTest, ATextureWhoseUploadFailsOnTheDeviceFails) {
    Put("upload.png", 4, 4, 0xFF336699u, false);
    {
        LogCapture log;
        // Every lock fails, whichever of the texture's steps locks first.
        device->InjectFault("LockRect", kD3dErrInvalidCall, -1);
        auto texture = TSurfaceTexture::Construct(Name("upload.png"), false);
        texture->GetData()->SetName(Name("upload.png"));
        texture->TAsset::LoadNow();
        EXPECT_EQ(texture->GetLoadState(), TAsset::kFailed) << "on the caller's thread";

        manager->ResetLoader();
        TLoader* loader = GetLoader();
        ASSERT_TRUE(loader);
        auto queued = TSurfaceTexture::Construct(Name("upload.png"), false);
        queued->GetData()->SetName(Name("upload.png"));
        queued->TAsset::Load(false);
        EXPECT_TRUE(PollUntil([&] { return queued->GetLoadState() != TAsset::kNotLoaded && loader->GetQueueLength() == 0; }));
        EXPECT_EQ(queued->GetLoadState(), TAsset::kFailed) << "on the loader thread";
        loader->StopAndWait();
        device->ClearFaults();
    }
    // The same file loads whole once the device locks again.
    Put("again.png", 4, 4, 0xFF336699u, false);
    auto texture = TSurfaceTexture::Load(Name("again.png"), true);
    ASSERT_TRUE(texture);
    EXPECT_EQ(Pixel(texture, 3, 3), 0xFF336699u);
}

TEST_F(SurfaceTextureTest, LoaderThreadBuildsAnAtlasWholeWhateverDeviceStepAPauseMeets) {
    manager->ResetLoader();
    TLoader* loader = GetLoader();
    ASSERT_TRUE(loader);
    PauseAtStep state;
    g_pauseAtStep = &state;
    TLoader::SetDeviceWorkHook(HoldAtTheStep);
    TLoader::SetAfterLoadHook(NoteTheLoadEnd);
    const uint32_t colours[] = {0xFF3366CCu, 0xFFCC9933u};
    // Builds an atlas of two images, pausing the loader at the given step
    // (0: never); answers the device steps the first build asked for.
    auto build = [&](int step) -> int {
        SCOPED_TRACE(testing::Message() << "paused at device step " << step);
        std::vector<std::shared_ptr<TSurfaceTexture>> sources;
        std::vector<str> names;
        for (int i = 0; i < 2; ++i) {
            const std::string file = "atlas" + std::to_string(step) + "_" + std::to_string(i) + ".png";
            Put(file, 4 + 2 * i, 4 + 2 * i, colours[i], false);
            names.push_back(Name(file));
            auto source = TSurfaceTexture::Construct(Name(file) + "?slow", true);
            source->GetData()->SetName(Name(file) + "?slow");
            sources.push_back(source);
        }
        auto atlas = CreateTextureAtlas("");
        for (const auto& source : sources) atlas->Data().plainSources.push_back(source);
        atlas->Data().totalUnits = 4;
        int asks = 0;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.target = atlas.get();
            state.step = step;
            state.asks = 0;
            state.reached = false;
            state.ends.clear();
        }
        atlas->Start(false);
        if (step > 0) {
            const uint64_t refusals = loader->GetRefusalCount();
            {
                // The step is met, or the build ended without meeting it.
                std::unique_lock<std::mutex> lock(state.mutex);
                EXPECT_TRUE(state.changed.wait_for(lock, LoaderThreadSignal::kPatience,
                                                   [&] { return state.reached || !state.ends.empty(); }));
                if (!state.reached) {
                    ADD_FAILURE() << "the build ended after " << state.asks << " device-work asks without meeting the step";
                    state.target = nullptr;
                    return state.asks;
                }
                loader->SetPaused(true);
                state.changed.notify_all();
            }
            // The pause lasts until the step has been refused.
            EXPECT_TRUE(PollUntil([&] { return loader->GetRefusalCount() != refusals; }));
            loader->SetPaused(false);
        }
        EXPECT_TRUE(PollUntil([&] { return atlas->GetLoadState() != TAsset::kNotLoaded && loader->GetQueueLength() == 0; }));
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            asks = state.asks;
            state.target = nullptr;
        }
        EXPECT_EQ(atlas->GetLoadState(), TAsset::kLoaded);
        if (atlas->Data().pages.size() != 1u || atlas->Data().pageCopies.size() != 1u) {
            ADD_FAILURE() << atlas->Data().pages.size() << " pages, " << atlas->Data().pageCopies.size() << " copies";
            return asks;
        }
        const TTexturePtr page = atlas->Data().pages[0];
        const std::vector<uint32_t>& copy = atlas->Data().pageCopies[0];
        for (int i = 0; i < 2; ++i) {
            auto proxy = std::dynamic_pointer_cast<TProxyTexture>(TProxyTexture::FindTexture(names[size_t(i)]));
            if (!proxy) {
                ADD_FAILURE() << "no proxy for image " << i;
                continue;
            }
            const TRect r = proxy->GetRect();
            EXPECT_EQ(proxy->GetSource(), page);
            EXPECT_EQ(Pixel(page, r.left + 1, r.top + 1), colours[i]) << "image " << i;
            EXPECT_EQ(copy[size_t(r.top + 1) * size_t(page->GetWidth()) + size_t(r.left + 1)], colours[i]) << "image " << i;
        }
        return asks;
    };
    const int steps = build(0);
    EXPECT_GE(steps, 6);  // two sources (device texture, upload), the page, its clearing, two copies
    for (int step = 1; step <= steps; ++step) build(step);
    TLoader::SetDeviceWorkHook(nullptr);
    TLoader::SetAfterLoadHook(nullptr);
    loader->StopAndWait();
    g_pauseAtStep = nullptr;
}

TEST_F(SurfaceTextureTest, ANameIsSharedUnlessNoQueueIsAsked) {
    Put("a.png", 2, 2, 0xFF000000, true);
    TTexturePtr first = TSurfaceTexture::Load(Name("a.png"), false);
    EXPECT_EQ(TSurfaceTexture::Load(Name("a.png"), true), first);
    EXPECT_EQ(TTexture::Get(Name("a.png")), first);
    TTexturePtr q1 = TSurfaceTexture::Load(Name("a.png?noqueue"), false);
    TTexturePtr q2 = TSurfaceTexture::Load(Name("a.png?noqueue"), false);
    ASSERT_TRUE(q1 && q2);
    EXPECT_NE(q1, q2);
    EXPECT_EQ(q1->GetLoadState(), TAsset::kNotLoaded);
    EXPECT_EQ(q1->GetWidth(), 2);  // loads on first use
    // Through the asset manager the image kinds load as surface textures.
    TAssetPtr asset = manager->LoadAsset(Name("a.png"), true, true);
    EXPECT_TRUE(AssetCast<TSurfaceTexture>(asset));
    // A mask pair is shared under its combined key.
    Put("m.png", 2, 2, 0xFF800000, false);
    TTexturePtr masked = TSurfaceTexture::LoadWithMask(Name("a"), Name("m"), true);
    ASSERT_TRUE(masked);
    EXPECT_EQ(TSurfaceTexture::LoadWithMask(Name("a"), Name("m"), false), masked);
    EXPECT_EQ(Pixel(masked, 0, 0) >> 24, 0x80u);
    EXPECT_FALSE(TSurfaceTexture::LoadWithMask(Name("a"), Name("nomask"), true));
}

TEST_F(SurfaceTextureTest, OversizedImagesBecomeSlowOnlyWithAutoslow) {
    Put("wide.png", 4096, 1, 0xFF112233, false);
    TSettings::Set("autoslow", "0");
    EXPECT_FALSE(TSurfaceTexture::Load(Name("wide.png"), true));
    TTexturePtr askedSlow = TSurfaceTexture::Load(Name("wide.png?slow"), true);
    ASSERT_TRUE(askedSlow);
    EXPECT_TRUE(askedSlow->IsSlow());
    TSettings::Set("autoslow", "1");
    TTexturePtr t = TSurfaceTexture::Load(Name("wide.png"), true);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->IsSlow());
    int w = 0, h = 0;
    GetSurfaceTexture(t)->GetSurfaceSize(w, h);
    EXPECT_EQ(w, 4096);
    EXPECT_EQ(Pixel(t, 4095, 0), 0xFF112233u);
}

// A JPEG-2000 image is bounded by what can become a texture: a small file
// claiming 8,192 x 8,192 is refused from its header, with a line, also with
// "autoslow" (the null device takes 4,096 at most).
TEST_F(SurfaceTextureTest, Jpeg2000LargerThanATextureIsRefusedFromItsHeader) {
    // A bare code stream's start: SOC, then SIZ with an 8,192 x 8,192 image
    // in one tile and four 8-bit components; nothing of it is decoded.
    std::string bytes = {'\xFF', '\x4F', '\xFF', '\x51', 0, 50, 0, 0};
    auto put32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes += char(v >> shift & 0xFF);
    };
    for (uint32_t v : {8192u, 8192u, 0u, 0u, 8192u, 8192u, 0u, 0u}) put32(v);
    bytes += std::string{0, 4};
    for (int c = 0; c < 4; ++c) bytes += std::string{7, 1, 1};
    std::ofstream(folder / "huge.jp2", std::ios::binary) << bytes;
    RegisterJpeg2000Formats();
    for (const char* autoslow : {"0", "1"}) {
        SCOPED_TRACE(autoslow);
        TSettings::Set("autoslow", autoslow);
        LogCapture log;
        EXPECT_FALSE(TSurfaceTexture::Load(Name("huge.jp2"), true));
        EXPECT_TRUE(log.Contains("of 8192 x 8192 pixels is larger than the decoder accepts")) << log.Text();
    }
    ReleaseJpeg2000Formats();
}

TEST_F(SurfaceTextureTest, LocksHoldTheRendererMutexAndRenderTargetsReadOnly) {
    TTexturePtr target = TSurfaceTexture::CreateBlank(8, 8, true, 1, false, true);
    ASSERT_TRUE(target);
    uint32_t* p = nullptr;
    int pitch = 0;
    EXPECT_FALSE(target->Lock(p, pitch, kLockReadWrite));
    EXPECT_FALSE(target->Lock(p, pitch, kLockWriteOnly));
    ASSERT_TRUE(target->Lock(p, pitch, kLockReadOnlyMode));
    EXPECT_FALSE(target->Lock(p, pitch, kLockReadOnlyMode));  // already locked
    auto tryMutex = [] {
        std::atomic<bool> got{false};
        std::thread([&] {
            TMutex& m = TRenderer::Get()->GetLock();
            if (m.Lock(0)) {
                got = true;
                m.Unlock();
            }
        }).join();
        return got.load();
    };
    EXPECT_FALSE(tryMutex());
    target->Unlock();
    EXPECT_TRUE(tryMutex());
}

TEST_F(SurfaceTextureTest, CopyPixelsClampsToBothTextures) {
    TTexturePtr source = TSurfaceTexture::CreateBlank(4, 4, true, 0, false, true);
    TTexturePtr destination = TSurfaceTexture::CreateBlank(3, 3, true, 0, false, true);
    ASSERT_TRUE(source && destination);
    uint32_t* p = nullptr;
    int pitch = 0;
    ASSERT_TRUE(source->Lock(p, pitch, kLockReadWrite));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) p[y * pitch + x] = 0xFF000000u | uint32_t(y * 16 + x);
    source->Unlock();
    TRect huge(-5, 0, 10, 10);
    source->CopyPixels(-1, 1, &huge, destination);
    // Source columns 1..3 and rows 0..1 land at (0..2, 1..2).
    EXPECT_EQ(Pixel(destination, 0, 0), 0u);
    EXPECT_EQ(Pixel(destination, 0, 1), 0xFF000001u);
    EXPECT_EQ(Pixel(destination, 2, 2), 0xFF000013u);
    // A rectangle wholly outside copies nothing.
    TRect outside(10, 10, 20, 20);
    source->CopyPixels(0, 0, &outside, destination);
    EXPECT_EQ(Pixel(destination, 0, 0), 0u);

    // Coordinates anywhere in the int range are cut without wrapping round
    // (a wrapped cut reads or writes outside the textures).
    const struct {
        int x, y;
        TRect rect;
        bool copies;  // the whole 3 x 3 overlap lands at (0, 0)
    } extremes[] = {
        {INT_MIN, 0, TRect(0, 0, 4, 4), false},
        {INT_MAX, 0, TRect(0, 0, 4, 4), false},
        {0, INT_MIN, TRect(0, 0, 4, 4), false},
        {0, INT_MAX, TRect(0, 0, 4, 4), false},
        {INT_MIN, INT_MIN, TRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), false},
        {-2, -2, TRect(INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX), false},
        {INT_MAX, INT_MAX, TRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), false},
        {0, 0, TRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), true},
    };
    for (const auto& c : extremes) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " from " << c.rect.left << "," << c.rect.top << ","
                                        << c.rect.right << "," << c.rect.bottom);
        destination->Clear();
        source->CopyPixels(c.x, c.y, &c.rect, destination);
        EXPECT_EQ(Pixel(destination, 0, 0), c.copies ? 0xFF000000u : 0u);
        EXPECT_EQ(Pixel(destination, 2, 2), c.copies ? 0xFF000022u : 0u);
    }
}

TEST_F(SurfaceTextureTest, WritesThroughAReadOnlyLockAreNotKept) {
    TTexturePtr t = TSurfaceTexture::CreateBlank(1, 1, true, 0, false, true);
    ASSERT_TRUE(t);
    uint32_t* p = nullptr;
    int pitch = 0;
    ASSERT_TRUE(t->Lock(p, pitch, kLockReadWrite));
    p[0] = 0xFF0000FFu;
    t->Unlock();
    ASSERT_TRUE(t->Lock(p, pitch, kLockReadOnlyMode));
    EXPECT_EQ(p[0], 0xFF0000FFu);
    p[0] = 0xFFFF0000u;
    t->Unlock();
    EXPECT_EQ(Pixel(t, 0, 0), 0xFF0000FFu);
    // Nor does a later read-write lock take it along.
    ASSERT_TRUE(t->Lock(p, pitch, kLockReadWrite));
    EXPECT_EQ(p[0], 0xFF0000FFu);
    t->Unlock();
}

TEST_F(SurfaceTextureTest, SaveWritesJpegAndPngAndRefusesOtherNames) {
    TTexturePtr t = TSurfaceTexture::CreateBlank(4, 4, true, 0, false, true);
    ASSERT_TRUE(t);
    LogCapture log;
    EXPECT_FALSE(t->Save(str("user:out.bmp"), 1.0f));
    EXPECT_TRUE(log.Contains("TSurfaceTexture::Save only supports .jpg and .png files"));
    EXPECT_FALSE(std::filesystem::exists(folder / "out.bmp"));
    EXPECT_TRUE(t->Save(str("user:out.png"), 1.0f));
    EXPECT_TRUE(t->Save(str("user:out.jpg"), 0.5f));
    TImagePixels back;
    EXPECT_TRUE(LoadJpeg(Name("out.jpg"), back));
    EXPECT_EQ(back.width, 4u);
}

TEST_F(SurfaceTextureTest, BlankTexturesAreRegisteredByAddressAndNullTextureIsAnAsset) {
    std::string key;
    {
        TTexturePtr t = TSurfaceTexture::CreateBlank(2, 2, false, 3, false, true);
        ASSERT_TRUE(t);
        EXPECT_TRUE(t->IsSlow());
        key = MakeBlankTextureName(t.get()).c_str();
        EXPECT_NE(key.find(":tex:r"), std::string::npos);
        EXPECT_EQ(manager->FindAsset(str(key.c_str())), t);
    }
    EXPECT_FALSE(manager->FindAsset(str(key.c_str())));
    EXPECT_TRUE(GetNullTexture()->IsKindOf(&TAsset::ClassId));
    EXPECT_TRUE(GetNullTexture()->IsNoRotate());
    EXPECT_FALSE(GetNullTexture()->IsKindOf(&TSurfaceTexture::ClassId));
}

TEST_F(SurfaceTextureTest, DeviceLossAndResetHoldTheLoaderOnceAndBringTexturesBack) {
    manager->ResetLoader();
    TLoader* loader = GetLoader();
    ASSERT_TRUE(loader);
    TRendererImpl& impl = TRenderer::Get()->Impl();
    Put("file.png", 2, 2, 0xFF336699, false);
    TTexturePtr file = TSurfaceTexture::Load(Name("file.png"), true);
    TTexturePtr kept = TSurfaceTexture::CreateBlank(2, 2, true, 4, false, true);
    ASSERT_TRUE(file && kept);

    // A reset without a loss leaves the loader alone.
    impl.OnDeviceEvent(1);
    EXPECT_FALSE(loader->HoldsDeviceLoss());

    impl.OnDeviceEvent(4);
    impl.OnDeviceEvent(4);
    EXPECT_TRUE(loader->HoldsDeviceLoss());
    EXPECT_TRUE(impl.IsLoaderPaused());
    manager->ReleaseResources();
    EXPECT_FALSE(file->GetDeviceTexture());
    EXPECT_FALSE(kept->GetDeviceTexture());
    EXPECT_FALSE(impl.GetNormalCubeMap());

    impl.OnDeviceEvent(1);  // the one hold is given back
    EXPECT_FALSE(loader->HoldsDeviceLoss());
    EXPECT_FALSE(impl.IsLoaderPaused());
    manager->RestoreResources();
    impl.OnDeviceEvent(0);
    file->LoadNow();
    EXPECT_TRUE(kept->GetDeviceTexture());
    EXPECT_TRUE(file->GetDeviceTexture());
    EXPECT_EQ(Pixel(file, 1, 1), 0xFF336699u);

    // The cube map: +X centre (253, 126, 126), its first texel (200, 200,
    // 200), -Z centre (126, 126, 0).
    std::shared_ptr<TGpuTexture> cube = impl.GetNormalCubeMap();
    ASSERT_TRUE(cube);
    EXPECT_TRUE(cube->IsCube());
    auto texel = [&](uint32_t face, int x, int y) {
        TGpuLockedRect lr;
        if (cube->LockRect(0, lr, kLockReadOnly, face) != kResultOk) return 0u;
        uint32_t v = static_cast<const uint32_t*>(lr.bits)[y * (lr.pitch / 4) + x];
        cube->UnlockRect(0, face);
        return v & 0xFFFFFF;
    };
    EXPECT_EQ(texel(0, 64, 64), 0xFD7E7Eu);
    EXPECT_EQ(texel(0, 0, 0), 0xC8C8C8u);
    EXPECT_EQ(texel(5, 64, 64), 0x7E7E00u);
    // +Y centre points up: green high.
    EXPECT_EQ((texel(2, 64, 64) >> 8) & 0xFF, 253u);
}

TEST_F(SurfaceTextureTest, DrawsInside2dAndCullsQuadsOutsideTheClip) {
    TSettings::Set("softwaretextureculling", "1");
    TTexturePtr t = TSurfaceTexture::CreateBlank(4, 4, true, 0, false, true);
    ASSERT_TRUE(t);
    TRenderer* renderer = TRenderer::Get();
    renderer->SetOption("initcache", "1");  // the draw cache follows the device
    device->SetRecording(true);
    auto drawsAt = [&](float x, float y) {
        device->ClearCalls();
        if (!renderer->BeginDraw()) return -1;
        renderer->Begin2d();
        renderer->SetClipRect(TRect(0, 0, 16, 16));
        t->Draw(TDrawSpec(TVec2(x, y), 1.0f, 1.0f, 0));
        renderer->End2d();
        renderer->EndDraw();
        return device->CountCalls("DrawPrimitiveUP") + device->CountCalls("DrawIndexedPrimitiveUP");
    };
    EXPECT_GT(drawsAt(8, 8), 0);
    EXPECT_EQ(drawsAt(40, 8), 0);   // wholly right of the clip
    EXPECT_EQ(drawsAt(8, -10), 0);  // wholly above
    EXPECT_GT(drawsAt(17, 8), 0);   // overlaps by a pixel
    // Read once: switched off later, it still culls.
    TSettings::Set("softwaretextureculling", "0");
    EXPECT_EQ(drawsAt(40, 8), 0);
    // Outside 2-D drawing nothing is drawn.
    device->ClearCalls();
    t->Draw(TDrawSpec(TVec2(8, 8), 1.0f, 1.0f, 0));
    EXPECT_EQ(device->CountCalls("DrawPrimitiveUP"), 0);
}

TEST_F(SurfaceTextureTest, TheTrackerCountsTheImageSizeNotThePaddedSurface) {
    TGpuCaps caps = device->GetDeviceCaps();
    caps.textureCaps = kTextureCapsPow2;
    device->SetDeviceCaps(caps);
    TTexturePtr t = TSurfaceTexture::CreateBlank(100, 60, true, 0, false, true);
    ASSERT_TRUE(t);
    int w = 0, h = 0;
    t->GetDataSize(w, h);
    EXPECT_EQ(w * h, 128 * 64);
    TSettings::Set("virtualvram", "4194304");
    TTextureTracker& tracker = TTextureTracker::Instance();
    tracker.BeginFrame();
    tracker.NoteTextureUse(t);
    EXPECT_EQ(tracker.GetThrash(), 100 * 60 * 4);
    tracker.Clear();
    TSettings::Set("virtualvram", "");
}

// Textures made blank with the keep-pixels option (an actor's grey copy)
// on the GL device: what a lock wrote comes back after the device is lost
// and reset the way the platform does it (loss: the renderer hears it and
// every asset drops its device objects; reset: the device, then the
// renderer and every asset), read back and drawn.
class SurfaceTextureGlTest : public GpuDeviceFixture {
protected:
    void SetUp() override {
        GpuDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        SetCurrentGpuDevice(device.get());
        SelectTextureFormats(device.get());
        manager = std::make_unique<TAssetManager>();
        renderer = TRenderer::Instance();
        renderer->SetOption("initcache", "1");
        renderer->SetOption("width", StrFormat("%u", kBackWidth));
        renderer->SetOption("height", StrFormat("%u", kBackHeight));
        renderer->Impl().SetScreenSize(int(kBackWidth), int(kBackHeight));
        RegisterSurfaceTextureKinds();
    }
    void TearDown() override {
        TRenderer::Destroy();
        manager.reset();
        SetCurrentGpuDevice(nullptr);
        GpuDeviceFixture::TearDown();
    }
    static uint32_t Pattern(int x, int y) { return 0xFF000000u | uint32_t(40 + 60 * x) << 16 | uint32_t(30 + 70 * y) << 8 | 0x5Au; }

    std::unique_ptr<TAssetManager> manager;
    TRenderer* renderer = nullptr;
};

TEST_F(SurfaceTextureGlTest, BlankTexturesThatKeepPixelsComeBackFromAResetWithThem) {
    constexpr int kWidth = 4, kHeight = 3;
    // Keeps pixels; keeps pixels and is dynamic (a pool a reset loses). The
    // second one's pattern is mirrored, and it is drawn beside the first.
    const int kinds[] = {4, 5};
    auto pattern = [](int kind, int x, int y) { return kind == 4 ? Pattern(x, y) : Pattern(kWidth - 1 - x, y); };
    TTexturePtr textures[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(testing::Message() << "kind " << kinds[i]);
        // Both textures are what every check below reads: without either,
        // none of them can run.
        textures[i] = TSurfaceTexture::CreateBlank(kWidth, kHeight, true, kinds[i], false, true);
        ASSERT_TRUE(textures[i]);
        uint32_t* pixels = nullptr;
        int pitch = 0;
        ASSERT_TRUE(textures[i]->Lock(pixels, pitch, kLockWriteOnly));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) pixels[y * pitch + x] = pattern(kinds[i], x, y);
        textures[i]->Unlock();
    }

    TRendererImpl& impl = renderer->Impl();
    impl.OnDeviceEvent(4);
    manager->ReleaseResources();
    for (const TTexturePtr& t : textures) EXPECT_FALSE(t->GetDeviceTexture());
    ASSERT_EQ(device->Reset(kBackWidth, kBackHeight), kResultOk);
    impl.OnDeviceEvent(1);
    manager->RestoreResources();
    impl.OnDeviceEvent(0);
    renderer->SetOption("initcache", "1");  // the draw cache follows the reset device

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(testing::Message() << "kind " << kinds[i]);
        EXPECT_TRUE(textures[i]->GetDeviceTexture());
        if (!textures[i]->GetDeviceTexture())
            continue;
        uint32_t* pixels = nullptr;
        int pitch = 0;
        const bool locked = textures[i]->Lock(pixels, pitch, kLockReadOnlyMode);
        EXPECT_TRUE(locked);
        if (!locked)
            continue;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                EXPECT_EQ(pixels[y * pitch + x], pattern(kinds[i], x, y)) << x << "," << y;
        textures[i]->Unlock();
    }

    // Drawn side by side from the top left corner of a black back buffer.
    ASSERT_TRUE(renderer->BeginDraw());
    impl.ClearTarget(0xFF000000u);
    ASSERT_TRUE(renderer->Begin2d());
    for (int i = 0; i < 2; ++i)
        textures[i]->Draw(TDrawSpec(TVec2(kWidth * i + kWidth / 2.0f, kHeight / 2.0f), 1.0f, 1.0f, 0));
    renderer->End2d();
    renderer->EndDraw();
    std::shared_ptr<TGpuSurface> back;
    ASSERT_EQ(device->GetBackBuffer(back), kResultOk);
    std::vector<uint32_t> drawn = Read(back);
    for (int i = 0; i < 2; ++i)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t got = drawn[size_t(y) * kBackWidth + size_t(kWidth * i + x)];
                const uint32_t want = pattern(kinds[i], x, y);
                EXPECT_TRUE(Near(got, want, 3))
                    << "kind " << kinds[i] << " at " << x << "," << y << std::hex << ": 0x" << got << " for 0x" << want;
            }
}

// A 2-D frame sets the device's 2-D transforms and states once and keeps
// them for the frames after it. A reset puts the device back to its
// defaults (identity transforms): the frames after a loss and reset the way
// the platform does it (as a switch to or from full screen does) draw their
// textured quads where they drew them before, on the back buffer and in the
// window.
TEST_F(SurfaceTextureGlTest, TwoDimensionalFramesAfterAResetDrawWhereTheyDrewBefore) {
    constexpr int kWidth = 4, kHeight = 3;
    TTexturePtr texture = TSurfaceTexture::CreateBlank(kWidth, kHeight, true, 4, false, true);
    ASSERT_TRUE(texture);
    uint32_t* pixels = nullptr;
    int pitch = 0;
    ASSERT_TRUE(texture->Lock(pixels, pitch, kLockWriteOnly));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) pixels[y * pitch + x] = Pattern(x, y);
    texture->Unlock();
    TRendererImpl& impl = renderer->Impl();
    std::shared_ptr<TGpuSurface> back;
    ASSERT_EQ(device->GetBackBuffer(back), kResultOk);
    // The pattern at the top left corner of a black back buffer.
    auto want = [&](size_t x, size_t y) {
        return x < size_t(kWidth) && y < size_t(kHeight) ? Pattern(int(x), int(y)) : 0xFF000000u;
    };
    // A frame of one textured quad, read back from the back buffer and from
    // the window it is copied into.
    auto frame = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(renderer->BeginDraw());
        impl.ClearTarget(0xFF000000u);
        ASSERT_TRUE(renderer->Begin2d());
        texture->Draw(TDrawSpec(TVec2(kWidth / 2.0f, kHeight / 2.0f), 1.0f, 1.0f, 0));
        renderer->End2d();
        renderer->EndDraw();
        const std::vector<uint32_t> drawn = Read(back);
        device->ResolveBackBuffer();
        std::vector<uint32_t> shown;
        int width = 0, height = 0;
        ASSERT_TRUE(display->ReadBackBuffer(shown, width, height));
        ASSERT_EQ(width, int(kBackWidth));
        ASSERT_EQ(height, int(kBackHeight));
        ASSERT_EQ(display->Present(), TPresentResult::Ok);
        for (size_t y = 0; y < kBackHeight; ++y)
            for (size_t x = 0; x < kBackWidth; ++x) {
                const size_t at = y * kBackWidth + x;
                EXPECT_TRUE(Near(drawn[at], want(x, y), 3))
                    << "back buffer at " << x << "," << y << std::hex << ": 0x" << drawn[at];
                EXPECT_TRUE(Near(shown[at] | 0xFF000000u, want(x, y), 3))
                    << "window at " << x << "," << y << std::hex << ": 0x" << shown[at];
            }
    };
    frame("before the reset");
    impl.OnDeviceEvent(4);
    manager->ReleaseResources();
    ASSERT_EQ(device->Reset(kBackWidth, kBackHeight), kResultOk);
    impl.OnDeviceEvent(1);
    manager->RestoreResources();
    impl.OnDeviceEvent(0);
    renderer->SetOption("initcache", "1");
    frame("the first frame after the reset");
    frame("the second frame after the reset");
}

}  // namespace
