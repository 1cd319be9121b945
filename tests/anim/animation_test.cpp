// Key-framed animations: lengths, frame times, jump targets, class tests and
// the weak owner.
#include <gtest/gtest.h>

#include <vector>

#include "core/anim/animation.h"
#include "core/render/animatedtexture.h"
#include "support/logcapture.h"

namespace TR50 {
namespace {

// Leaves the frame number at its default, since these tests look only at kind, time, name and
// argument.
T2dKeyFrame Key(int32_t type, int32_t time, const char* name = "", const char* argument = "") {
    T2dKeyFrame k;
    k.type = type;
    k.time = time;
    k.name = name;
    k.argument = argument;
    return k;
}

// Pushes the key frames straight into the list, then resolves the jumps. That step has to come
// last, because a jump can only be matched against names already in the list.
TKeyFramedAnimationPtr Timeline(int32_t defaultTime, const std::vector<T2dKeyFrame>& keys) {
    auto t = std::make_shared<TKeyFramedAnimation>("t", defaultTime);
    for (const T2dKeyFrame& k : keys) t->GetKeyFrames().PushBack(k);
    t->ResolveJumpTargets();
    return t;
}

// Times are in milliseconds and the length in seconds. A time of -2 means the default and -1 a
// pause: in the second case 50 + 100 + 0 ms give 0.15 s.
TEST(KeyFramedAnimation, LengthCountsShownAndHeldTimeOnly) {
    const struct {
        const char* what;
        int32_t defaultTime;
        std::vector<T2dKeyFrame> keys;
        float seconds;
    } cases[] = {
        {"empty", 50, {}, 0.0f},
        {"default, explicit and pause", 50, {Key(0, -2), Key(0, 100), Key(0, -1)}, 0.15f},
        {"hold counts like show", 20, {Key(4, -2), Key(4, 30)}, 0.05f},
        {"commands add nothing", 50, {Key(1, 500, "", "0"), Key(2, 500, "", "x"), Key(3, 500, "", "f()")}, 0.0f},
        {"comments add nothing, even with a time", 50, {Key(5, -2), Key(5, 400), Key(0, 10)}, 0.01f},
        {"a time below -2 from a file counts as 0", 50, {Key(0, -7), Key(0, 250)}, 0.25f},
    };
    for (const auto& c : cases) EXPECT_NEAR(Timeline(c.defaultTime, c.keys)->GetLength(), c.seconds, 1e-6f) << c.what;

    auto t = Timeline(50, {Key(0, -2), Key(4, -2)});
    // Both keys use the default time, so the length has to go from 2 * 50 ms to 2 * 200 ms.
    t->SetDefaultFrameTime(200);
    EXPECT_NEAR(t->GetLength(), 0.4f, 1e-6f) << "a new default frame time recomputes the length";
}

// A time of -2 takes the fallback, and a fallback of -2 in turn takes the timeline's default of
// 50. A pause gives 0 whatever the fallback, and an explicit 0 stays 0.
TEST(KeyFramedAnimation, FrameTimesResolveAgainstFallbackAndDefault) {
    auto t = Timeline(50, {});
    const struct {
        int32_t time, fallback, want;
    } times[] = {{-1, 70, 0}, {-2, 70, 70}, {-2, -2, 50}, {120, 70, 120}, {0, -2, 0}};
    for (const auto& c : times) EXPECT_EQ(t->ResolveFrameTime(c.time, c.fallback), c.want) << c.time << "/" << c.fallback;
    for (int32_t type : {1, 2, 3}) EXPECT_EQ(t->GetKeyFrameDuration(Key(type, 300), 70), 0) << type;
    // A comment (5) does have a duration when asked for it alone; it is only the length that
    // leaves comments out.
    for (int32_t type : {0, 4, 5}) EXPECT_EQ(t->GetKeyFrameDuration(Key(type, -2), 70), 70) << type;
}

TEST(KeyFramedAnimation, JumpTargetsBecomePositionAndName) {
    // Must exist before the timeline is made, because the names are resolved, and failures logged,
    // inside Timeline.
    TR50Test::LogCapture log;
    // Numeric arguments stay as they are, even 10 in a list of eight. A name becomes
    // "position;name", with position 0 when it is not found.
    auto t = Timeline(50, {Key(0, -2, "start"), Key(1, -2, "", "0"), Key(1, -2, "", "10"), Key(0, -2, "loop"),
                           Key(1, -2, "", "loop"), Key(1, -2, "", "nowhere"), Key(0, -2, "loop"),
                           Key(2, -2, "", "other")});
    const auto& keys = t->GetKeyFrames().GetStorage();
    EXPECT_EQ(keys[1].argument, str("0"));
    EXPECT_EQ(keys[2].argument, str("10"));
    EXPECT_EQ(keys[4].argument, str("3;loop")) << "the first of two key frames of that name";
    EXPECT_EQ(keys[5].argument, str("0;nowhere"));
    EXPECT_EQ(keys[7].argument, str("other")) << "only jumps are rewritten";
    EXPECT_TRUE(log.Contains("Frame name not found: nowhere"));
    EXPECT_FALSE(log.Contains("Frame name not found: loop"));
    EXPECT_EQ(t->FindFrame("loop"), 3);
    EXPECT_EQ(t->FindFrame("Loop"), -1);
    EXPECT_EQ(t->FindFrame(""), 1) << "unnamed key frames match the empty name";
}

// An animation that stands for another asset.
class Standing : public TKeyFramedAnimation {
public:
    // Keeps a strong reference to the source, so a temporary can be passed in; null is allowed.
    Standing(TAssetPtr source) : TKeyFramedAnimation("s", 50), m_source(std::move(source)) {}
    TAssetPtr GetSource() const override { return m_source; }

private:
    TAssetPtr m_source;
};

TEST(KeyFramedAnimation, ClassTestsAndIdentities) {
    auto t = Timeline(50, {});
    EXPECT_STREQ(t->GetClassName(), "TKeyFramedAnimation");
    // Classes are told apart by the addresses of their ClassId members, so those must differ even
    // if their contents are equal.
    const TAssetClassId ids[] = {&TKeyFramedAnimation::ClassId, &T2dAnimation::ClassId, &TAnimation::ClassId,
                                 &TAsset::ClassId, &TTexture::ClassId, &TAnimatedTexture::ClassId};
    const bool kindOf[] = {true, true, true, true, false, false};
    for (size_t i = 0; i < std::size(ids); ++i) {
        EXPECT_EQ(t->IsKindOf(ids[i]), kindOf[i]) << i;
        EXPECT_EQ(t->IsA(ids[i]), kindOf[i]) << i;
        // Starting from 0 up to i compares each pair of identities once.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]) << "class identities " << i << " and " << j << " fold";
    }
}

// An animated texture with nothing loaded, to own timelines.
class Owner : public TAnimatedTexture {
public:
    // Marked as loaded from the start, so that no query sets off a load of a description named
    // "owner".
    Owner() : TAnimatedTexture("owner") { SetLoadState(kLoaded); }
};

// IsKindOf also asks the asset that GetSource returns, so a timeline can pass for the texture it
// represents. With a null source only its own classes count.
TEST(KeyFramedAnimation, ClassTestsFollowTheSource) {
    Standing onTexture(std::make_shared<Owner>());
    EXPECT_TRUE(onTexture.IsKindOf(&TAnimatedTexture::ClassId));
    EXPECT_TRUE(onTexture.IsKindOf(&TTexture::ClassId));
    // The qualified name bypasses virtual dispatch and tests the base's own answer.
    EXPECT_FALSE(onTexture.TAnimation::IsA(&TTexture::ClassId)) << "IsA of the base does not follow";
    Standing onNothing(nullptr);
    EXPECT_FALSE(onNothing.IsKindOf(&TTexture::ClassId));
}

// The texture holds its timelines, so a strong reference back would keep both alive for good. Once
// the owner is gone GetOwner answers null, while the key frames and the length remain usable.
TEST(KeyFramedAnimation, OwnerIsWeak) {
    auto owner = std::make_shared<Owner>();
    auto t = Timeline(50, {Key(0, 100)});
    EXPECT_EQ(t->GetOwner(), nullptr);
    t->SetOwner(owner);
    EXPECT_EQ(t->GetOwner(), owner);
    owner.reset();
    EXPECT_EQ(t->GetOwner(), nullptr);
    EXPECT_NEAR(t->GetLength(), 0.1f, 1e-6f);
    EXPECT_EQ(t->GetKeyFrames().Size(), 1u);
}

}  // namespace
}  // namespace TR50
