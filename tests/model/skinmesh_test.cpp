// Skinned meshes on a two-bone skeleton and a four-vertex skin made in code:
// the bind pose leaves vertices in place, a posed bone moves its vertices
// (one influence, two halves, weights that do not sum to 1), skin bones the
// skeleton lacks and slots beyond the skin bones, the refusals of
// CreateSkinMesh, the weight records both ways, two skeletons of one name,
// the colour format, and drawing: before and after skinning, meshes placed
// on bones with the world matrix restored.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/model/modelconvert.h"
#include "core/model/quaternion.h"
#include "core/model/skeleton.h"
#include "core/model/skinmesh.h"
#include "core/render/effect.h"
#include "core/render/renderer.h"
#include "platform/gpudevice.h"
#include "render/render_fixture.h"
#include "support/logcapture.h"

namespace TR50 {
namespace {

// The quaternion is laid out as x, y, z, w and holds the half angle, so 90 degrees gives (0, 0,
// 0.7071, 0.7071). Sine and cosine of one angle keep it at unit length, so it needs no
// normalising.
TVec4 TurnAboutZ(float angle)
{
    return TVec4(0, 0, std::sin(angle / 2), std::cos(angle / 2));
}

TMat4 Translation(float x, float y, float z)
{
    // Relies on a default TMat4 being the identity. The offsets go into the fourth column, the
    // column-vector form that bones and bind matrices use here; the renderer's world matrix keeps
    // its offsets in the last row instead.
    TMat4 m;
    m.At(0, 3) = x;
    m.At(1, 3) = y;
    m.At(2, 3) = z;
    return m;
}

// Bone 0 ("j0", node "n0") at the origin, bone 1 ("j1", node "n1") its
// child two units along x.
TSkeletonPtr TwoBoneRig(const char* name = "rig")
{
    return std::make_shared<TSkeleton>(
        name, std::vector<TBone>{TBone("j0", "n0", -1, TMat4()), TBone("j1", "n1", 0, Translation(2, 0, 0))});
}

// A pose of bone 1: its bind translation, turned by QuatToMatrix(TurnAboutZ(90
// degrees)), which takes x to -y and y to x.
void BendBone1(TSkeleton& skeleton)
{
    TAnimationChannel c;
    // The channel is bound by the node name "n1", not by the joint name "j1" that skins use to
    // find the same bone.
    c.name = "n1";
    c.rotations = {TurnAboutZ(float(M_PI / 2))};
    // The animated translation takes the place of the bind translation and is not added to it. It
    // therefore repeats the (2, 0, 0) of the rig, which keeps the bone's origin where it was and
    // leaves the turn as the only change.
    c.translations = {TVec3(2, 0, 0)};
    c.scales = {TVec3(1, 1, 1)};
    auto anim = std::make_shared<TSkeletalAnimation>("bend", std::vector<TAnimationChannel>{c}, 1.0f);
    skeleton.ApplyAnimations({std::make_shared<T3dAnimationInstance>(anim, nullptr, 1.0f)});
    // World matrices follow from the local pose, so this comes after ApplyAnimations; skinning and
    // drawing on bones depend on them.
    skeleton.UpdateWorldTransforms();
}

// Fills the slots in the order given and leaves the remaining ones as a fresh TSkinWeights has
// them. The slot number is not checked, so pass at most four pairs.
TSkinWeights Weights(std::initializer_list<std::pair<int, float>> influences)
{
    TSkinWeights w;
    int k = 0;
    for (auto [bone, weight] : influences) {
        w.bones[k] = uint16_t(bone);
        w.weights[k] = weight;
        ++k;
    }
    return w;
}

// Four vertices, all at (3, 1, 0) but the first at (0, 1, 0), with normals
// along x; each influence set in turn.
std::shared_ptr<TSkinMesh> FourVertexSkin(const std::vector<TSkinWeights>& weights,
                                          const std::vector<str>& names = {"j0", "j1"})
{
    // Fields run position, normal, u, v. Vertices 1 to 3 share position and normal, so after
    // skinning they can differ there only through their weights.
    std::vector<TMeshVertex> vertices = {
        {0, 1, 0, 1, 0, 0, 0, 0}, {3, 1, 0, 1, 0, 0, 1, 0}, {3, 1, 0, 1, 0, 0, 0, 1}, {3, 1, 0, 1, 0, 0, 1, 1}};
    auto inner = std::make_shared<TMeshImpl>("quad", vertices, std::vector<uint16_t>{0, 1, 2, 2, 1, 3},
                                             kPrimTriangleList);
    // Bind matrices: the inverse of each bone's bind-pose world matrix.
    std::vector<TMat4> binds = {TMat4(), Translation(-2, 0, 0)};
    // The constructor is handed one bind matrix per bone name. Names beyond the second would get
    // an identity bind; with the default two names this changes nothing.
    binds.resize(names.size(), TMat4());
    return std::make_shared<TSkinMesh>("skin", inner, weights, binds, names);
}

TVec3 PositionOf(const TMeshVertex& v)
{
    return TVec3(v.x, v.y, v.z);
}

TVec3 VertexNormal(const TMeshVertex& v)
{
    return TVec3(v.nx, v.ny, v.nz);
}

void ExpectNear(const TVec3& got, const TVec3& want, const std::string& what)
{
    // The tolerance is absolute and applies to each component. EXPECT rather than ASSERT lets a
    // caller's loop go on to the remaining vertices after a mismatch.
    EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

// In the bind pose a bone's world matrix times its bind matrix is the identity, so each influence
// gives back the original vertex, and weights that sum to 1 blend copies of the same point. The
// third and fourth vertices check this for mixed weights, the fourth with its influences listed in
// reverse bone order.
TEST(SkinMesh, BindPoseLeavesEveryVertexInPlace) {
    // A skeleton with turned bones, to make the bind matrices non-trivial.
    TMat4 b0 = QuatToMatrix(TurnAboutZ(0.7f));
    b0.At(0, 3) = 1;
    TMat4 b1 = QuatToMatrix(TurnAboutZ(-1.1f));
    b1.At(1, 3) = 3;
    TSkeleton skeleton("rig", {TBone("j0", "n0", -1, b0), TBone("j1", "n1", 0, b1)});
    // Bone 1 is a child of bone 0, so its bind matrix must be the inverse of its world matrix,
    // which includes b0, and not of b1 alone. Inverting b1 would leave the parent's turn and
    // offset in the result.
    std::vector<TMat4> binds = {skeleton.GetBoneWorldMatrix(0).Inverse(), skeleton.GetBoneWorldMatrix(1).Inverse()};
    // All normals have unit length, because skinning brings its normals to length 1; a longer or
    // shorter one would not come back as it went in.
    std::vector<TMeshVertex> vertices = {
        {0, 1, 0, 0, 0, 1, 0, 0}, {3, 1, 2, 0.6f, 0.8f, 0, 1, 0}, {-3, 1, 0, 1, 0, 0, 0, 1}, {3, -5, 1, 0, 1, 0, 1, 1}};
    auto inner = std::make_shared<TMeshImpl>("quad", vertices, std::vector<uint16_t>{0, 1, 2, 3}, kPrimTriangleStrip);
    TSkinMesh skin("skin", inner,
                   {Weights({{0, 1}}), Weights({{1, 1}}), Weights({{0, 0.5f}, {1, 0.5f}}),
                    Weights({{1, 0.7f}, {0, 0.3f}})},
                   binds, {"j0", "j1"});
    skin.Skin(skeleton);
    for (int v = 0; v < 4; ++v) {
        ExpectNear(PositionOf(skin.GetVertices()[v]), PositionOf(vertices[size_t(v)]), "position " + std::to_string(v));
        ExpectNear(VertexNormal(skin.GetVertices()[v]), VertexNormal(vertices[size_t(v)]), "normal " + std::to_string(v));
    }
}

TEST(SkinMesh, PosedBoneMovesItsVerticesByTheirWeights) {
    auto skin = FourVertexSkin({Weights({{0, 1}}), Weights({{1, 1}}), Weights({{0, 0.5f}, {1, 0.5f}}),
                                Weights({{1, 0.5f}})});
    TSkeletonPtr rig = TwoBoneRig();
    BendBone1(*rig);
    skin->Skin(rig);
    const float h = std::sqrt(0.5f);
    // Bone 1 takes (3, 1, 0) to (1, 1, 0) with its bind matrix, turns that to (1, -1, 0) and moves
    // it to (3, -1, 0). Averaged with the unmoved (3, 1, 0) this gives (3, 0, 0), and a lone
    // weight of 0.5 gives (1.5, -0.5, 0). Positions are thus scaled by the weight sum, while
    // normals are brought back to unit length: (0.5, -0.5, 0) becomes (h, -h, 0).
    struct Case {
        const char* name;
        TVec3 position, normal;
    } want[] = {
        {"bone 0 only, unmoved", TVec3(0, 1, 0), TVec3(1, 0, 0)},
        {"bone 1 only, turned about its origin", TVec3(3, -1, 0), TVec3(0, -1, 0)},
        {"two halves average", TVec3(3, 0, 0), TVec3(h, -h, 0)},
        {"half a weight is not renormalised", TVec3(1.5f, -0.5f, 0), TVec3(0, -1, 0)},
    };
    for (int v = 0; v < 4; ++v) {
        ExpectNear(PositionOf(skin->GetVertices()[v]), want[v].position, want[v].name);
        ExpectNear(VertexNormal(skin->GetVertices()[v]), want[v].normal, want[v].name);
        // Texture coordinates are copied and not blended, so exact equality is right here.
        EXPECT_EQ(skin->GetVertices()[v].u, skin->GetInnerMesh()->GetVertices()[v].u) << want[v].name;
    }
    // Skinning again from the unchanged inner vertices: poses never pile up.
    skin->Skin(rig);
    ExpectNear(PositionOf(skin->GetVertices()[1]), TVec3(3, -1, 0), "skinned twice");
}

// A Skin message over the four-vertex quad with the given records (bone
// index, weight pairs), bone names and as many bind matrices as matrices.
DoRurodEri::Skin SkinMessage(const std::vector<std::vector<std::pair<uint32_t, float>>>& records,
                             const std::vector<const char*>& names, int matrices, int vertices = 4)
{
    // Vertex, record, name and matrix counts are set independently of one another, so that a
    // caller can build messages whose counts disagree.
    DoRurodEri::Skin m;
    m.set_name("body");
    DoRurodEri::Mesh* mesh = m.mutable_mesh();
    mesh->set_name("bodymesh");
    // All vertices are alike, so differences after skinning come from the weight records alone.
    for (int v = 0; v < vertices; ++v) {
        auto* vertex = mesh->add_vertices();
        Vec3ToMessage(TVec3(3, 1, 0), vertex->mutable_position());
        Vec3ToMessage(TVec3(1, 0, 0), vertex->mutable_normal());
    }
    for (uint32_t i : {0u, 1u, 2u}) mesh->add_indices(i);
    for (const auto& record : records) {
        auto* data = m.add_vertex_skin_data();
        for (auto [bone, weight] : record) {
            data->add_bone_indices(bone);
            data->add_weights(weight);
        }
    }
    for (const char* name : names) m.add_bones(name);
    // Matrix 1 undoes the (2, 0, 0) offset of bone "j1" in TwoBoneRig; any other is the identity,
    // which suits a bone at the origin.
    for (int i = 0; i < matrices; ++i) Mat4ToMessage(i == 1 ? Translation(-2, 0, 0) : TMat4(), m.add_bone_matrices());
    return m;
}

TEST(SkinMesh, MissingBonesAndSlotsBeyondTheSkinBonesContributeNothing) {
    TAssetManager manager;
    TR50Test::LogCapture log;
    // Skin bone 1 names a joint the skeleton lacks; slot 7 names no skin bone.
    TSkinMeshPtr skin = CreateSkinMesh(
        "m/hero", SkinMessage({{{1, 1}}, {{0, 0.5f}, {1, 0.5f}}, {{7, 1}}, {{7, 0.5f}, {0, 0.25f}, {1, 0.25f}}},
                              {"j0", "ghost"}, 2));
    ASSERT_TRUE(skin);
    EXPECT_TRUE(log.Contains("TSkinMesh : Skin body: 2 influences name no skin bone of 2 and are dropped"))
        << log.Text();
    // The slot-7 influences are gone; what followed them moved up.
    const TSkinWeights& last = skin->GetSkinWeights()[3];
    EXPECT_EQ(last.InfluenceCount(), 2);
    EXPECT_EQ(last.bones[0], 0);
    EXPECT_EQ(last.weights[0], 0.25f);
    EXPECT_EQ(last.bones[2], 0xFFFF);
    EXPECT_EQ(skin->GetSkinWeights()[2].InfluenceCount(), 0);

    TSkeletonPtr rig = TwoBoneRig();
    // The rig's own bone 1 is bent so that a lookup by index instead of by name would show:
    // "ghost" would then pick up "j1" and move vertex 0 to (3, -1, 0).
    BendBone1(*rig);
    skin->Skin(rig);
    // A vertex that no bone reaches keeps its place instead of falling to the origin. Otherwise
    // the lost share is not made up: 0.5 of (3, 1, 0) from bone 0 is (1.5, 0.5, 0), and 0.25 of it
    // is (0.75, 0.25, 0).
    struct Case {
        const char* name;
        TVec3 position;
    } want[] = {
        {"only a missing bone: kept", TVec3(3, 1, 0)},
        {"half from bone 0, nothing from the missing one", TVec3(1.5f, 0.5f, 0)},
        {"no influence left: kept", TVec3(3, 1, 0)},
        {"a quarter from bone 0", TVec3(0.75f, 0.25f, 0)},
    };
    for (int v = 0; v < 4; ++v) {
        ExpectNear(PositionOf(skin->GetVertices()[v]), want[v].position, want[v].name);
        // Bone 0 does not turn and normals are brought to unit length, so even a total weight of
        // 0.25 leaves the normal at (1, 0, 0).
        ExpectNear(VertexNormal(skin->GetVertices()[v]), TVec3(1, 0, 0), want[v].name);
    }
}

TEST(SkinMesh, CreateSkinMeshRefusesSkinsThatDoNotFitTheirMesh) {
    TAssetManager manager;
    std::vector<std::vector<std::pair<uint32_t, float>>> four = {{{0, 1}}, {{0, 1}}, {{1, 1}}, {{1, 1}}};
    // Each case breaks one condition and keeps the others, so the expected line names the real
    // cause. In "no vertices" zero records match zero vertices and one name matches one matrix,
    // which leaves the unbuilt mesh as the only reason.
    struct Case {
        const char* name;
        DoRurodEri::Skin message;
        const char* line;
    } cases[] = {
        {"a record short", SkinMessage({{{0, 1}}, {{0, 1}}, {{1, 1}}}, {"j0", "j1"}, 2),
         "TSkinMesh : Skin body refused: 3 weight records for 4 vertices"},
        {"a record too many", SkinMessage({{{0, 1}}, {{0, 1}}, {{1, 1}}, {}, {}}, {"j0", "j1"}, 2),
         "TSkinMesh : Skin body refused: 5 weight records for 4 vertices"},
        {"a name short", SkinMessage(four, {"j0"}, 2),
         "TSkinMesh : Skin body refused: 1 bone names for 2 bind matrices"},
        {"a matrix short", SkinMessage(four, {"j0", "j1"}, 1),
         "TSkinMesh : Skin body refused: 2 bone names for 1 bind matrices"},
        {"no vertices", SkinMessage({}, {"j0"}, 1, 0), "TSkinMesh : Skin body refused: its mesh was not built"},
    };
    for (const Case& c : cases) {
        // A new capture for each case makes the line count below start at zero, so it proves that
        // the refusal is the only message.
        TR50Test::LogCapture log;
        EXPECT_FALSE(CreateSkinMesh("m/hero", c.message)) << c.name;
        EXPECT_TRUE(log.Contains(c.line)) << c.name << ": " << log.Text();
        EXPECT_EQ(log.LineCount(), 1) << c.name << ": " << log.Text();
        // Assets are registered as the path followed by the name in angle brackets. A refused skin
        // must leave neither its own entry nor that of its inner mesh behind.
        EXPECT_FALSE(manager.FindAsset("m/hero<body>")) << c.name;
        EXPECT_FALSE(manager.FindAsset("m/hero<bodymesh>")) << c.name << ": nothing keeps the inner mesh";
    }

    // This has to follow the loop: the good skin registers the same two names that the loop
    // expects to be absent, and they stay findable while it is held.
    TSkinMeshPtr skin = CreateSkinMesh("m/hero", SkinMessage(four, {"j0", "j1"}, 2));
    ASSERT_TRUE(skin);
    EXPECT_EQ(manager.FindAsset("m/hero<body>"), skin);
    EXPECT_EQ(manager.FindAsset("m/hero<bodymesh>"), skin->GetInnerMesh());
    EXPECT_STREQ(skin->GetClassName(), "TSkinMesh");
    EXPECT_TRUE(skin->IsKindOf(&TSkinMesh::ClassId) && skin->IsKindOf(&TMesh::ClassId) && skin->IsA(&TAsset::ClassId));
    EXPECT_FALSE(skin->GetInnerMesh()->IsKindOf(&TSkinMesh::ClassId));
    EXPECT_TRUE(skin->DoLoad());
    EXPECT_EQ(skin->GetName(), str("body"));
}

TEST(SkinMesh, WeightRecordsBothWays) {
    // Pairs are led by the bone indices: an index without a weight reads as weight 0, and a weight
    // without an index is ignored. Indices keep their low 16 bits, so 65545 becomes 9. writtenBack
    // is the number of pairs the writer emits; a trailing slot of weight 0 is left out, yet a
    // fresh record still yields one pair.
    struct Case {
        const char* name;
        std::vector<uint32_t> indices;
        std::vector<float> weights;
        TSkinWeights want;
        int writtenBack;
    } cases[] = {
        {"two bones", {3, 1}, {0.75f, 0.25f}, Weights({{3, 0.75f}, {1, 0.25f}}), 2},
        {"second weight 0", {3, 1}, {1, 0}, Weights({{3, 1}, {1, 0}}), 1},
        {"five values keep four", {1, 2, 3, 4, 5}, {0.1f, 0.2f, 0.3f, 0.2f, 0.2f},
         Weights({{1, 0.1f}, {2, 0.2f}, {3, 0.3f}, {4, 0.2f}}), 4},
        {"a weight missing reads 0", {2, 6}, {0.5f}, Weights({{2, 0.5f}, {6, 0}}), 1},
        {"upper bits cut", {65536 + 9}, {1}, Weights({{9, 1}}), 1},
        {"nothing: the fresh record", {}, {0.5f}, TSkinWeights(), 1},
    };
    // Taken by non-const reference because the expected record may be adjusted before the
    // comparison.
    for (Case& c : cases) {
        if (c.indices.size() == 2 && c.want.weights[1] == 0) c.want.bones[2] = c.want.bones[3] = 0xFFFF;
        DoRurodEri::Skin::VertexSkinData data;
        for (uint32_t i : c.indices) data.add_bone_indices(i);
        for (float w : c.weights) data.add_weights(w);
        TSkinWeights got;
        SkinWeightsFromMessage(data, got);
        // Comparing the raw arrays covers the unused slots as well and allows no rounding in the
        // weights.
        EXPECT_EQ(std::memcmp(got.bones, c.want.bones, sizeof got.bones), 0) << c.name;
        EXPECT_EQ(std::memcmp(got.weights, c.want.weights, sizeof got.weights), 0) << c.name;
        DoRurodEri::Skin::VertexSkinData written;
        SkinWeightsToMessage(got, &written);
        EXPECT_EQ(written.bone_indices_size(), c.writtenBack) << c.name;
        EXPECT_EQ(written.weights_size(), c.writtenBack) << c.name;
    }
}

TEST(SkinMesh, MessageRoundTripKeepsTheSkin) {
    // Record 1 lists bone 1 before bone 0, so a reader or writer that sorted influences by bone
    // would fail the byte comparison below. No weight is 0, since the writer may leave such a pair
    // out.
    TSkinMeshPtr skin = CreateSkinMesh(
        "", SkinMessage({{{0, 1}}, {{1, 0.5f}, {0, 0.5f}}, {{1, 1}}, {{0, 0.2f}, {1, 0.8f}}}, {"j0", "j1"}, 2));
    ASSERT_TRUE(skin);
    DoRurodEri::Skin written;
    skin->ToProtoBuf(written);
    DoRurodEri::Skin parsed;
    // Goes through the serialised bytes, so the test covers what a stored message would hold and
    // not just the object in memory.
    ASSERT_TRUE(parsed.ParseFromString(written.SerializeAsString()));
    TSkinMeshPtr back = CreateSkinMesh("", parsed);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetName(), skin->GetName());
    EXPECT_EQ(back->GetBoneNames(), skin->GetBoneNames());
    ASSERT_EQ(back->GetSkinWeights().size(), 4u);
    EXPECT_EQ(std::memcmp(back->GetSkinWeights().data(), skin->GetSkinWeights().data(), 4 * sizeof(TSkinWeights)), 0);
    ASSERT_EQ(back->GetSkinBones().size(), 2u);
    // Bone 1 has the only bind matrix that is not the identity, so this is the one that would
    // reveal a transposed or swapped matrix.
    EXPECT_EQ(back->GetSkinBones()[1].bind, Translation(-2, 0, 0));
    EXPECT_EQ(back->GetVertexCount(), 4);
    EXPECT_EQ(std::memcmp(back->GetInnerMesh()->GetVertices(), skin->GetInnerMesh()->GetVertices(),
                          4 * sizeof(TMeshVertex)),
              0);
}

TEST(SkinMesh, SkeletonsOfOneNameWithOtherJointsAreLookedUpAgain) {
    auto skin = FourVertexSkin({Weights({{0, 1}}), Weights({{1, 1}}), Weights({{1, 1}}), Weights({{1, 1}})});
    // Both named "NOT_A_BONE"; the second holds its joints the other way
    // round and stands bone "j1" at (10, 0, 0).
    TSkeletonPtr first = TwoBoneRig("NOT_A_BONE");
    TSkeleton second("NOT_A_BONE",
                     {TBone("j1", "n1", -1, Translation(10, 0, 0)), TBone("j0", "n0", -1, TMat4())});
    // The first skeleton must be skinned first, so that the joint indices found for it could
    // wrongly be reused. With them, vertex 1 would follow "j0" in the second skeleton and land at
    // (1, 1, 0); looked up afresh, it goes from (3, 1, 0) to (1, 1, 0) by its bind matrix and to
    // (11, 1, 0) by "j1".
    skin->Skin(first);
    ExpectNear(PositionOf(skin->GetVertices()[1]), TVec3(3, 1, 0), "first skeleton");
    skin->Skin(second);
    ExpectNear(PositionOf(skin->GetVertices()[1]), TVec3(11, 1, 0), "second skeleton: its own j1");
    ExpectNear(PositionOf(skin->GetVertices()[0]), TVec3(0, 1, 0), "second skeleton: its own j0");
    // A copy shares the layout and so the cached indices.
    TSkeleton copy(second);
    skin->Skin(copy);
    ExpectNear(PositionOf(skin->GetVertices()[1]), TVec3(11, 1, 0), "copy");
}

TEST(SkinMesh, ColourVerticesMoveAndKeepTheirColour) {
    std::vector<TColorVertex> vertices = {{0, 1, 0, 0xFF112233u, 0.5f, 0.5f}, {3, 1, 0, 0x80FFFFFFu, 1, 1}};
    auto inner = std::make_shared<TMeshImpl>("dots", vertices, std::vector<uint16_t>{0, 1}, kPrimLineList);
    TSkinMesh skin("dots", inner, {Weights({{0, 1}}), Weights({{1, 1}})}, {TMat4(), Translation(-2, 0, 0)},
                   {"j0", "j1"});
    // A mesh holds its vertices in one of two formats, and the getter of the other returns null.
    // Callers have to test which one they got.
    EXPECT_FALSE(skin.GetVertices());
    ASSERT_TRUE(skin.GetVertexData2());
    EXPECT_NE(skin.GetVertexData2(), inner->GetVertexData2()) << "a copy, not the inner array";
    TSkeletonPtr rig = TwoBoneRig();
    BendBone1(*rig);
    skin.Skin(rig);
    const TColorVertex& moved = skin.GetVertexData2()[1];
    ExpectNear(TVec3(moved.x, moved.y, moved.z), TVec3(3, -1, 0), "colour vertex");
    EXPECT_EQ(moved.color, 0x80FFFFFFu);
    EXPECT_EQ(moved.u, 1.0f);
    EXPECT_EQ(skin.GetVertexData2()[0].color, 0xFF112233u);
}

// A mesh that notes the renderer's world matrix when it is drawn.
class SkinProbeMesh : public TMeshImpl {
public:
    SkinProbeMesh()
        : TMeshImpl("probe", std::vector<TMeshVertex>{{0, 0, 0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 1, 0, 0},
                                                      {0, 1, 0, 0, 0, 1, 0, 0}},
                    {0, 1, 2}, kPrimTriangleList)
    {
    }
    void Draw() override
    {
        // Noted before the base class draws, so it is the matrix this draw is made with. The base
        // call keeps the draw real, and the device can count it.
        seen.push_back(TRenderer::Instance()->GetWorldMatrix());
        TMeshImpl::Draw();
    }
    std::vector<TMat4> seen;
};

class SkinDrawTest : public TR50Test::NullRendererFixture {
protected:
    // Runs draw inside one 3-D pass whose world matrix is the model matrix;
    // the device receives the draws when the pass ends.
    template <class F>
    void InPass(F draw)
    {
        // Clearing first makes the counts read after InPass belong to this pass alone.
        device->ClearCalls();
        // A failed ASSERT here returns from InPass only, not from the test that called it: draw
        // does not run, and the caller carries on with its own checks.
        ASSERT_TRUE(renderer->BeginDraw());
        ASSERT_TRUE(renderer->Begin3d());
        renderer->SetEffect(std::make_shared<TEffect>());
        renderer->SetWorldMatrix(model);
        draw();
        renderer->End3d();
        renderer->EndDraw();
    }
    template <class V>
    std::vector<uint8_t> Bytes(const V* vertices, int count)
    {
        // Views the vertices as raw bytes to match what the device recorded, so comparisons cover
        // each field bit for bit.
        auto* p = reinterpret_cast<const uint8_t*>(vertices);
        return std::vector<uint8_t>(p, p + size_t(count) * sizeof(V));
    }

    // Scale 2, then a move to (5, 6, 7), in the row-vector form.
    const TMat4 model = TMat4(TVec4(2, 0, 0, 0), TVec4(0, 2, 0, 0), TVec4(0, 0, 2, 0), TVec4(5, 6, 7, 1));
};

TEST_F(SkinDrawTest, MeshesOnBonesMoveWithThemAndTheWorldMatrixComesBack) {
    TSkeletonPtr rig = TwoBoneRig();
    BendBone1(*rig);
    auto probe = std::make_shared<SkinProbeMesh>();
    // Bones are picked by node name. An empty or unknown name draws under the model matrix alone,
    // and "n0" gives the same because its world matrix is the identity. For "n1" the bone matrix
    // is transposed into the renderer's row-vector form and put before the model matrix, so the
    // bone applies first.
    struct Case {
        const char* node;
        TMat4 want;
    } cases[] = {
        {"", model},
        {"nobody", model},
        {"n0", model},
        {"n1", TMat4::Multiply(rig->GetBoneWorldMatrix(1).Transpose(), model)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        probe->seen.clear();
        InPass([&] {
            rig->DrawMesh(probe, c.node);
            // Checked inside the pass, straight after DrawMesh, while the renderer still holds the
            // matrix that DrawMesh left behind.
            EXPECT_EQ(renderer->GetWorldMatrix(), model) << c.node << ": restored";
        });
        EXPECT_EQ(probe->seen.size(), 1u) << c.node;
        if (probe->seen.size() != 1u)
            continue;
        EXPECT_EQ(probe->seen[0], c.want) << c.node;
        EXPECT_EQ(device->CountCalls("DrawIndexedPrimitiveUP"), 1) << c.node;
    }
    // In the renderer's row-vector form, the mesh origin lands on the bone
    // and then goes through the model matrix.
    TVec4 origin = TVec4(0, 0, 0, 1) * probe->seen[0];
    // seen was cleared for each case, so it holds the matrix of the last one, "n1". The bone's
    // origin (2, 0, 0) is doubled to (4, 0, 0) and moved to (9, 6, 7); the bone's turn does not
    // affect the origin.
    TVec4 bone = TVec4(2, 0, 0, 1) * model;
    EXPECT_NEAR(origin.x, bone.x, 1e-5f);
    EXPECT_NEAR(origin.y, bone.y, 1e-5f);
    EXPECT_NEAR(origin.z, bone.z, 1e-5f);
}

TEST_F(SkinDrawTest, SkinsDrawTheirLastPoseAndSkinOnlyThroughTheSkeleton) {
    auto skin = FourVertexSkin({Weights({{0, 1}}), Weights({{1, 1}}), Weights({{0, 0.5f}, {1, 0.5f}}),
                                Weights({{1, 1}})});
    const TMeshPtr& inner = skin->GetInnerMesh();
    EXPECT_EQ(skin->GetVertexCount(), inner->GetVertexCount());
    EXPECT_EQ(skin->GetIndices(), inner->GetIndices());
    EXPECT_EQ(skin->GetIndexCount(), 6);

    // Before any skinning: the inner mesh.
    InPass([&] { skin->Draw(); });
    ASSERT_EQ(device->CountCalls("DrawIndexedPrimitiveUP"), 1);
    EXPECT_EQ(device->LastDrawVertices(), Bytes(inner->GetVertices(), 4));

    // Through the skeleton: skinned, drawn with the inner indices.
    TSkeletonPtr rig = TwoBoneRig();
    BendBone1(*rig);
    // The empty node name leaves the world matrix alone: a skin follows the whole skeleton through
    // its vertices and needs no single bone to stand on.
    InPass([&] { rig->DrawMesh(skin, ""); });
    EXPECT_EQ(device->CountCalls("DrawIndexedPrimitiveUP"), 1);
    std::vector<uint8_t> posed = device->LastDrawVertices();
    EXPECT_EQ(posed, Bytes(skin->GetVertices(), 4));
    // Shows that the pose really changed the vertices; without this the later check that the old
    // pose is kept would prove nothing.
    EXPECT_NE(posed, Bytes(inner->GetVertices(), 4));
    EXPECT_EQ(device->LastDrawIndices(), std::vector<uint16_t>(inner->GetIndices(), inner->GetIndices() + 6));
    ExpectNear(PositionOf(skin->GetVertices()[1]), TVec3(3, -1, 0), "skinned through DrawMesh");

    // The skeleton moves on; drawing alone keeps the last pose.
    rig->ApplyAnimations({});
    rig->UpdateWorldTransforms();
    InPass([&] { skin->Draw(); });
    EXPECT_EQ(device->LastDrawVertices(), posed);
    InPass([&] { rig->DrawMesh(skin, ""); });
    // Exact bytes are possible because the bind pose only subtracts and adds 2, and the weights 1
    // and 0.5 have exact float values. Weights such as 0.7 would call for a tolerance.
    EXPECT_EQ(device->LastDrawVertices(), Bytes(inner->GetVertices(), 4)) << "bind pose again";
}

}  // namespace
}  // namespace TR50
