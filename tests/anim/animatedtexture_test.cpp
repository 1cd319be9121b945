// Animated textures over a null device with an asset manager and files in
// a scratch "user:" folder: lookup by name with its options, loading of the
// image and frame proxies, frame and timeline queries, drawing of the
// current frame, and an atlas built from an animated source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/anim/animatedtextureimpl.h"
#include "core/anim/particlerenderer.h"
#include "core/asset/assetmanager.h"
#include "core/base/settings.h"
#include "core/file/path.h"
#include "core/render/proxytexture.h"
#include "core/render/surfacetexture.h"
#include "core/render/textureatlas.h"
#include "support/anmwriter.h"
#include "support/nullrenderer.h"
#include "support/pngfixture.h"
#include "support/strprint.h"
#include "support/tempfolder.h"

namespace TR50 {
namespace {

// Two frames of a 16 x 8 image: the left half with registration (2, 3),
// the right half moved by (10, 20) at half alpha.
const char* const kWalk = R"X(<anim name="walk"><img name="walk.png" regx="1" regy="2"/><framelist>
  <frame name="left" x="0" y="0" w="8" h="8" regx="2" regy="3"/>
  <frame name="right" x="8" y="0" w="8" h="6" alpha="0.5" xform="1 0 0 1 10 20"/>
</framelist>
<timeline name="b"><keyframe frame="1"/></timeline><timeline name="a"><keyframe frame="2"/></timeline></anim>)X";

// Records the specs it is drawn with.
class SpecRecorder : public TTexture {
public:
    // Keeps a copy of the spec in call order, so a test can read the flags, offset, alpha and
    // matrix after the draw has returned. The other overrides give fixed answers or do nothing.
    void Draw(const TDrawSpec& spec) override { specs.push_back(spec); }
    void CopyPixels(int, int, const TRect*, const TTexturePtr&) override {}
    bool Lock(uint32_t*&, int&, int) override { return false; }
    void Unlock() override {}
    int GetWidth() const override { return 8; }
    int GetHeight() const override { return 8; }
    str GetName() const override { return "recorder"; }
    bool IsSlow() const override { return false; }
    bool IsRenderTarget() const override { return false; }
    bool HasAlpha() const override { return true; }
    void Clear() override {}
    bool Save(const str&, float) override { return false; }
    bool GetSourceRect(float[4], bool&) const override { return false; }
    std::vector<TDrawSpec> specs;
};

// Gives each test its own scratch "user:" folder, null renderer and asset manager. The manager
// pointer is borrowed from the renderer, so it must not be used once TearDown has reset that.
class AnimatedTextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Prefixed names are cached in the file index. Without clearing it, a name could still
        // resolve into the scratch folder of an earlier test.
        ClearFileIndex();
        SetFileSystemFolders(str(folder.Path().c_str()), str(), str());
        renderer = std::make_unique<TR50Test::NullRenderer>();
        manager = renderer->manager.get();
        // Other tests of this program replace the kinds.
        InstallAnimatedTextures();
        std::filesystem::create_directories(folder / "anims");
        std::filesystem::create_directories(folder / "pics");
        Put("anims/walk.xml", kWalk);
        Png("anims/walk.png", 16, 8);
        Png("anims/walkmask.png", 16, 8);
        Png("pics/other.png", 32, 32);
        // The image lies in another folder than its description and is named with its full prefix,
        // so looking only beside the description would not find it.
        Put("anims/far.xml", "<a><img name='user:pics/other.png'/><framelist><frame x='0' y='0' w='4' h='4'/></framelist></a>");
        Put("anims/masked.xml", "<a><img name='walk.png' mask='walkmask.png'/><framelist><frame x='0' y='0' w='4' h='4'/></framelist></a>");
        // The description itself is sound and only its image does not exist, so a test can tell a
        // failed image load from a failed read.
        Put("anims/lost.xml", "<a><img name='nowhere.png'/><framelist><frame x='0' y='0' w='4' h='4'/></framelist></a>");
        TR50::TAnimatedTextureData old;
        old.imageName = "walk.png";
        // The frame list and frameCount are separate fields and have to agree: three frames here,
        // each 4 by 4.
        old.frames.resize(3);
        old.frameCount = 3;
        for (int i = 0; i < 3; ++i) old.frames[size_t(i)].w = old.frames[size_t(i)].h = 4;
        // Version 2 without a script. The ".anm" readers are off by default in this fixture, so
        // tests that want this file call SetOldScript(true) first.
        auto bytes = TR50Test::WriteAnm(old, 2, false);
        Put("anims/old.anm", std::string(bytes.begin(), bytes.end()));
        SetOldScript(false);
    }
    void TearDown() override {
        TSettings::Clear();
        renderer.reset();
        SetFileSystemFolders(str(), str(), str());
        ClearFileIndex();
    }
    // Binary mode and the string's own length keep the text exact, which the ".anm" bytes need:
    // they hold zeros and must not have line ends translated. The temporary stream closes at the
    // end of the statement, so the file is complete when a test loads it.
    void Put(const std::string& file, const std::string& text) { std::ofstream(folder / file, std::ios::binary) << text; }
    void Png(const std::string& file, int w, int h) {
        TR50Test::WritePng(folder / file, w, h, std::vector<uint32_t>(size_t(w) * size_t(h), 0xFF336699u), true);
    }
    // The setting is read once and its answer kept until the store is cleared, so a plain Set
    // could go unnoticed. Clearing first makes the new value count, at the price of dropping all
    // other settings.
    static void SetOldScript(bool on) {
        TSettings::Clear();
        TSettings::Set("animreadoldscript", on ? "1" : "0");
    }
    // The cast is unchecked: t must be a proxy texture and not null, so callers assert that first.
    static TRect Rect(const TTexturePtr& t) { return std::static_pointer_cast<TProxyTexture>(t)->GetRect(); }

    // Declared before the renderer and so destroyed after it, which keeps the files in place for
    // as long as the renderer exists.
    TR50Test::TempFolder folder{"tr50_animtex_"};
    std::unique_ptr<TR50Test::NullRenderer> renderer;
    TAssetManager* manager = nullptr;
};

// Loads the description at once, since the second argument of Get is true, then checks
// registration, the frame proxies, the queries and the timelines on the same object. Later steps
// depend on the current frame left by earlier ones.
TEST_F(AnimatedTextureTest, LoadsFramesImageAndProxies) {
    auto walk = TAnimatedTexture::Get("user:anims/walk", true);
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(manager->FindAsset("user:anims/walk"), walk);
    EXPECT_EQ(TAnimatedTexture::Get("user:anims/walk", true), walk) << "a registered animated texture is shared";
    EXPECT_EQ(TAnimatedTexture::CastFromAsset(manager->FindAsset("user:anims/walk")), walk);
    // A frame's proxy is registered beside the animated texture but is of another class, so the
    // cast answers null instead of a wrongly typed pointer.
    EXPECT_EQ(TAnimatedTexture::CastFromAsset(TProxyTexture::FindTexture("user:anims/walk[0]")), nullptr);

    EXPECT_EQ(walk->GetFrameCount(), 2);
    EXPECT_EQ(walk->GetFolder(), str("user:anims/"));
    ASSERT_NE(walk->GetImage(), nullptr);
    EXPECT_EQ(walk->GetImage()->GetWidth(), 16);
    EXPECT_TRUE(walk->HasAlpha());
    // One proxy of the image per frame, registered as "<name>[i]".
    auto frame0 = TProxyTexture::FindTexture("user:anims/walk[0]");
    auto frame1 = TProxyTexture::FindTexture("user:anims/walk[1]");
    ASSERT_NE(frame0, nullptr);
    ASSERT_NE(frame1, nullptr);
    // A TRect holds edges, not a size: the frame at x 8 with w 8 and h 6 gives right 8 + 8 = 16
    // and bottom 0 + 6 = 6.
    EXPECT_EQ(Rect(frame1), TRect(8, 0, 16, 6));
    // A freshly loaded texture shows frame 0, and its width is that frame's 8, not the image's 16.
    EXPECT_EQ(walk->GetCurrentFrameTexture(), frame0);
    EXPECT_EQ(walk->GetWidth(), 8);

    // Frame queries; out of range they answer zeros.
    int32_t x = -1, y = -1;
    // This is the registration of the img node, (1, 2), separate from that of any frame. The -1
    // start values show that the call really writes both.
    walk->GetRegistration(x, y);
    EXPECT_EQ(TRect(x, y, 0, 0), TRect(1, 2, 0, 0));
    walk->GetFrameRegistration(0, x, y);
    EXPECT_EQ(TRect(x, y, 0, 0), TRect(2, 3, 0, 0));
    walk->GetFrameRegistration(1, x, y);
    EXPECT_EQ(TRect(x, y, 0, 0), TRect(2, 3, 0, 0)) << "inherited from the frame before";
    // An index out of range writes zeros; it does not leave the (2, 3) of the call before in x and
    // y.
    walk->GetFrameRegistration(7, x, y);
    EXPECT_EQ(TRect(x, y, 0, 0), TRect(0, 0, 0, 0));
    // The bounds are the frame's size moved back by its registration: left 0 - 2, top 0 - 3, right
    // 8 - 2, bottom 8 - 3. The place in the image plays no part.
    EXPECT_EQ(walk->GetFrameBounds(0), TRect(-2, -3, 6, 5));
    EXPECT_EQ(walk->GetFrameBounds(-1), TRect(0, 0, 0, 0));
    EXPECT_EQ(walk->GetFrameRect(1), TRect(8, 0, 16, 6));
    EXPECT_EQ(walk->GetFrameRect(2), TRect(0, 0, 0, 0));
    EXPECT_EQ(walk->FindFrameByName("right"), 1);
    EXPECT_EQ(walk->FindFrameByName("Right"), -1);

    // Current frame: -1 shows nothing; the frame count is out of range.
    walk->SetCurrentFrame(1);
    EXPECT_EQ(walk->GetHeight(), 6);
    // The index 2 equals the frame count and is refused, so frame 1 stays current.
    walk->SetCurrentFrame(2);
    EXPECT_EQ(walk->GetCurrentFrame(), 1);
    TMat3 m;
    // Here -1 asks for the current frame, which is frame 1. The last two xform values, 10 and 20,
    // end up as the translation in row 2 of the matrix.
    walk->ApplyFrameTransform(m, -1);
    EXPECT_EQ(m.m[2][0], 10.0f);
    EXPECT_EQ(m.m[2][1], 20.0f);
    walk->SetCurrentFrame(-1);
    EXPECT_EQ(walk->GetCurrentFrame(), -1);
    EXPECT_EQ(walk->GetWidth(), 0);
    EXPECT_EQ(walk->GetCurrentFrameTexture(), nullptr);
    TMat3 unchanged;
    // The same -1 now finds no current frame and has to leave the matrix alone.
    walk->ApplyFrameTransform(unchanged, -1);
    walk->ApplyFrameTransform(unchanged, 0);
    EXPECT_EQ(unchanged.m[2][0], 0.0f) << "no current frame, and frame 0 has no transform";

    // Timelines in name order, owned by the texture.
    EXPECT_EQ(walk->GetAnimationCount(), 2);
    // The description lists "b" before "a", so finding "a" at index 0 shows the sorting.
    EXPECT_EQ(walk->GetAnimationName(0), str("a"));
    EXPECT_EQ(walk->GetAnimationName(1), str("b"));
    EXPECT_EQ(walk->FindAnimation("a")->GetOwner(), walk);
}

// Runs Get over names with options and both states of the old-script setting. Image widths tell
// which file was used: walk.png is 16 wide, other.png 32.
TEST_F(AnimatedTextureTest, GetByNameAndOptions) {
    auto plain = TSurfaceTexture::Load("user:pics/other.png", true);
    // Puts an ordinary surface texture under exactly the name that a later case asks for. Get must
    // not hand it out as an animated texture, and afterwards the name has to lead to the animated
    // one.
    manager->RegisterAsset("user:anims/walk?norotate", plain, false);
    const struct {
        bool oldScript;
        const char* name;
        bool found;
        int frames;      // when found
        // Also says whether the texture counts as loaded: one that has its frames but no image
        // does not.
        int imageWidth;  // 0: no image
    } cases[] = {
        {false, "user:anims/none", false, 0, 0},
        {false, "user:anims/walk?mask=user:anims/nomask.png", false, 0, 0},
        {false, "user:anims/walk?mask=user:anims/walkmask.png", true, 2, 16},
        {false, "user:anims/walk?image=user:pics/other.png", true, 2, 32},
        {false, "user:anims/far", true, 1, 32},  // not beside the description: the bare name
        {false, "user:anims/lost", true, 1, 0},  // no image: the load fails, the frames read stay
        {false, "user:anims/walk?norotate", true, 2, 16},  // a plain texture under the name is skipped
        {false, "user:anims/old.anm", false, 0, 0},
        {true, "user:anims/old.anm", true, 3, 16},
        {true, "user:anims/old", false, 0, 0},  // Get looks for ".xml" only
    };
    // Holds the results until the end of the test, so the lookup by name after the loop does not
    // depend on who else keeps the texture alive.
    std::vector<TAnimatedTexturePtr> made;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case because the answer is cached; the ".anm" cases differ only by it.
        SetOldScript(c.oldScript);
        auto t = TAnimatedTexture::Get(c.name, true);
        made.push_back(t);
        EXPECT_EQ(t != nullptr, c.found) << c.name;
        if (!t) continue;
        EXPECT_EQ(t->GetFrameCount(), c.frames) << c.name;
        EXPECT_EQ(t->GetImage() ? t->GetImage()->GetWidth() : 0, c.imageWidth) << c.name;
        // For "lost" the frame count is 1 and yet IsLoaded is false, so a non-null result of Get
        // does not prove that the load succeeded.
        EXPECT_EQ(t->IsLoaded(), c.imageWidth != 0) << c.name;
    }
    auto unturned = TAnimatedTexture::CastFromAsset(manager->FindAsset("user:anims/walk?norotate"));
    ASSERT_NE(unturned, nullptr);
    EXPECT_TRUE(unturned->IsNoRotate());
    // The description's mask is looked for beside it, like the image.
    auto masked = TAnimatedTexture::Get("user:anims/masked", true);
    auto surface = CastToSurfaceTexture(masked->GetImage());
    ASSERT_NE(surface, nullptr);
    // The bare "walkmask.png" of the description got the description's folder "user:anims/" in
    // front.
    EXPECT_EQ(surface->GetData()->GetMaskName(), str("user:anims/walkmask.png"));
}

TEST_F(AnimatedTextureTest, AssetManagerKindsMakeAnimatedTextures) {
    // The name has no extension and goes through the asset manager, so the installed kinds have to
    // find walk.xml and choose the class.
    auto asset = manager->LoadAsset("user:anims/walk", true, false);
    auto walk = TAnimatedTexture::CastFromAsset(asset);
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->GetFrameCount(), 2);
    // ".anm" files load through their kind only with the setting on.
    EXPECT_EQ(manager->LoadAsset("user:anims/old.anm", true, true), nullptr);
    // The refused load above must leave nothing behind that blocks the same name once the setting
    // is on.
    SetOldScript(true);
    auto old = TAnimatedTexture::CastFromAsset(manager->LoadAsset("user:anims/old.anm", true, false));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->GetFrameCount(), 3);
}

// With "?proxyload" the texture reads its description on demand but makes no frame proxies. They
// have to be registered by someone else and then attached.
TEST_F(AnimatedTextureTest, ProxyLoadWaitsForTheAtlas) {
    auto walk = TAnimatedTexture::Get("user:anims/walk?proxyload", false);
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(walk->GetLoadState(), TAsset::kNotLoaded) << "not queued";
    EXPECT_EQ(walk->GetFrameCount(), 2) << "loads when asked";
    EXPECT_EQ(walk->GetCurrentFrameTexture(), nullptr) << "no frame textures until the atlas attaches them";
    EXPECT_EQ(TProxyTexture::FindTexture("user:anims/walk[0]"), nullptr);
    EXPECT_EQ(walk->GetProxyImage(), walk->GetImage());

    // Drawing goes to the attached frame textures.
    auto r0 = std::make_shared<SpecRecorder>();
    auto r1 = std::make_shared<SpecRecorder>();
    // The names to attach are built without the option: "user:anims/walk[0]", although the texture
    // was asked for as "walk?proxyload".
    manager->RegisterAsset("user:anims/walk[0]", r0, false);
    manager->RegisterAsset("user:anims/walk[1]", r1, false);
    walk->AttachProxyFrames();
    // If attaching appended, the list would hold four textures after this second call.
    walk->AttachProxyFrames();
    EXPECT_EQ(walk->GetData().frameTextures.size(), 2u) << "a second attach replaces the first";

    TDrawSpec own;
    own.flags = kDrawUseOffset | kDrawFlipHorizontal;
    own.offset = TVec2(5, 6);
    // A position of (1, 1) and alpha 0.8 combine with frame 1's transform and half alpha: 1 + 10 =
    // 11, 1 + 20 = 21 and 0.8 * 0.5 = 0.4.
    TDrawSpec moved(TVec2(1, 1), 0.8f, 1.0f, 0);
    const struct {
        const char* what;
        int frame;
        TDrawSpec spec;
        // The recorder that must receive the draw, or null when nothing may be drawn.
        SpecRecorder* drawn;
        TVec2 offset;
        float alpha;
        float dx, dy;
    } cases[] = {
        {"registration as offset", 0, TDrawSpec(), r0.get(), TVec2(2, 3), 1.0f, 0, 0},
        {"the caller's own offset", 0, own, r0.get(), TVec2(5, 6), 1.0f, 0, 0},
        {"transform and alpha", 1, moved, r1.get(), TVec2(2, 3), 0.4f, 11, 21},
        {"no frame", -1, TDrawSpec(), nullptr, TVec2(), 0, 0, 0},
    };
    for (const auto& c : cases) {
        r0->specs.clear();
        r1->specs.clear();
        walk->SetCurrentFrame(c.frame);
        walk->Draw(c.spec);
        // Adding both counts also catches a draw that reaches the wrong recorder as well as the
        // right one.
        EXPECT_EQ(r0->specs.size() + r1->specs.size(), c.drawn ? 1u : 0u) << c.what;
        // EXPECT does not end the test, so this guards the access to specs[0] after a failed
        // count.
        if (!c.drawn || c.drawn->specs.empty()) continue;
        const TDrawSpec& s = c.drawn->specs[0];
        // The flag must be set even where the caller left it out, because the frame's registration
        // is then passed on as the offset. An offset the caller flagged itself is kept, as the
        // second case shows with (5, 6).
        EXPECT_TRUE(s.flags & kDrawUseOffset) << c.what;
        EXPECT_EQ(s.flags & kDrawFlipMask, c.spec.flags & kDrawFlipMask) << c.what;
        EXPECT_EQ(s.offset.x, c.offset.x) << c.what;
        EXPECT_EQ(s.offset.y, c.offset.y) << c.what;
        EXPECT_FLOAT_EQ(s.alpha, c.alpha) << c.what;
        EXPECT_FLOAT_EQ(s.matrix.m[2][0], c.dx) << c.what;
        EXPECT_FLOAT_EQ(s.matrix.m[2][1], c.dy) << c.what;
    }
}

// Follows an animated source through an atlas: adding it only notes the texture, Start loads it
// and places its frames, and the frame textures are then proxies of an atlas page.
TEST_F(AnimatedTextureTest, AtlasPlacesTheFramesOfAnAnimatedSource) {
    auto atlas = CreateTextureAtlas("");
    atlas->AddSource("user:anims/walk");
    ASSERT_EQ(atlas->Data().animatedSources.size(), 1u);
    TAnimatedTexturePtr walk = atlas->Data().animatedSources.front();
    EXPECT_EQ(walk->GetLoadState(), TAsset::kNotLoaded);
    // The load state is checked right after this call, so the test relies on Start(true) finishing
    // the work before it returns.
    atlas->Start(true);
    ASSERT_EQ(atlas->GetLoadState(), TAsset::kLoaded);
    // The frames are atlas proxies, and the texture draws them.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        // The cast of a null pointer stays null, so the check below still catches a frame that was
        // not registered.
        auto proxy = std::static_pointer_cast<TProxyTexture>(TProxyTexture::FindTexture(StrFormat("user:anims/walk[%d]", i)));
        EXPECT_NE(proxy, nullptr) << i;
        if (!proxy)
            continue;
        // Both small frames are expected on the first page. The checked at() throws when there are
        // no pages, where [] would read out of bounds.
        EXPECT_EQ(proxy->GetSource(), atlas->Data().pages.at(0)) << i;
        walk->SetCurrentFrame(i);
        EXPECT_EQ(walk->GetCurrentFrameTexture(), proxy) << i;
    }
    EXPECT_EQ(walk->GetProxyImage(), walk->GetImage());
    EXPECT_NE(walk->GetImage(), nullptr) << "the atlas asks to keep the surface";
}


// The particle renderer draws runs of one frame together: a frame change
// flushes and restarts writing at the first vertex, and a frame whose
// registration or size differs from frame 0's shifts the quad.
TEST_F(AnimatedTextureTest, ParticleRendererBatchesByFrame) {
    auto walk = TAnimatedTexture::Get("user:anims/walk", true);
    ASSERT_NE(walk, nullptr);
    // Both registrations are (2, 3), the second by inheritance, so their difference is 0 and the
    // shift checked below comes from the sizes alone.
    int32_t r0x = 0, r0y = 0, r1x = 0, r1y = 0;
    walk->GetFrameRegistration(0, r0x, r0y);
    walk->GetFrameRegistration(1, r1x, r1y);
    // Newest first: frame 0, frame 0, frame 1.
    std::vector<float> a = {100, 50, 0, -1, 1, 1, 1, 1, 1, 0};
    // The last value picks the frame and its fraction is dropped: 0.9 still means frame 0, so this
    // particle joins the first run.
    std::vector<float> b = {200, 60, 0, -1, 1, 1, 1, 1, 1, 0.9f};
    // The fifth value is the scale: at 2, half the 8 by 6 frame becomes 8 by 6 pixels.
    std::vector<float> c = {300, 70, 0, -1, 2, 1, 1, 1, 1, 1};
    TParticleCollection::List live;
    live.PushBack(a.data());
    live.PushBack(b.data());
    live.PushBack(c.data());
    T2dParticleRenderer particles;
    particles.SetTexture(walk);
    EXPECT_EQ(particles.size.x, 8.0f);
    particles.Render(TVec3(0, 0, 0), 1.0f, live, 3);
    // The vertex buffer is shared and keeps what the last runs wrote. Each quad takes four
    // vertices, so v[4] still holds the second quad of the first run, while v[0] has been
    // overwritten by frame 1.
    const TVertexColorTex* v = T2dParticleRenderer::SharedVertices();
    // The frame-0 run wrote quads 0 and 1; frame 1's quad then restarted at 0.
    EXPECT_FLOAT_EQ(v[4].x, 200 - 0.5f - 4);
    EXPECT_FLOAT_EQ(v[4].y, 60 - 0.5f - 4);
    EXPECT_FLOAT_EQ(v[4].z, 1.0f);
    // Frame 1 is 8 by 6 at scale 2: shifted by the registration difference
    // and half the size difference, both times the scale.
    EXPECT_EQ(particles.size.y, 6.0f);
    EXPECT_FLOAT_EQ(v[0].x, 300 - 0.5f + float(r0x - r1x) * 2 - 8);
    // In numbers: 70 - 0.5 + 0 - 2 - 6 = 61.5, and for x above 300 - 0.5 + 0 - 8 = 291.5.
    EXPECT_FLOAT_EQ(v[0].y, 70 - 0.5f + float(r0y - r1y) * 2 + (6 - 8) * 0.5f * 2 - 6);
}

}  // namespace
}  // namespace TR50
