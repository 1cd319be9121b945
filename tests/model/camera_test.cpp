// Cameras: the transform exactly as the message holds it (zeros without
// one), the class tests, the round trip through the message, and that the
// asset manager never sees a camera.
#include <gtest/gtest.h>

#include <cstring>

#include "core/asset/assetmanager.h"
#include "core/model/camera.h"
#include "core/model/mesh.h"
#include "core/model/modelconvert.h"

namespace TR50 {
namespace {

// Cameras are made here in two ways that start differently: CreateCamera copies what the message
// holds, so a missing transform gives zeros, while the TCameraImpl constructor starts from the
// default matrix. The first test takes one matrix from message to camera, back to a message,
// through serialized bytes and into a second camera.
TEST(Camera, TransformComesFromTheMessageAsItStands) {
    DoRurodEri::Camera bare;
    bare.set_name("cam0");
    TCameraPtr zero = CreateCamera("models/room", bare);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->GetName(), str("cam0"));
    for (int r = 0; r < 4; ++r) EXPECT_EQ(zero->GetTransform().r[r], TVec4(0, 0, 0, 0)) << "row " << r;

    TMat4 m;
    // The tiny 1e-30 would reveal any step that flushes small values to zero.
    m.Set(0.5f, 0, -0.25f, 3, 0, 2, 0, -7, 1e-30f, 0, 1, 9, 0, 0, 0, 1);
    DoRurodEri::Camera full;
    full.set_name("cam1");
    Mat4ToMessage(m, full.mutable_transform());
    TCameraPtr camera = CreateCamera("models/room", full);
    EXPECT_EQ(camera->GetTransform(), m);

    // Written back and parsed again, every value and the name survive.
    DoRurodEri::Camera written;
    camera->ToProtoBuf(written);
    DoRurodEri::Camera parsed;
    ASSERT_TRUE(parsed.ParseFromString(written.SerializeAsString()));
    // The first argument is empty this time, and the name still comes out as "cam1": it is taken
    // from the message alone.
    TCameraPtr again = CreateCamera("", parsed);
    EXPECT_EQ(again->GetName(), str("cam1"));
    // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal.
    EXPECT_EQ(std::memcmp(&again->GetTransform(), &m, sizeof m), 0);
}

TEST(Camera, ConstructedCameraIsLoadedWithTheIdentity) {
    TCameraImpl camera("c");
    EXPECT_EQ(camera.GetTransform(), TMat4());
    EXPECT_EQ(camera.GetLoadState(), TAsset::kLoaded);
    EXPECT_TRUE(camera.DoLoad());
    EXPECT_STREQ(camera.GetClassName(), "TCameraImpl");
    // DoLoad only reports the state: once it is set back to kNotLoaded, the call returns false and
    // does not load again.
    camera.SetLoadState(TAsset::kNotLoaded);
    EXPECT_FALSE(camera.DoLoad());
}

TEST(Camera, ClassTestsKnowOnlyTheCameraFamily) {
    TCameraImpl camera("c");
    struct Case {
        const char* name;
        TAssetClassId id;
        bool answer;
    } cases[] = {
        {"TCameraImpl", &TCameraImpl::ClassId, true},
        {"TCamera", &TCamera::ClassId, true},
        {"TAsset", &TAsset::ClassId, true},
        {"TMesh", &TMesh::ClassId, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(camera.IsKindOf(c.id), c.answer) << c.name;
        EXPECT_EQ(camera.IsA(c.id), c.answer) << c.name;
    }
}

TEST(Camera, IsNotRegistered) {
    TAssetManager manager;
    DoRurodEri::Camera message;
    message.set_name("cam");
    TCameraPtr camera = CreateCamera("models/room", message);
    ASSERT_TRUE(camera);
    // This is the prefix<name> form under which parts of a container file are registered.
    EXPECT_FALSE(manager.FindAsset("models/room<cam>"));
    // The count also rules out an entry under some other name.
    EXPECT_EQ(manager.GetEntryCount(), 0u);
}

}  // namespace
}  // namespace TR50
