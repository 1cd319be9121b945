// Skeletal animations: sampling across the frames and past both ends, the
// frame count and rate (also for lengths without a rate), single-key and
// keyless channels, the first of two channels of one name, q and -q, the
// SkeletalAnimation message both ways with its dropped channels, the class
// tests, registration and the channel limit of a message.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/model/modelconvert.h"
#include "core/model/skeletalanimation.h"
#include "support/logcapture.h"

namespace TR50 {
namespace {

// The rotation by angle about z.
TVec4 RotationAboutZ(float angle)
{
    // A quaternion holds the sine and cosine of half the angle, so the result already has length 1
    // and needs no normalizing.
    return TVec4(0, 0, std::sin(angle / 2), std::cos(angle / 2));
}

// A channel of n frames: rotation k turns 0.1 k about z, translation k is
// (k, 2k, 0), scale k is (1 + k, 1, 1).
TAnimationChannel Frames(const char* name, int n)
{
    TAnimationChannel c;
    c.name = name;
    // One pass adds one key to each of the three lists, so they have equal length for whatever n.
    // With n = 1 the channel holds a single key and has nothing to blend.
    for (int k = 0; k < n; ++k) {
        c.rotations.push_back(RotationAboutZ(0.1f * float(k)));
        c.translations.push_back(TVec3(float(k), 2.0f * float(k), 0));
        c.scales.push_back(TVec3(1.0f + float(k), 1, 1));
    }
    return c;
}

// The angle about z of a sampled rotation (sign of the quaternion ignored).
float AngleOf(const TVec4& q)
{
    TVec4 u = q;
    u.Normalize();
    // q and -q are the same rotation, so the one with w >= 0 is measured. Without the flip, the
    // negated form of a 0.2 turn would come out near -6.08 instead of 0.2.
    if (u.w < 0) u = -u;
    return 2 * std::atan2(u.z, u.w);
}

// The rate is frame count over length, 10 / 1 = 10 per second, and a pose stands at t times the
// rate, held between frame 0 and frame 9. So t = 0.25 gives 2.5, while 0.95 would give 9.5 and
// stays on 9: the last key is reached at 0.9 and held until the end.
TEST(SkeletalAnimation, SamplesFramesBetweenAndBeyondTheEnds) {
    TSkeletalAnimation anim("walk", {Frames("hip", 10)}, 1.0f);
    EXPECT_EQ(anim.GetFrameCount(), 10);
    EXPECT_FLOAT_EQ(anim.GetFrameRate(), 10.0f);
    EXPECT_FLOAT_EQ(anim.GetLength(), 1.0f);
    struct Case {
        float t;
        // Expected values follow from this position through the formulas of Frames. A time that is
        // not a number belongs with the late times and lands on the last frame.
        float frame;  // the frame position the pose stands at
    } cases[] = {{-1, 0}, {0, 0}, {0.25f, 2.5f}, {0.85f, 8.5f}, {0.95f, 9}, {1, 9}, {5, 9},
                 {std::numeric_limits<float>::quiet_NaN(), 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "t " << c.t);
        TVec4 r;
        TVec3 t, s;
        const bool sampled = anim.Sample("hip", c.t, r, t, s);
        EXPECT_TRUE(sampled) << c.t;
        // After a failed Sample the outputs hold no answer, so the remaining checks are skipped
        // for this time only and the loop goes on.
        if (!sampled)
            continue;
        EXPECT_NEAR(t.x, c.frame, 1e-4f) << c.t;
        EXPECT_NEAR(t.y, 2 * c.frame, 1e-4f) << c.t;
        EXPECT_NEAR(s.x, 1 + c.frame, 1e-4f) << c.t;
        EXPECT_NEAR(r.Length(), 1.0f, 1e-5f) << c.t;
        // Both fractional cases, 2.5 and 8.5, lie exactly half way between two keys. There a
        // normalized linear blend and a spherical one give the same angle, so the check does not
        // depend on which of them is used.
        EXPECT_NEAR(AngleOf(r), 0.1f * c.frame, 1e-4f) << c.t;
    }
}

TEST(SkeletalAnimation, ChannelsThatAnswerAndThoseThatDoNot) {
    TAnimationChannel single = Frames("single", 1);
    // This value differs from what Frames writes for key 0, so the test can tell the stored key
    // from a zero result.
    single.translations[0] = TVec3(7, 8, 9);
    TAnimationChannel first = Frames("twice", 3);
    TAnimationChannel second = Frames("twice", 3);
    // The second channel of the name has x = -1 at every key, while the first runs from 0 to 2.
    // The sign of x alone therefore shows which of the two answered.
    second.translations = {TVec3(-1, -1, -1), TVec3(-1, -1, -1), TVec3(-1, -1, -1)};
    TAnimationChannel empty;
    empty.name = "empty";
    // Frame count 3: the first channel has one key only.
    TSkeletalAnimation anim("a", {single, first, second, empty}, 3.0f);
    EXPECT_EQ(anim.GetFrameCount(), 3);
    EXPECT_FLOAT_EQ(anim.GetFrameRate(), 1.0f);

    // At 1 frame per second, time 1.5 lies between frames 1 and 2. That is already past the only
    // key of "single", so the position has to be limited by the keys of the sampled channel and
    // not just by the frame count of the animation.
    for (float t : {-2.0f, 0.0f, 1.5f, 3.0f, 9.0f}) {
        SCOPED_TRACE(testing::Message() << "t " << t);
        TVec4 r;
        TVec3 tr, s;
        const bool sampledSingle = anim.Sample("single", t, r, tr, s);
        EXPECT_TRUE(sampledSingle) << t;
        if (!sampledSingle)
            continue;
        EXPECT_EQ(tr, TVec3(7, 8, 9)) << t;
        const bool sampledTwice = anim.Sample("twice", t, r, tr, s);
        EXPECT_TRUE(sampledTwice) << t;
        if (!sampledTwice)
            continue;
        EXPECT_GE(tr.x, 0.0f) << "the first channel of the name answers, at " << t;
    }
    // Names are compared exactly; unknown and keyless channels leave the
    // outputs alone.
    for (const char* name : {"Single", "nobody", "empty", ""}) {
        // Every component gets its own value beforehand, so a write to any one of them would show
        // up in the comparisons below.
        TVec4 r(1, 2, 3, 4);
        TVec3 tr(5, 6, 7), s(8, 9, 10);
        EXPECT_FALSE(anim.Sample(name, 0.5f, r, tr, s)) << name;
        EXPECT_EQ(r, TVec4(1, 2, 3, 4)) << name;
        EXPECT_EQ(tr, TVec3(5, 6, 7)) << name;
        EXPECT_EQ(s, TVec3(8, 9, 10)) << name;
    }
}

TEST(SkeletalAnimation, LengthsWithoutAFrameRateSampleTheFirstKey) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float length;
        float rate;
        // With a rate of 0 each time maps to position 0, so later times stay on the first key as
        // well. With an infinite rate they run to the last of the four keys, index 3.
        float later;  // the frame for times above 0
    } cases[] = {{0, 0, 0}, {-1, 0, 0}, {nan, 0, 0},
                 // A rate too large for a float: time 0 is still frame 0
                 // (not infinity x 0), any later time the last frame.
                 {std::numeric_limits<float>::denorm_min(), inf, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length);
        TSkeletalAnimation anim("a", {Frames("b", 4)}, c.length);
        // Compared with == because the expected rate may be infinity: infinity minus infinity is
        // not a number, so a comparison by difference would fail.
        EXPECT_EQ(anim.GetFrameRate(), c.rate) << c.length;
        for (float t : {-1.0f, 0.0f, 0.5f, 100.0f}) {
            SCOPED_TRACE(testing::Message() << "t " << t);
            TVec4 r;
            TVec3 tr, s;
            const bool sampled = anim.Sample("b", t, r, tr, s);
            EXPECT_TRUE(sampled) << c.length << " " << t;
            if (!sampled)
                continue;
            // Times at or below 0 belong to frame 0 in every case; only times above 0 depend on
            // the rate.
            const size_t frame = t > 0 ? size_t(c.later) : 0;
            EXPECT_EQ(tr.x, float(frame)) << c.length << " " << t;
            // On a whole frame the stored key itself is expected, so this compares with the
            // channel's own rotation without a tolerance.
            EXPECT_EQ(r, anim.GetChannels()[0].rotations[frame]) << c.length << " " << t;
        }
    }
    // Every channel below two keys: no frames, no rate.
    TSkeletalAnimation flat("flat", {Frames("a", 1), Frames("b", 1)}, 2.0f);
    // A channel with one key does not count as one frame. The count is 0, and so the rate is 0
    // rather than 1 / 2.
    EXPECT_EQ(flat.GetFrameCount(), 0);
    EXPECT_EQ(flat.GetFrameRate(), 0.0f);
}

TEST(SkeletalAnimation, OppositeSignsOfOneRotationDoNotTurn) {
    TAnimationChannel c = Frames("b", 2);
    const TVec4 q = RotationAboutZ(1.2f);
    // The same rotation twice with opposite signs. A plain blend half way would give 0.5 q - 0.5 q
    // = 0, which has no direction left to normalize.
    c.rotations = {q, -q};
    TSkeletalAnimation anim("a", {c}, 2.0f);
    // Two keys over a length of 2 make one frame per second, so t = 0.5 is the half-way point
    // where the keys would cancel and t = 1 is the second key.
    for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "t " << t);
        TVec4 r;
        TVec3 tr, s;
        const bool sampled = anim.Sample("b", t, r, tr, s);
        EXPECT_TRUE(sampled);
        if (!sampled)
            continue;
        // Either sign of the result is the right rotation, hence the absolute value.
        EXPECT_NEAR(std::fabs(r.Dot(q)), 1.0f, 1e-5f) << t;
    }
}

// Keys as written into a channel message.
void AddKey(DoRurodEri::SkeletalAnimation::AnimationChannel* c, const TVec4& r, const TVec3& t, const TVec3& s)
{
    // One call adds one entry to each list. A caller that wants lists of unequal length has to
    // fill them itself, as the test of the dropped channels does.
    Vec4ToMessage(r, c->add_rotations()->mutable_xyzw());
    Vec3ToMessage(t, c->add_translations());
    Vec3ToMessage(s, c->add_scales());
}

TEST(SkeletalAnimation, MessageRoundTripKeepsKeysLengthAndOrder) {
    TAssetManager manager;
    // Two channels share the name "spine" but differ in key count. A conversion that went through
    // a map by name would lose one of them or change the order.
    TSkeletalAnimation original("run", {Frames("spine", 5), Frames("arm", 2), Frames("spine", 3)}, 0.75f);
    DoRurodEri::SkeletalAnimation written;
    original.ToProtoBuf(written);
    DoRurodEri::SkeletalAnimation parsed;
    // Passing through the serialized bytes checks what really survives writing, not just the
    // message object in memory.
    ASSERT_TRUE(parsed.ParseFromString(written.SerializeAsString()));
    TSkeletalAnimationPtr back = CreateSkeletalAnimation("m/hero", parsed);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetName(), str("run"));
    EXPECT_EQ(back->GetLength(), 0.75f);
    ASSERT_EQ(back->GetChannels().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const TAnimationChannel& a = original.GetChannels()[i];
        const TAnimationChannel& b = back->GetChannels()[i];
        EXPECT_EQ(a.name, b.name) << i;
        EXPECT_EQ(a.rotations, b.rotations) << i;
        EXPECT_EQ(a.translations, b.translations) << i;
        EXPECT_EQ(a.scales, b.scales) << i;
    }
    // CreateSkeletalAnimation is not handed the manager, yet registers the animation there under
    // the path followed by the name in angle brackets. The manager therefore has to exist before
    // that call.
    EXPECT_EQ(manager.FindAsset("m/hero<run>"), back);
    EXPECT_EQ(back->GetLoadState(), TAsset::kLoaded);
    // An animation made from a message is loaded from the start, and asking it to load again still
    // succeeds.
    EXPECT_TRUE(back->DoLoad());

    // Through the void* face that TAnimation declares.
    DoRurodEri::SkeletalAnimation viaBase;
    // The cast to the base class makes the call go through the untyped overload; the bytes must
    // match those of the typed one.
    static_cast<const TAnimation&>(original).ToProtoBuf(&viaBase);
    EXPECT_EQ(viaBase.SerializeAsString(), written.SerializeAsString());
}

TEST(SkeletalAnimation, ShortChannelsAreDroppedAndExtraKeysIgnored) {
    DoRurodEri::SkeletalAnimation m;
    m.set_name("wave");
    m.set_length(1.0f);
    auto* good = m.add_channels();
    good->set_name("good");
    for (int k = 0; k < 3; ++k) AddKey(good, RotationAboutZ(float(k)), TVec3(float(k), 0, 0), TVec3(1, 1, 1));
    auto* shortTranslations = m.add_channels();
    shortTranslations->set_name("shortT");
    // Three rotations and three scales but a single translation: the number of rotations says how
    // many keys the other two lists must have.
    for (int k = 0; k < 3; ++k) Vec4ToMessage(RotationAboutZ(0), shortTranslations->add_rotations()->mutable_xyzw());
    for (int k = 0; k < 3; ++k) Vec3ToMessage(TVec3(1, 1, 1), shortTranslations->add_scales());
    Vec3ToMessage(TVec3(), shortTranslations->add_translations());
    auto* shortScales = m.add_channels();
    shortScales->set_name("shortS");
    for (int k = 0; k < 2; ++k) {
        Vec4ToMessage(RotationAboutZ(0), shortScales->add_rotations()->mutable_xyzw());
        Vec3ToMessage(TVec3(), shortScales->add_translations());
    }
    // The opposite case: one rotation, one scale and three translations. The channel stays, and
    // translations beyond the rotation count are cut off.
    auto* extra = m.add_channels();
    extra->set_name("extra");
    AddKey(extra, RotationAboutZ(0), TVec3(4, 4, 4), TVec3(2, 2, 2));
    Vec3ToMessage(TVec3(9, 9, 9), extra->add_translations());
    Vec3ToMessage(TVec3(9, 9, 9), extra->add_translations());

    // The capture has to stand before the conversion, since the messages about dropped channels
    // are logged during it.
    TR50Test::LogCapture log;
    TSkeletalAnimationPtr anim = CreateSkeletalAnimation("", m);
    ASSERT_TRUE(anim);
    ASSERT_EQ(anim->GetChannels().size(), 2u);
    EXPECT_EQ(anim->GetChannels()[0].name, str("good"));
    EXPECT_EQ(anim->GetChannels()[1].name, str("extra"));
    EXPECT_EQ(anim->GetChannels()[1].translations.size(), 1u);
    EXPECT_TRUE(log.Contains(
        "TSkeletalAnimation : Channel shortT dropped: 3 rotation keys, 1 translation keys, 3 scale keys"))
        << log.Text();
    EXPECT_TRUE(log.Contains(
        "TSkeletalAnimation : Channel shortS dropped: 2 rotation keys, 2 translation keys, 0 scale keys"))
        << log.Text();
    // Two dropped channels give two lines, so cutting the extra keys of "extra" logs nothing.
    EXPECT_EQ(log.LineCount(), 2);
    TVec4 r;
    TVec3 t, s;
    EXPECT_FALSE(anim->Sample("shortT", 0, r, t, s));
    // Time 1 lies past the only key. Had the surplus translations been kept, a later one with 9s
    // could answer here.
    ASSERT_TRUE(anim->Sample("extra", 1, r, t, s));
    EXPECT_EQ(t, TVec3(4, 4, 4));

    // Written back, the extra keys are gone.
    DoRurodEri::SkeletalAnimation written;
    anim->ToProtoBuf(written);
    // Index 1 is "extra", because the two dropped channels no longer take up places.
    EXPECT_EQ(written.channels(1).translations_size(), 1);
}

// An animation that stands for another one.
class StandIn : public TAnimation {
public:
    explicit StandIn(TAssetPtr source) : TAnimation("standin"), m_source(std::move(source)) {}
    TAssetPtr GetSource() const override { return m_source; }
    float GetLength() const override { return 0; }

private:
    TAssetPtr m_source;
};

TEST(SkeletalAnimation, ClassTests) {
    auto anim = std::make_shared<TSkeletalAnimation>("a", std::vector<TAnimationChannel>{}, 1.0f);
    EXPECT_STREQ(anim->GetClassName(), "TSkeletalAnimation");
    // Class ids are addresses of static members, so the test walks from the class itself up to
    // TAsset. For an object that stands for nothing else, both tests agree on every class of the
    // chain.
    for (TAssetClassId id : {&TSkeletalAnimation::ClassId, &T3dAnimation::ClassId, &TAnimation::ClassId,
                             &TAsset::ClassId}) {
        EXPECT_TRUE(anim->IsKindOf(id));
        EXPECT_TRUE(anim->IsA(id));
    }
    EXPECT_FALSE(anim->IsKindOf(&T2dAnimation::ClassId));
    StandIn standIn(anim);
    // IsKindOf also accepts the class of the source, while IsA looks at the object's own classes
    // only. StandIn derives from TAnimation directly, so only the first holds for T3dAnimation.
    EXPECT_TRUE(standIn.IsKindOf(&T3dAnimation::ClassId));
    EXPECT_FALSE(standIn.IsA(&T3dAnimation::ClassId));
}

TEST(SkeletalAnimation, AMessageYieldsAtMostTheChannelLimit) {
    DoRurodEri::SkeletalAnimation m;
    m.set_name("huge");
    // The <= adds one channel more than the limit, 65537 in all. Only the first has a name, which
    // shows below that the cut is made at the end.
    for (int i = 0; i <= kMaxAnimationChannels; ++i) m.add_channels()->set_name(i == 0 ? "first" : "");
    TR50Test::LogCapture log;
    TSkeletalAnimationPtr anim = CreateSkeletalAnimation("", m);
    EXPECT_EQ(anim->GetChannels().size(), size_t(kMaxAnimationChannels));
    EXPECT_EQ(anim->GetChannels()[0].name, str("first"));
    EXPECT_TRUE(log.Contains("TSkeletalAnimation : Animation huge has 65537 channels; the first 65536 are read"))
        << log.Text();
    // The channels have no keys at all, yet none is reported as dropped: zero translations and
    // scales are enough for zero rotations.
    EXPECT_EQ(log.LineCount(), 1);
}

}  // namespace
}  // namespace TR50
