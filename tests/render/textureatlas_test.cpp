// The texture atlas: page sizes and placements of the packing examples,
// pixels of turned images, frame aliases, the abort lines, images left out,
// page creation failing, restore after loss and the thrash of two proxies.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <tuple>

#include "core/asset/assetmanager.h"
#include "core/base/settings.h"
#include "core/file/path.h"
#include "core/render/renderer.h"
#include "core/render/surfacetexture.h"
#include "core/render/textureatlas.h"
#include "core/render/texturetracker.h"
#include "platform/dxerr.h"
#include "render/newhooks.h"
#include "render/sprites_fixture.h"
#include "support/logcapture.h"

namespace TR50 {
namespace {

using TR50Test::LogCapture;
using TR50Test::MemTexture;

// Flattens a rectangle into a tuple, whose ready-made ordering and equality let the packing test
// sort and compare lists of placements.
std::tuple<int, int, int, int> T(const TRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// Three frames of one image; frames 0 and 2 share their rectangle.
class TestAnimation : public TAnimatedTexture {
public:
    TestAnimation(str name, std::vector<TRect> frames) : m_name(std::move(name)), m_frames(std::move(frames)) {}
    // The size follows the current frame, so it changes with SetCurrentFrame. The index is not
    // checked here: it must lie between 0 and the frame count less one.
    int GetWidth() const override { return m_frames[size_t(m_current)].right - m_frames[size_t(m_current)].left; }
    int GetHeight() const override { return m_frames[size_t(m_current)].bottom - m_frames[size_t(m_current)].top; }
    str GetName() const override { return m_name; }
    bool DoLoad() override { return true; }
    int GetFrameCount() const override { return int(m_frames.size()); }
    void SetCurrentFrame(int index) override { m_current = index; }
    TRect GetFrameRect(int index) const override { return m_frames[size_t(index)]; }
    TTexturePtr GetCurrentFrameTexture() const override { return nullptr; }
    void EnsureLoaded() override {}
    // Looks up each frame's proxy by name and keeps the results for the tests. The options are cut
    // first, so "walk?alpha,keepsurface" asks for "walk[0]", "walk[1]" and so on. A frame without
    // a proxy leaves a null entry, which the tests look for.
    void AttachProxyFrames() override {
        attached.clear();
        for (int i = 0; i < GetFrameCount(); ++i)
            attached.push_back(TProxyTexture::FindTexture(StripAssetOptions(m_name) + StrFormat("[%d]", i)));
    }
    std::vector<TTexturePtr> attached;

private:
    str m_name;
    std::vector<TRect> m_frames;
    int m_current = 0;
};

class TextureAtlasTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<TAssetManager>();
        // The engine installs its own texture kinds once, with the first
        // renderer; do that first so the pages below are the test's.
        RegisterSurfaceTextureKinds();
        TTextureFactory factory;
        // Stands in for page creation on a device: pages are memory textures whose pixels can be
        // read directly. The list shares ownership with the atlas, so a test can still inspect a
        // page through it.
        factory.createBlank = [this](int w, int h, bool, int) -> TTexturePtr {
            auto page = std::make_shared<MemTexture>(w, h, "page");
            madePages.push_back(page);
            return page;
        };
        TTexture::SetFactory(factory);
    }
    void TearDown() override {
        for (const char* name : described) RegisterMemoryFile(name, nullptr, 0);
        // The stop query and the factory are static, and their lambdas refer to a test's locals or
        // to this fixture. Both are cleared here so that nothing calls them once those are gone.
        TTextureAtlasData::SetStopQuery(nullptr);
        TTexture::SetFactory({});
        TRenderer::Destroy();  // brought up by the pages' drawing
        manager.reset();
    }
    // A plain image whose every pixel tells its own position.
    static std::shared_ptr<MemTexture> Image(const char* name, int w, int h, bool noRotate = false) {
        // Pixel (3, 2) holds 0xFF000203: x in the low byte, y in the next. Positions are distinct
        // while x stays below 256; beyond that x runs into the bits of y, so tests that compare
        // pixels use smaller images.
        auto t = std::make_shared<MemTexture>(w, h, name);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) t->At(x, y) = 0xFF000000u | uint32_t(y) << 8 | uint32_t(x);
        t->noRotate = noRotate;
        return t;
    }

    // Animated textures are found by name only when a description file
    // exists; this one is an empty memory file.
    void Describe(const char* file) {
        static const char kEmpty[] = "";
        RegisterMemoryFile(file, kEmpty, 0);
        // Only the pointer is kept, and TearDown uses it again, so callers must pass a string that
        // outlives the test body, such as a literal.
        described.push_back(file);
    }

    std::unique_ptr<TAssetManager> manager;
    std::vector<std::shared_ptr<MemTexture>> madePages;
    std::vector<const char*> described;
};

TEST_F(TextureAtlasTest, PackingExamplesGiveTheirPagesAndPlacements) {
    // One image and where it should land. The placed rectangle is in page pixels with right and
    // bottom exclusive, and it has the turned shape when rotated is true: a 64 by 32 image takes
    // 32 by 64.
    struct Image_ {
        const char* name;
        int w, h;
        bool noRotate;
        TRect placed;
        bool rotated;
    };
    // Neighbours keep one free pixel between them: the two turned images take columns 0 to 32 and
    // 33 to 65, and the squares start at 0 and 31. An image marked as not to be turned keeps its
    // shape even beside one that turns.
    const struct {
        const char* name;
        std::vector<Image_> images;
        int pageW, pageH;
    } cases[] = {
        {"one wide image", {{"a", 100, 50, false, {0, 0, 100, 50}, false}}, 128, 52},
        {"two that turn",
         {{"a", 64, 32, false, {33, 0, 65, 64}, true}, {"b", 64, 32, false, {0, 0, 32, 64}, true}},
         68,
         64},
        {"four squares",
         {{"a", 30, 30, false, {31, 31, 61, 61}, false},
          {"b", 30, 30, false, {31, 0, 61, 30}, false},
          {"c", 30, 30, false, {0, 31, 30, 61}, false},
          {"d", 30, 30, false, {0, 0, 30, 30}, false}},
         64,
         63},
        {"no-rotate beside an ordinary one",
         {{"tall", 10, 100, true, {11, 0, 21, 100}, false}, {"wide", 100, 10, false, {0, 0, 10, 100}, true}},
         128,
         100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a fresh atlas and an empty page list, so pages of the case before
        // do not mix in.
        madePages.clear();
        auto atlas = CreateTextureAtlas("");
        for (const auto& i : c.images) atlas->Data().plainSources.push_back(Image(i.name, i.w, i.h, i.noRotate));
        const bool processed = atlas->Data().Process();
        EXPECT_TRUE(processed) << c.name;
        // A failed case is skipped with continue instead of ending the test, so the remaining
        // cases still report.
        if (!processed)
            continue;
        EXPECT_EQ(atlas->Data().pages.size(), 1u) << c.name;
        if (atlas->Data().pages.size() != 1u)
            continue;
        EXPECT_EQ(atlas->Data().pages[0]->GetWidth(), c.pageW) << c.name;
        EXPECT_EQ(atlas->Data().pages[0]->GetHeight(), c.pageH) << c.name;
        std::vector<std::tuple<int, int, int, int>> want, got;
        for (const auto& i : c.images) {
            SCOPED_TRACE(i.name);
            auto proxy = std::static_pointer_cast<TProxyTexture>(TProxyTexture::FindTexture(i.name));
            EXPECT_NE(proxy, nullptr) << c.name << " " << i.name;
            if (!proxy)
                continue;
            // Checked by name although equal images may swap places: images of equal size in one
            // case share the same expected turn, so a swap does not upset it.
            EXPECT_EQ(proxy->IsRotated(), i.rotated) << c.name << " " << i.name;
            // The proxy reports the upright size of its image even when its rectangle on the page
            // is turned.
            EXPECT_EQ(proxy->GetWidth(), i.w);
            EXPECT_EQ(proxy->GetHeight(), i.h);
            want.push_back(T(i.placed));
            got.push_back(T(proxy->GetRect()));
        }
        // Images of equal size may swap places.
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << c.name;
        // Records wait in pending until they are placed, so a finished build must leave none
        // behind.
        EXPECT_TRUE(atlas->Data().pending.empty());
    }
}

TEST_F(TextureAtlasTest, PagePixelsHoldImagesStraightAndTurned) {
    auto atlas = CreateTextureAtlas("");
    auto a = Image("a", 64, 32), b = Image("b", 64, 32);
    // Two images of 64 by 32 are used because the packing example of that size turns both, which
    // is the case this test needs.
    atlas->Data().plainSources = {a, b};
    ASSERT_TRUE(atlas->Data().Process());
    auto page = madePages.at(0);
    for (const char* name : {"a", "b"}) {
        SCOPED_TRACE(name);
        auto proxy = std::static_pointer_cast<TProxyTexture>(TProxyTexture::FindTexture(name));
        EXPECT_TRUE(proxy->IsRotated());
        if (!proxy->IsRotated())
            continue;
        TRect r = proxy->GetRect();
        // Turned a quarter turn counter-clockwise: source (x, y) at page
        // (left + y, top + 63 - x). The first pixel that differs is
        // reported; the rest would add nothing.
        bool same = true;
        for (int y = 0; y < 32 && same; ++y)
            for (int x = 0; x < 64 && same; ++x) {
                // With a width of 64, source (0, 0) lands on the bottom row of the rectangle and
                // (63, 0) on its top row. Image a serves as the reference for b too, since both
                // are the same size and carry the same pattern.
                EXPECT_EQ(page->At(r.left + y, r.top + 63 - x), a->At(x, y)) << name << " " << x << "," << y;
                same = page->At(r.left + y, r.top + 63 - x) == a->At(x, y);
            }
    }
    // The kept copy matches the page.
    EXPECT_EQ(atlas->Data().pageCopies.at(0), page->pixels);
}

TEST_F(TextureAtlasTest, AnimationFramesShareIdenticalPlacements) {
    auto image = Image("sheet", 16, 8);
    // Frames 0 and 2 share one rectangle, to be placed once and given two proxies. Frame 3 starts
    // at 12 and ends at 20 on a sheet 16 wide, so 4 of its columns lie outside.
    auto anim = std::make_shared<TestAnimation>(
        "walk?alpha,keepsurface,proxyload,slow",
        std::vector<TRect>{TRect(0, 0, 8, 8), TRect(8, 0, 16, 8), TRect(0, 0, 8, 8), TRect(12, 0, 20, 8)});
    anim->SetImage(image);
    anim->SetKeepSurface(true);
    // Marked as loaded before it is added, so the animation counts as one unit of work; one still
    // to be loaded counts as two, as the next test shows.
    anim->SetLoadState(TAsset::kLoaded);
    // Registered under its full name with options, while AddSource is given just "walk": the
    // search has to bridge the two.
    manager->RegisterAsset(anim->GetName(), anim, false);
    Describe("walk.xml");
    LogCapture log;

    auto atlas = CreateTextureAtlas("frames");
    EXPECT_EQ(manager->FindAsset("frames"), atlas);
    atlas->AddSource("walk");
    // A name that matches nothing adds no source and no unit, so both counts below stay at 1.
    atlas->AddSource("nothing-by-this-name");
    EXPECT_EQ(atlas->Data().animatedSources.size(), 1u);
    EXPECT_EQ(atlas->Data().totalUnits, 1);
    EXPECT_EQ(atlas->GetProgress(), 0.0f);
    // With true the build has finished by the time Start returns, so the state and the progress
    // can be checked at once.
    atlas->Start(true);
    EXPECT_EQ(atlas->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(atlas->GetProgress(), 1.0f);

    ASSERT_EQ(anim->attached.size(), 4u);
    for (const auto& t : anim->attached) EXPECT_NE(t, nullptr);
    auto p0 = std::static_pointer_cast<TProxyTexture>(anim->attached[0]);
    auto p2 = std::static_pointer_cast<TProxyTexture>(anim->attached[2]);
    EXPECT_EQ(p0->GetName(), "walk[0]");
    EXPECT_EQ(p2->GetName(), "walk[2]");
    EXPECT_EQ(p0->GetRect(), p2->GetRect());
    EXPECT_NE(p0->GetRect(), std::static_pointer_cast<TProxyTexture>(anim->attached[1])->GetRect());
    // Four frames give four proxies, though two of them show the same place on the page. The alias
    // list is working data for the shared rectangle and is empty once the proxies exist.
    EXPECT_EQ(atlas->Data().proxies.size(), 4u);
    EXPECT_TRUE(atlas->Data().aliases.empty());
    // Frame 3 reaches beyond the sheet: clamped and logged.
    EXPECT_TRUE(log.Contains("Bad TTextureInfo [walk[3]] sourceRect[12,0][20,8] sourceTexture 16,8"));
    EXPECT_EQ(atlas->Data().keptAnimated.size(), 1u);
    // The sheet stays with the animation because SetKeepSurface(true) was called; the next test
    // shows the other outcome.
    EXPECT_EQ(anim->GetImage(), image);  // keepsurface
}

TEST_F(TextureAtlasTest, SourcesByNameAndSheetsHandedOn) {
    // A plain image registered under its name with the atlas's options; the
    // proxy goes under the name without "slow" and "proxyload".
    auto icon = Image("icon?proxyload,slow", 12, 12);
    manager->RegisterAsset(icon->GetName(), icon, false);
    auto sheet = Image("sheet", 8, 8);
    auto blink = std::make_shared<TestAnimation>("blink", std::vector<TRect>{TRect(0, 0, 8, 4), TRect(0, 4, 8, 8)});
    blink->SetImage(sheet);
    // Not loaded on purpose: the build itself has to load the animation, which IsLoaded confirms
    // afterwards.
    blink->SetLoadState(TAsset::kNotLoaded);
    manager->RegisterAsset("blink?alpha,keepsurface,proxyload,slow", blink, false);
    Describe("blink.xml");

    auto atlas = CreateTextureAtlas("");
    atlas->AddSource("icon");
    atlas->AddSource("blink");
    EXPECT_EQ(atlas->Data().plainSources.size(), 1u);
    // One unit for the plain icon and two for the animation.
    EXPECT_EQ(atlas->Data().totalUnits, 3);  // the animation is not loaded yet
    atlas->Start(true);
    EXPECT_EQ(atlas->GetLoadState(), TAsset::kLoaded);
    EXPECT_TRUE(blink->IsLoaded());
    EXPECT_NE(TProxyTexture::FindTexture("icon"), nullptr);
    EXPECT_NE(TProxyTexture::FindTexture("blink[1]"), nullptr);
    // Without "keepsurface" the sheet is handed on and the animation drops it.
    EXPECT_EQ(blink->GetImage(), nullptr);
    EXPECT_EQ(atlas->GetProgress(), 1.0f);
}

TEST_F(TextureAtlasTest, StopRequestsAbortWithTheirLines) {
    auto a = Image("a", 8, 8);
    auto anim = std::make_shared<TestAnimation>("run", std::vector<TRect>{TRect(0, 0, 4, 4)});
    anim->SetImage(Image("sheet", 4, 4));
    // The animation is shared by the four cases, so it has to keep its sheet for the case after
    // it.
    anim->SetKeepSurface(true);
    anim->SetLoadState(TAsset::kLoaded);
    // The number says on which call of the stop query the build is told to stop, and so which
    // stage it has reached. Call 1 falls in the first loop of BuildTextures, call 2 in the second
    // loop, call 4 between two images of a page and call 6 after the page. A change in how often
    // the build asks shifts these numbers.
    const struct {
        int stopAtCall;
        std::vector<const char*> lines;
    } cases[] = {
        {1, {"TTextureAtlasData::BuildTextures: Aborting the build!", "TTextureAtlasData::Process: Error! Aborting the build!"}},
        {2, {"TTextureAtlasData::BuildTextures: Aborting the build (second loop)!",
             "TTextureAtlasData::Process: Error! Aborting the build!"}},
        {4, {}},  // between two images of a page: no line
        {6, {"TTextureAtlasData::Process: Error! Aborting the build!"}},  // after the page
    };
    for (const auto& c : cases) {
        LogCapture log;
        int calls = 0;
        // Once the count is reached the answer stays true, so a build that asks again while
        // backing out is still told to stop.
        TTextureAtlasData::SetStopQuery([&] { return ++calls >= c.stopAtCall; });
        auto atlas = CreateTextureAtlas("");
        atlas->Data().plainSources.push_back(a);
        atlas->Data().animatedSources.push_back(anim);
        // The sources are put straight into the lists without AddSource, so the units it would
        // have counted are set by hand: one plain image and one loaded animation.
        atlas->Data().totalUnits = 2;
        atlas->Start(true);
        EXPECT_EQ(atlas->GetLoadState(), TAsset::kFailed) << c.stopAtCall;
        for (const char* line : c.lines) EXPECT_TRUE(log.Contains(line)) << c.stopAtCall << ": " << line;
        // Counting each "Aborting" in the log catches surplus lines, which the search for the
        // expected ones would not. The case with no lines rests on this count and the failed
        // state.
        std::string text = log.Text();
        size_t lines = 0;
        for (size_t at = text.find("Aborting"); at != std::string::npos; at = text.find("Aborting", at + 1)) ++lines;
        EXPECT_EQ(lines, c.lines.size()) << c.stopAtCall;
    }
}

TEST_F(TextureAtlasTest, ImagesNoPageCanHoldAreLeftOut) {
    LogCapture log;
    auto atlas = CreateTextureAtlas("");
    // Both long sides, 3000 and 2100, exceed the 2048 that TTexture::GetMaxTextureSize gives, so a
    // turn would not help either image. The small third one shows that the build goes on.
    atlas->Data().plainSources = {Image("huge", 3000, 10), Image("narrow", 10, 2100, true), Image("ok", 20, 10)};
    // Leaving an image out is not a failure: Process still returns true, and the log and the
    // missing proxy tell of it.
    ASSERT_TRUE(atlas->Data().Process());
    EXPECT_TRUE(log.Contains("[huge] (3000 x 10) fits no atlas page and is left out"));
    EXPECT_TRUE(log.Contains("[narrow] (10 x 2100) fits no atlas page"));
    EXPECT_EQ(atlas->Data().pages.size(), 1u);
    EXPECT_NE(TProxyTexture::FindTexture("ok"), nullptr);
    EXPECT_EQ(TProxyTexture::FindTexture("huge"), nullptr);
}

TEST_F(TextureAtlasTest, RestoreWritesThePageCopiesBack) {
    auto atlas = CreateTextureAtlas("");
    atlas->Data().plainSources = {Image("a", 20, 10)};
    ASSERT_TRUE(atlas->Data().Process());
    auto page = madePages.at(0);
    // Copied before the page is cleared, to compare with what comes back. The restored pixels have
    // to come from the atlas's own copy, since the page no longer holds them.
    std::vector<uint32_t> before = page->pixels;
    page->Clear();  // the device lost the pixels
    atlas->ReleaseResources();
    atlas->RestoreResources();
    // The atlas passes the restore on to its page exactly once.
    EXPECT_EQ(page->restores, 1);
    EXPECT_EQ(page->pixels, before);
}

TEST_F(TextureAtlasTest, TwoProxiesOfOnePageCountAsOneTextureOfThrash) {
    auto atlas = CreateTextureAtlas("");
    atlas->Data().plainSources = {Image("a", 20, 10), Image("b", 10, 10)};
    ASSERT_TRUE(atlas->Data().Process());
    auto page = madePages.at(0);
    // 67108864 bytes is more than the 16777216 of a 2048 by 2048 page, so the page stays resident
    // between the two uses.
    TSettings::Set("virtualvram", "67108864");
    TTextureTracker& tracker = TTextureTracker::Instance();
    tracker.BeginFrame();
    tracker.NoteTextureUse(TProxyTexture::FindTexture("a"));
    tracker.NoteTextureUse(TProxyTexture::FindTexture("b"));
    // Proxy a brings in the page at its full size, not the size of the image; proxy b finds the
    // same page already there.
    EXPECT_EQ(tracker.GetThrash(), page->GetWidth() * page->GetHeight() * 4);
    tracker.Clear();
    TSettings::Set("virtualvram", "0");
}

// An allocation that fails anywhere in a build - the first, the second, and
// so on to the last the build makes - throws out of it; the build after it
// then places every image once, with its pixels, straight or turned. No
// record is lost or leaked (the AddressSanitizer build checks the leaks),
// none stays half placed, and every page has its copy.
TEST_F(TextureAtlasTest, EachAllocationOfABuildFailingInTurnLeavesARebuildWhole) {
    // What one proxy must show: the source texture and the rectangle of it that the proxy stands
    // for. Plain images use their whole area, animation frames a part of the sheet.
    struct Expected {
        const char* name;
        std::shared_ptr<MemTexture> source;
        TRect from;
    };
    // Pairs that turn, one that may not, and an animation whose first and
    // third frames share their rectangle.
    std::vector<Expected> images;
    // The first entry names the tuple type, and the braced entries after it convert to that type.
    for (auto [name, w, h, noRotate] : {std::tuple{"a", 64, 32, false}, {"b", 64, 32, false}, {"c", 40, 12, false},
                                        {"d", 12, 40, true}, {"e", 30, 30, false}}) {
        auto image = Image(name, w, h, noRotate);
        images.push_back({name, image, TRect(0, 0, w, h)});
    }
    auto sheet = Image("sheet", 24, 10);
    const std::vector<TRect> frames = {TRect(0, 0, 8, 10), TRect(8, 0, 24, 6), TRect(0, 0, 8, 10)};
    // The three frames follow the five plain images. The loop below depends on this order when it
    // takes the first five entries as plain sources.
    for (int i = 0; i < 3; ++i)
        images.push_back({i == 0 ? "walk[0]" : i == 1 ? "walk[1]" : "walk[2]", sheet, frames[size_t(i)]});

    // Checks a finished build as a whole: nothing left waiting, one copy per page, one proxy per
    // image and the right pixels under each. The ASSERT inside leaves just this lambda, not the
    // test.
    auto check = [&](TTextureAtlasData& data) {
        EXPECT_TRUE(data.pending.empty());
        EXPECT_TRUE(data.aliases.empty());
        ASSERT_EQ(data.pageCopies.size(), data.pages.size());
        for (size_t i = 0; i < data.pages.size(); ++i) {
            auto page = std::static_pointer_cast<MemTexture>(data.pages[i]);
            EXPECT_EQ(data.pageCopies[i], page->pixels) << "page " << i;
        }
        // Five images and three frames make eight proxies. The search by name below adds that none
        // is missing or doubled, as could happen if a rebuild repeated work the failed build had
        // already done.
        EXPECT_EQ(data.proxies.size(), images.size());
        for (const Expected& e : images) {
            SCOPED_TRACE(e.name);
            std::vector<TProxyTexturePtr> found;
            for (const auto& proxy : data.proxies)
                if (proxy->GetName() == e.name) found.push_back(proxy);
            EXPECT_EQ(found.size(), 1u);
            if (found.size() != 1u)
                continue;
            const TRect r = found[0]->GetRect();
            const bool turned = found[0]->IsRotated();
            const int w = e.from.right - e.from.left, h = e.from.bottom - e.from.top;
            EXPECT_EQ(r.right - r.left, turned ? h : w);
            EXPECT_EQ(r.bottom - r.top, turned ? w : h);
            auto page = std::static_pointer_cast<MemTexture>(found[0]->GetProxySource());
            EXPECT_NE(page, nullptr);
            if (!page)
                continue;
            // Tested before any pixel is read, because a rectangle reaching over the edge would
            // make the loop below read outside the page.
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= page->width && r.bottom <= page->height);
            if (!(r.left >= 0 && r.top >= 0 && r.right <= page->width && r.bottom <= page->height))
                continue;
            int wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // A turned image stands on its side: source (x, y) is at (left + y, top + w -
                    // 1 - x). For w = 64, source x = 0 is on row top + 63. Mismatches are added up
                    // so that a bad image gives one message, not one for each pixel.
                    const uint32_t shown = turned ? page->At(r.left + y, r.top + w - 1 - x) : page->At(r.left + x, r.top + y);
                    wrong += shown != e.source->At(e.from.left + x, e.from.top + y);
                }
            EXPECT_EQ(wrong, 0);
        }
    };

    long failedAt = 0;
    // No upper bound is needed: n grows until a build finishes before reaching its nth allocation,
    // and the break below ends the loop.
    for (long n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        // Each round takes a new animation and a new atlas, so the nth allocation is counted from
        // the same starting state. The image textures are shared, as the build reads from them.
        auto anim = std::make_shared<TestAnimation>("walk", frames);
        anim->SetImage(sheet);
        anim->SetKeepSurface(true);
        anim->SetLoadState(TAsset::kLoaded);
        auto atlas = CreateTextureAtlas("");
        TTextureAtlasData& data = atlas->Data();
        for (size_t i = 0; i < 5; ++i) data.plainSources.push_back(images[i].source);
        data.animatedSources.push_back(anim);
        bool threw = false;
        // Armed just before Process, so the setup above does not use up the count.
        TR50Test::FailNthNew(n);
        try {
            data.Process();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // The flag is read first, then failing is switched off, before the checks and the second
        // build allocate anything themselves.
        const bool failed = TR50Test::NewFailed();
        TR50Test::FailNthNew(0);
        if (!failed) {
            // The build needs fewer allocations: every one has failed once.
            EXPECT_TRUE(data.pending.empty());
            break;
        }
        // A failed allocation need not come out as an exception, since code on the way may catch
        // it; only those that did throw are recorded here.
        if (threw) failedAt = n;
        // Runs again on the same data, with whatever the broken build left in it, and must still
        // complete.
        EXPECT_TRUE(data.Process());
        check(data);
        // The frames were handed on, each to its proxy.
        EXPECT_EQ(anim->attached.size(), 3u);
        for (const auto& frame : anim->attached) EXPECT_NE(frame, nullptr);
        // Stops at the first bad round; later ones would mostly repeat the same messages.
        if (HasFailure()) break;
    }
    // The build allocates: some of its allocations did fail.
    EXPECT_GT(failedAt, 10);
}

TEST(TextureAtlasCopy, TurnedCopiesAreCutToTheirTexturesWithALine) {
    MemTexture source(4, 2, "src");
    // The source rows read 1 2 3 4 and 5 6 7 8, so each value in the result tells where it came
    // from.
    for (int i = 0; i < 8; ++i) source.pixels[size_t(i)] = uint32_t(i + 1);
    // The source lives on the stack, so the shared pointer gets a deleter that does nothing.
    auto src = std::shared_ptr<MemTexture>(&source, [](MemTexture*) {});
    auto page = std::make_shared<MemTexture>(3, 3, "page");
    LogCapture log;
    // Source rectangle beyond the source (right 6 > 4) and destination rows
    // beyond the page (top 0 + 4 > 3).
    TTextureAtlasData::CopyPixelsRotated(TRect(0, 0, 2, 4), page, TRect(0, 0, 6, 2), src);
    EXPECT_TRUE(log.Contains("TTextureAtlasData::CopyPixelsRotated given bad source rect. [src]"));
    EXPECT_TRUE(log.Contains("TTextureAtlasData::CopyPixelsRotated given bad dest rect. [src]"));
    // b = 3 columns: source (k, i) at page (i, 2 - k).
    const std::vector<uint32_t> want = {3, 7, 0, 2, 6, 0, 1, 5, 0};
    EXPECT_EQ(page->pixels, want);
}

// Packing a few hundred images page after page gives exactly the pages and
// placements the packer gave when these sums were taken: sizes mixed, with
// images that may not turn, runs of equal sizes and slivers. Any change to
// the split tree's search that moves one image changes the sum.
TEST(TextureAtlasPacking, PlacementsOfFixedSetsStayAsTheyWere) {
    // One generated set of images with its expected outcome. Zero in noRotateEvery or slivers
    // switches that feature off; otherwise it applies to each image whose index divides evenly,
    // index 0 included.
    struct Set {
        const char* name;
        int count, minSide, maxSide, noRotateEvery, slivers;
        uint64_t sum;
        int pages;
    };
    const Set sets[] = {
        {"mixed 8 to 256", 400, 8, 256, 0, 0, 0xcda5f3522043af8eull, 2},
        {"mixed, every fifth may not turn", 300, 4, 200, 5, 0, 0x3f31c14ac88de652ull, 1},
        {"small with slivers", 500, 1, 40, 7, 3, 0x10e7214915982873ull, 1},
        {"large, pages grow", 120, 100, 900, 4, 0, 0x8dfc25d771e9b59dull, 8},
    };
    for (const Set& set : sets) {
        SCOPED_TRACE(set.name);
        // A fixed seed and plain unsigned arithmetic, which wraps by definition, give the same
        // sizes on each run and platform. The sums hold for this exact sequence.
        uint32_t seed = 4242;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            // The low bits of such a generator repeat after short periods, so they are dropped.
            return seed >> 8;
        };
        const int span = set.maxSide - set.minSide + 1;
        // Sized once and never grown, because records holds pointers into it and the index mixed
        // into the sum is worked out from those pointers.
        std::vector<TImageInfo> infos(size_t(set.count));
        std::vector<TImageInfo*> records;
        for (int i = 0; i < set.count; ++i) {
            // The width is drawn before the height, for slivers too, so the calls to next stay in
            // step. Swapping or skipping a draw would change each size after it.
            int w = set.minSide + int(next() % uint32_t(span)), h = set.minSide + int(next() % uint32_t(span));
            // Slivers: one side of a pixel or two, the other long.
            if (set.slivers && i % set.slivers == 0) (i % 2 ? w : h) = 1 + i % 2;
            infos[size_t(i)].rect = TRect(0, 0, w, h);
            infos[size_t(i)].noRotate = set.noRotateEvery && i % set.noRotateEvery == 0;
            records.push_back(&infos[size_t(i)]);
        }
        uint64_t sum = 1469598103934665603ull;
        // Feeds a value in as eight bytes, lowest first, taken by shifting so that the host's byte
        // order plays no part. Each step depends on the one before, so the order of placements
        // counts as well as their values.
        auto mix = [&sum](int64_t v) {
            for (int b = 0; b < 8; ++b) {
                sum ^= uint64_t(v >> (8 * b)) & 0xFF;
                sum *= 1099511628211ull;
            }
        };
        int pages = 0;
        while (!records.empty()) {
            int w = 0, h = 0;
            // Plans one page: w and h receive its size, and the images that fit are moved to the
            // front of records, their number being returned.
            int placed = TTextureAtlasData::PlanPage(records, w, h, nullptr);
            EXPECT_GT(placed, 0) << set.name;
            // Without this exit a call that places nothing would leave records as it was, and the
            // loop would not end.
            if (placed <= 0)
                break;
            ++pages;
            mix(w);
            mix(h);
            for (int i = 0; i < placed; ++i) {
                const TImageInfo* r = records[size_t(i)];
                // The record's index in infos, not its place in records, which PlanPage reorders.
                // It ties the placement to one particular image.
                mix(r - infos.data());
                mix(r->rect.left);
                mix(r->rect.top);
                mix(r->rect.right);
                mix(r->rect.bottom);
                mix(r->rotated);
            }
            // Takes off the images just placed; the rest go on to the next page.
            records.erase(records.begin(), records.begin() + placed);
        }
        EXPECT_EQ(pages, set.pages) << set.name;
        // The sum found is printed in hex, the form the table uses, so that it can be compared
        // with the entry directly.
        EXPECT_EQ(sum, set.sum) << set.name << ": 0x" << std::hex << sum;
    }
}

// Page textures made on the GL device: creation faults, and a turned image
// drawn upright through its proxy.
class TextureAtlasGlTest : public TR50Test::RendererFrontFixture {
protected:
    void SetUp() override {
        RendererFrontFixture::SetUp();
        manager = std::make_unique<TAssetManager>();
    }
    // Taken down in the reverse order of SetUp, so the manager lets go of its assets while the
    // renderer still exists.
    void TearDown() override {
        manager.reset();
        RendererFrontFixture::TearDown();
    }
    std::unique_ptr<TAssetManager> manager;
};

TEST_F(TextureAtlasGlTest, PageCreationIsRetriedThenFails) {
    auto a = std::make_shared<MemTexture>(20, 10, "a", 0xFF102030u);
    {
        // The fault strikes three times and then ends, so the build succeeds only because page
        // creation is tried again.
        device->InjectFault("CreateTexture", kD3dErrOutOfVideoMemory, 3);
        auto atlas = CreateTextureAtlas("");
        atlas->Data().plainSources.push_back(a);
        EXPECT_TRUE(atlas->Data().Process());
        EXPECT_EQ(atlas->Data().pages.size(), 1u);
    }
    LogCapture log;
    // A count of -1 keeps the fault in place until ClearFaults, so the retries run out and Process
    // returns false with no page kept.
    device->InjectFault("CreateTexture", kD3dErrOutOfVideoMemory, -1);
    auto atlas = CreateTextureAtlas("");
    atlas->Data().plainSources.push_back(a);
    EXPECT_FALSE(atlas->Data().Process());
    device->ClearFaults();
    EXPECT_TRUE(atlas->Data().pages.empty());
    EXPECT_TRUE(log.Contains("could not make a 32 x 32 page texture"));
}

TEST_F(TextureAtlasGlTest, TurnedImageDrawsUprightThroughItsProxy) {
    std::vector<std::shared_ptr<MemTexture>> images;
    for (const char* name : {"a", "b"}) {
        auto t = std::make_shared<MemTexture>(64, 32, name);
        // Red runs to 63 x 4 = 252 and green to 31 x 8 = 248, so neither spills into another
        // channel and each position has its own colour. Blue tells the two images apart, which
        // shows up a proxy pointing at the wrong one.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) t->At(x, y) = 0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y * 8) << 8 | (name[0] == 'a' ? 0x40u : 0x80u);
        images.push_back(t);
    }
    auto atlas = CreateTextureAtlas("");
    atlas->Data().plainSources = {images[0], images[1]};
    ASSERT_TRUE(atlas->Data().Process());
    // The target has the upright size of the image, so a correct draw fills it pixel for pixel.
    auto target = MakeTexture(64, 32, true, 0);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(images[size_t(i)]->name.c_str());
        auto proxy = std::static_pointer_cast<TProxyTexture>(TProxyTexture::FindTexture(images[size_t(i)]->name));
        EXPECT_TRUE(proxy->IsRotated());
        if (!proxy->IsRotated())
            continue;
        const bool begun = renderer->BeginRenderTarget(target);
        EXPECT_TRUE(begun);
        if (!begun)
            continue;
        EXPECT_TRUE(renderer->Begin2d());
        TDrawSpec spec;
        // With this flag the image's top left corner goes to the origin instead of its centre,
        // which lines it up with the target.
        spec.flags = kDrawUseOffset;
        spec.blendMode = 0;
        proxy->Draw(spec);
        // The 2-D block is closed before the target is given back, and both before the lock, so
        // the draw is complete when the pixels are read.
        renderer->End2d();
        renderer->EndRenderTarget();
        uint32_t* pixels = nullptr;
        int pitch = 0;
        const bool locked = target->Lock(pixels, pitch, kLockReadOnlyMode);
        EXPECT_TRUE(locked);
        if (!locked)
            continue;
        int wrong = 0;
        // The pitch counts pixels, not bytes, as it is added to a uint32_t pointer, and it may be
        // larger than the width of 64.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) wrong += pixels[y * pitch + x] != images[size_t(i)]->At(x, y);
        target->Unlock();
        EXPECT_EQ(wrong, 0) << images[size_t(i)]->name.c_str();
    }
}

}  // namespace
}  // namespace TR50
