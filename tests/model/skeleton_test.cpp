// Skeletons: the bind pose of a skeleton read from its message, parents that
// are no earlier bone, identifier maps, the message written back, copies
// that pose on their own, the world matrix of a posed bone, and the blend of
// playing animations (weights, bones no animation drives, entries of weight
// 0 and their clocks, opposite quaternions, stand-in animations) and the
// bone limit of a message.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/model/animationinstance3d.h"
#include "core/model/modelconvert.h"
#include "core/model/quaternion.h"
#include "core/model/skeleton.h"
#include "support/handclock.h"
#include "support/logcapture.h"

namespace TR50 {
namespace {

using TR50Test::HandClock;

TVec4 AboutZ(float angle)
{
    // Half angles, as a unit quaternion needs them. Together with AboutX this gives rotations
    // about different axes, so a mix-up of axes or factors cannot go unnoticed.
    return TVec4(0, 0, std::sin(angle / 2), std::cos(angle / 2));
}

TVec4 AboutX(float angle)
{
    return TVec4(std::sin(angle / 2), 0, 0, std::cos(angle / 2));
}

void AddBone(DoRurodEri::Skeleton& m, const char* sid, const char* node, int parent, const TVec4& rotation,
             const TVec3& translation, bool writeParent = true)
{
    auto* b = m.add_bones();
    b->set_sid(sid);
    b->set_node_id(node);
    // A field that is not written differs from a written 0 in the message but reads as 0, so
    // leaving it out makes the bone a child of bone 0.
    if (writeParent) b->set_parent(parent);
    Vec4ToMessage(rotation, b->mutable_rotation()->mutable_xyzw());
    Vec3ToMessage(translation, b->mutable_translation());
}

// The column-vector matrix of a rotation followed by a translation.
TMat4 Rigid(const TVec4& rotation, const TVec3& translation)
{
    TMat4 m = QuatToMatrix(rotation);
    // Column vectors put the translation into the last column, which is the w of the first three
    // rows. Matrices therefore chain as parent * child.
    m.r[0].w = translation.x;
    m.r[1].w = translation.y;
    m.r[2].w = translation.z;
    return m;
}

void ExpectNear(const TMat4& a, const TMat4& b, const char* what)
{
    // The tolerance covers rounding in the sines, in the matrix products and on the way from
    // matrix to quaternion and back.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.At(r, c), b.At(r, c), 1e-5f) << what << " [" << r << "][" << c << "]";
}

// Root "hip" at (0, 1, 0) turned 90 degrees about z, child "knee" one unit
// along its parent's x.
DoRurodEri::Skeleton TwoBones()
{
    DoRurodEri::Skeleton m;
    m.set_name("rig");
    AddBone(m, "j_hip", "hip", -1, AboutZ(float(M_PI / 2)), TVec3(0, 1, 0));
    // The parent is not written here. As the second bone, the knee becomes a child of the hip only
    // through the default 0.
    AddBone(m, "j_knee", "knee", 0, TVec4(0, 0, 0, 1), TVec3(1, 0, 0), false);
    return m;
}

TEST(Skeleton, BuiltFromItsMessageStandsInTheBindPose) {
    TSkeletonPtr skeleton = CreateSkeleton(TwoBones());
    ASSERT_TRUE(skeleton);
    EXPECT_EQ(skeleton->GetName(), str("rig"));
    ASSERT_EQ(skeleton->GetBoneCount(), 2);
    const TBone& hip = skeleton->GetBones()[0];
    const TBone& knee = skeleton->GetBones()[1];
    EXPECT_EQ(hip.GetParent(), -1);
    EXPECT_EQ(knee.GetParent(), 0) << "an absent parent field reads as bone 0";
    EXPECT_EQ(knee.GetJointId(), str("j_knee"));
    EXPECT_EQ(knee.GetNodeId(), str("knee"));
    ExpectNear(hip.GetBindMatrix(), Rigid(AboutZ(float(M_PI / 2)), TVec3(0, 1, 0)), "hip bind");
    EXPECT_FALSE(hip.IsPoseSet());
    // A bone that no animation has posed carries this marker, and its world matrix comes from the
    // bind matrix instead.
    EXPECT_EQ(hip.GetPoseRotation().w, kPoseUnset);
    ExpectNear(hip.GetWorldMatrix(), hip.GetBindMatrix(), "hip world");
    // CreateSkeleton leaves the world matrices up to date, so they can be read without an update
    // first.
    ExpectNear(knee.GetWorldMatrix(), hip.GetBindMatrix() * knee.GetBindMatrix(), "knee world");
    // The knee sits one unit along the hip's turned x axis (column 0 of
    // its rotation, (0, -1, 0)), from (0, 1, 0): at the origin.
    EXPECT_NEAR(knee.GetWorldMatrix().At(0, 3), 0, 1e-6f);
    EXPECT_NEAR(knee.GetWorldMatrix().At(1, 3), 0, 1e-6f);
    EXPECT_EQ(skeleton->FindJoint("j_knee"), 1);
    EXPECT_EQ(skeleton->FindNode("hip"), 0);
    // Joint ids and node ids are looked up in separate maps. "j_hip" is a joint id, so the search
    // among the nodes finds nothing.
    EXPECT_EQ(skeleton->FindNode("j_hip"), -1);
}

TEST(Skeleton, ParentsThatAreNoEarlierBoneMakeRoots) {
    struct Case {
        const char* name;
        int parent;  // of bone 2, the last of three
        // Bone 2 may name 0 or 1 as its parent, or -1 for a root. Its own index, a later one and
        // anything below -1 turn into -1, so that a parent always comes before its children and
        // one pass in order can compute the world matrices.
        int want;
        bool logged;
    } cases[] = {
        {"root", -1, -1, false}, {"earlier", 1, 1, false}, {"first", 0, 0, false}, {"itself", 2, -1, true},
        {"later", 3, -1, true},  {"far away", 1000000, -1, true}, {"below -1", -7, -1, true},
    };
    for (const Case& c : cases) {
        DoRurodEri::Skeleton m;
        m.set_name("legs");
        AddBone(m, "a", "a", -1, TVec4(0, 0, 0, 1), TVec3(1, 0, 0));
        AddBone(m, "b", "b", 0, TVec4(0, 0, 0, 1), TVec3(0, 1, 0));
        AddBone(m, "c", "c", c.parent, TVec4(0, 0, 0, 1), TVec3(0, 0, 1));
        TR50Test::LogCapture log;
        TSkeletonPtr skeleton = CreateSkeleton(m);
        EXPECT_EQ(skeleton->GetBones()[2].GetParent(), c.want) << c.name;
        // Only a parent that had to be replaced is logged; a written -1 is an ordinary root and
        // stays silent.
        EXPECT_EQ(log.LineCount(), c.logged ? 1 : 0) << c.name << ": " << log.Text();
        if (c.logged) {
            EXPECT_TRUE(log.Contains("legs") && log.Contains("bone c")) << log.Text();
        }
        // A root stands at its own translation.
        TVec3 expected = c.want == -1 ? TVec3(0, 0, 1) : c.want == 0 ? TVec3(1, 0, 1) : TVec3(1, 1, 1);
        const TMat4& world = skeleton->GetBones()[2].GetWorldMatrix();
        EXPECT_EQ(TVec3(world.At(0, 3), world.At(1, 3), world.At(2, 3)), expected) << c.name;
    }
}

TEST(Skeleton, LaterDuplicateIdentifiersWinAndTheMessageReadsBack) {
    std::vector<TBone> bones = {
        TBone("j", "n", -1, Rigid(AboutX(0.5f), TVec3(1, 2, 3))),
        TBone("j", "other", 0, Rigid(AboutZ(-0.25f), TVec3(0, 0, 4))),
        TBone("k", "n", 0, Rigid(TVec4(0, 0, 0, 1), TVec3(-1, 0, 0))),
    };
    TSkeleton skeleton("dup", bones);
    // Bones 0 and 1 share the joint id "j" and bones 0 and 2 the node id "n", so the two lookups
    // have to end at different bones, 1 and 2.
    EXPECT_EQ(skeleton.FindJoint("j"), 1);
    EXPECT_EQ(skeleton.FindNode("n"), 2);
    // Three bones but two different joint ids: a duplicate replaces its entry and adds none.
    EXPECT_EQ(skeleton.GetJointMap().size(), 2u);

    DoRurodEri::Skeleton written;
    skeleton.ToProtoBuf(written);
    EXPECT_EQ(written.name(), "dup");
    ASSERT_EQ(written.bones_size(), 3);
    // A root has to write its -1 explicitly, because an absent field would read back as a child of
    // bone 0.
    EXPECT_TRUE(written.bones(0).has_parent());
    EXPECT_EQ(written.bones(0).parent(), -1);
    EXPECT_FALSE(written.bones(1).has_parent()) << "parent 0 is the field's default";
    DoRurodEri::Skeleton parsed;
    ASSERT_TRUE(parsed.ParseFromString(written.SerializeAsString()));
    TSkeletonPtr back = CreateSkeleton(parsed);
    ASSERT_EQ(back->GetBoneCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back->GetBones()[i].GetParent(), bones[size_t(i)].GetParent()) << i;
        EXPECT_EQ(back->GetBones()[i].GetJointId(), bones[size_t(i)].GetJointId()) << i;
        // The message stores rotation and translation, not the matrix. The bind matrix is taken
        // apart and built again, so it matches only within the tolerance.
        ExpectNear(back->GetBones()[i].GetBindMatrix(), bones[size_t(i)].GetBindMatrix(), "bind read back");
    }
}

TEST(Skeleton, APosedBoneScalesColumnsAndTakesItsTranslation) {
    TBone parent("p", "p", -1, Rigid(TVec4(0, 0, 0, 1), TVec3(10, 0, 0)));
    // The child multiplies with the parent's world matrix, so the parent has to be updated first.
    // A null parent makes it a root.
    parent.UpdateWorldTransform(nullptr);
    TBone bone("b", "b", 0, Rigid(AboutX(1.0f), TVec3(5, 5, 5)));
    // The bind matrix has another axis and another translation, so a fallback to it, or a mix of
    // bind and pose, would be noticed.
    bone.SetPose(AboutZ(float(M_PI / 2)), TVec3(1, 2, 3), TVec3(2, 3, 4));
    bone.UpdateWorldTransform(&parent);
    TMat4 local = QuatToMatrix(AboutZ(float(M_PI / 2)));
    for (int r = 0; r < 3; ++r) {
        // Scaling the columns applies the scale along the bone's own axes before the rotation.
        // Three different factors tell this from scaling the rows, which would stretch along the
        // axes of the parent.
        local.At(r, 0) *= 2;
        local.At(r, 1) *= 3;
        local.At(r, 2) *= 4;
    }
    local.At(0, 3) = 1;
    local.At(1, 3) = 2;
    local.At(2, 3) = 3;
    ExpectNear(bone.GetWorldMatrix(), parent.GetWorldMatrix() * local, "posed");
    // Only the translation decides whether the pose counts.
    bone.SetPose(AboutZ(1), TVec3(kPoseUnset, 0, 0), TVec3(1, 1, 1));
    bone.UpdateWorldTransform(&parent);
    ExpectNear(bone.GetWorldMatrix(), parent.GetWorldMatrix() * bone.GetBindMatrix(), "translation unset");
}

// An animation of one frame per channel: each named bone gets its rotation
// and translation, scale 1.
TSkeletalAnimationPtr Still(const std::vector<std::pair<const char*, std::pair<TVec4, TVec3>>>& poses)
{
    std::vector<TAnimationChannel> channels;
    for (const auto& [name, pose] : poses) {
        TAnimationChannel c;
        c.name = name;
        // With a single key the sample is the same at any time, so the blend tests depend on
        // weights alone and not on the clock.
        c.rotations = {pose.first};
        c.translations = {pose.second};
        c.scales = {TVec3(1, 1, 1)};
        channels.push_back(c);
    }
    return std::make_shared<TSkeletalAnimation>("still", channels, 1.0f);
}

class SkeletonBlendTest : public ::testing::Test {
protected:
    T3dAnimationInstancePtr Play(const TAnimationPtr& animation, float weight)
    {
        return std::make_shared<T3dAnimationInstance>(animation, clock, weight);
    }
    // The instances share this clock, so setting its value moves the time of them all.
    std::shared_ptr<HandClock> clock = std::make_shared<HandClock>();
};

TEST_F(SkeletonBlendTest, WeightedSamplesMakeThePose) {
    TSkeletonPtr rig = CreateSkeleton(TwoBones());
    const TVec4 q1 = AboutZ(0.2f), q2 = AboutX(0.6f);
    auto a = Still({{"hip", {q1, TVec3(1, 0, 0)}}});
    auto b = Still({{"hip", {q2, TVec3(0, 4, 8)}}});

    // One animation of weight 1: the pose is the sample itself.
    rig->ApplyAnimations({Play(a, 1)});
    // This reference is kept while further blends are applied, so each check below reads the pose
    // of the latest ApplyAnimations.
    const TBone& hip = rig->GetBones()[0];
    ASSERT_TRUE(hip.IsPoseSet());
    EXPECT_EQ(hip.GetPoseTranslation(), TVec3(1, 0, 0));
    EXPECT_NEAR(hip.GetPoseRotation().Dot(q1), 1.0f, 1e-6f);
    // The knee has no channel: it falls back to its bind matrix, moving
    // with the posed hip.
    EXPECT_FALSE(rig->GetBones()[1].IsPoseSet());
    // ApplyAnimations sets poses; the world matrices are brought up to date by this call, which is
    // why it comes before they are compared.
    rig->UpdateWorldTransforms();
    ExpectNear(rig->GetBones()[1].GetWorldMatrix(), hip.GetWorldMatrix() * rig->GetBones()[1].GetBindMatrix(),
               "knee follows");

    // Weights 1 and 3.
    rig->ApplyAnimations({Play(a, 1), Play(b, 3)});
    // The sum is divided by the total weight 4: x = (1 * 1 + 3 * 0) / 4 = 0.25, y = 3 * 4 / 4 = 3
    // and z = 3 * 8 / 4 = 6.
    EXPECT_NEAR(hip.GetPoseTranslation().x, 0.25f, 1e-6f);
    EXPECT_NEAR(hip.GetPoseTranslation().y, 3.0f, 1e-6f);
    EXPECT_NEAR(hip.GetPoseTranslation().z, 6.0f, 1e-6f);
    // Scales are averaged in the same way. Without the division, weights 1 and 3 would enlarge the
    // bone four times.
    EXPECT_EQ(hip.GetPoseScale(), TVec3(1, 1, 1));
    // The blended rotation is the weighted sum of the quaternions brought back to length 1.
    // Dividing by the total weight first would not change its direction.
    TVec4 sum = q1 + q2 * 3;
    sum.Normalize();
    EXPECT_NEAR(hip.GetPoseRotation().Dot(sum), 1.0f, 1e-6f);

    // The same rotation with opposite signs keeps it instead of cancelling.
    auto c = Still({{"hip", {-q1, TVec3(1, 0, 0)}}});
    rig->ApplyAnimations({Play(a, 1), Play(c, 1)});
    EXPECT_NEAR(std::fabs(hip.GetPoseRotation().Dot(q1)), 1.0f, 1e-6f);

    // Nothing drives the hip any more: bind pose again.
    rig->ApplyAnimations({});
    EXPECT_FALSE(hip.IsPoseSet());
    rig->UpdateWorldTransforms();
    ExpectNear(hip.GetWorldMatrix(), hip.GetBindMatrix(), "bind again");
}

TEST_F(SkeletonBlendTest, EntriesOfWeightZeroNeitherCountNorRefreshTheirClock) {
    TSkeletonPtr rig = CreateSkeleton(TwoBones());
    auto a = Still({{"hip", {AboutZ(0.2f), TVec3(1, 0, 0)}}});
    auto b = Still({{"hip", {AboutX(0.6f), TVec3(0, 4, 8)}}});
    // Both instances start at 1000 ms, then the clock is set back to 0:
    // their starts lie ahead of it.
    clock->now = 1000;
    T3dAnimationInstancePtr counted = Play(a, 1), idle = Play(b, 0);
    clock->now = 0;
    // Weight 0 skips an entry before its time is read, and reading the time is what pulls back a
    // start that lies ahead of the clock.
    rig->ApplyAnimations({counted, idle});
    EXPECT_EQ(rig->GetBones()[0].GetPoseTranslation(), TVec3(1, 0, 0));
    clock->now = 250;
    // The start now stands at 0, so 250 ms on the clock are 0.25 s. With the old start at 1000 the
    // time would still be 0.
    EXPECT_FLOAT_EQ(counted->GetTime(), 0.25f) << "the counted entry's start was pulled back to 0";
    EXPECT_FLOAT_EQ(idle->GetTime(), 0.0f) << "the idle entry's start still lies ahead";

    // Only zero-weight entries: nothing is posed.
    rig->ApplyAnimations({idle});
    EXPECT_FALSE(rig->GetBones()[0].IsPoseSet());
}

TEST_F(SkeletonBlendTest, AnimationsAreFoundThroughWhatTheyStandFor) {
    auto real = Still({{"knee", {AboutZ(0.3f), TVec3(0, 0, 5)}}});
    struct StandIn : TAnimation {
        explicit StandIn(TAssetPtr s) : TAnimation("standin"), source(std::move(s)) {}
        TAssetPtr GetSource() const override { return source; }
        float GetLength() const override { return 1; }
        TAssetPtr source;
    };
    auto outer = std::make_shared<StandIn>(std::make_shared<StandIn>(real));
    EXPECT_EQ(CastToT3dAnimation(outer), real);
    EXPECT_EQ(CastToT3dAnimation(real), real);
    // A chain that ends without a source yields null, just as a null animation does.
    EXPECT_FALSE(CastToT3dAnimation(std::make_shared<StandIn>(nullptr)));
    EXPECT_FALSE(CastToT3dAnimation(nullptr));

    TSkeletonPtr rig = CreateSkeleton(TwoBones());
    rig->ApplyAnimations({Play(outer, 1), Play(std::make_shared<StandIn>(nullptr), 1), nullptr});
    EXPECT_EQ(rig->GetBones()[1].GetPoseTranslation(), TVec3(0, 0, 5));
}

TEST_F(SkeletonBlendTest, CopiesPoseOnTheirOwn) {
    TSkeletonPtr original = CreateSkeleton(TwoBones());
    TSkeleton copy(*original);
    EXPECT_EQ(copy.GetName(), original->GetName());
    // The copy has its own working identifier maps, not only the bones.
    EXPECT_EQ(copy.FindNode("knee"), 1);
    copy.ApplyAnimations({Play(Still({{"hip", {AboutZ(1), TVec3(9, 9, 9)}}}), 1)});
    copy.UpdateWorldTransforms();
    EXPECT_TRUE(copy.GetBones()[0].IsPoseSet());
    EXPECT_FALSE(original->GetBones()[0].IsPoseSet());
    // The hip is a root, so the x of its pose translation is also that of its world matrix.
    EXPECT_EQ(copy.GetBoneWorldMatrix(0).At(0, 3), 9.0f);
    ExpectNear(original->GetBoneWorldMatrix(0), original->GetBones()[0].GetBindMatrix(), "original untouched");
}

TEST(Skeleton, AMessageYieldsAtMostTheBoneLimit) {
    DoRurodEri::Skeleton m;
    m.set_name("huge");
    // The <= makes 65537 bones, one more than the limit.
    for (int i = 0; i <= kMaxSkeletonBones; ++i) {
        auto* b = m.add_bones();
        b->set_sid("j");
        b->set_node_id("n");
        // Each bone hangs below the one before it and bone 0 gets -1. All parents are valid, so
        // the single log line expected below can only be the one about the limit.
        b->set_parent(i - 1);
    }
    TR50Test::LogCapture log;
    TSkeletonPtr skeleton = CreateSkeleton(m);
    EXPECT_EQ(skeleton->GetBoneCount(), kMaxSkeletonBones);
    EXPECT_TRUE(log.Contains("TSkeleton : Skeleton huge has 65537 bones; the first 65536 are read")) << log.Text();
    EXPECT_EQ(log.LineCount(), 1);
    // All bones share one node id and the last one read wins, so index 65535 shows that the bone
    // past the limit never reached the map.
    EXPECT_EQ(skeleton->FindNode("n"), kMaxSkeletonBones - 1);
}

}  // namespace
}  // namespace TR50
