// Meshes: normal generation over lists, strips and fans (and triangles
// whose corners leave the array), the Mesh message in both directions,
// CreateMesh's refusals and registration, the class tests, and drawing
// through the renderer into the recording device.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/model/camera.h"
#include "core/model/mesh.h"
#include "core/model/modelconvert.h"
#include "core/render/effect.h"
#include "core/render/renderer.h"
#include "platform/gpudevice.h"
#include "render/render_fixture.h"
#include "support/logcapture.h"

namespace TR50 {
namespace {

// Positions without a matching normal get a zero one, which TMeshImpl takes as missing and
// generates; surplus normals are ignored. The texture coordinates follow the index (vertex 1 has u
// 0.25, v 0.75; vertex 2 has 0.5 and 0.5), so a byte comparison also notices vertices that were
// swapped.
std::vector<TMeshVertex> MakeVertices(const std::vector<TVec3>& positions, const std::vector<TVec3>& normals = {})
{
    std::vector<TMeshVertex> out;
    for (size_t i = 0; i < positions.size(); ++i) {
        TVec3 n = i < normals.size() ? normals[i] : TVec3();
        out.push_back(TMeshVertex{positions[i].x, positions[i].y, positions[i].z, n.x, n.y, n.z,
                                  float(i) * 0.25f, 1.0f - float(i) * 0.25f});
    }
    return out;
}

// Gathers the three normal floats into a TVec3, so that they can be compared as one value.
TVec3 NormalOf(const TMeshVertex& v)
{
    return TVec3(v.nx, v.ny, v.nz);
}

// A Mesh message over the positions (normal format unless format says
// otherwise), every normal left zero.
DoRurodEri::Mesh MakeMeshMessage(const char* name, const std::vector<TVec3>& positions,
                                 const std::vector<uint32_t>& indices, int format = 1, int primitiveCode = 1)
{
    DoRurodEri::Mesh m;
    m.set_name(name);
    // Only the position is written. Normal, colour and texture coordinates stay absent from the
    // message and read back as zeros.
    for (const TVec3& p : positions) Vec3ToMessage(p, m.add_vertices()->mutable_position());
    for (uint32_t i : indices) m.add_indices(i);
    // At the value 1 both fields are left unset, so a default message also tests how absent fields
    // are read. The casts let a caller pass a bare number, as the refusal cases do with formats 3
    // and 4.
    if (format != 1) m.set_vertex_type(DoRurodEri::VertexType(format));
    if (primitiveCode != 1) m.set_primitive(DoRurodEri::PrimitiveType(primitiveCode));
    return m;
}

// Counter-clockwise in the plane z = 0: (1,0,0) x (0,1,0) = (0,0,1), so the order 0, 1, 2 faces up
// and the reverse order faces down.
const std::vector<TVec3> kTriangle = {TVec3(0, 0, 0), TVec3(1, 0, 0), TVec3(0, 1, 0)};

// The constructor fills in zero normals by adding up the unnormalised face normals at each corner
// and scaling the sum to length 1. Each row states one rule of that process together with the
// resulting normal of every vertex.
TEST(MeshNormals, GeneratedFromTrianglesOfEachKind) {
    const TVec3 up(0, 0, 1), none(0, 0, 0);
    // The shared corner of the area weighting case sums 16 z and 1 x to (1, 0, 16), whose length
    // is sqrt(1 + 256). It therefore expects about (0.062, 0, 0.998); weighting both faces equally
    // would give 0.707 for each.
    const float k = 1.0f / std::sqrt(257.0f);
    // In "corner beyond the vertices" the triangle 0, 1, 7 is dropped whole and only 2, 1, 0
    // counts, which is wound the other way and so gives -z. In "fan corner beyond" the triangle 0,
    // 1, 2 survives while 0, 2, 40000 is dropped. The degenerate triangle has a zero face normal
    // and must leave zeros, not the NaN of a division by zero length.
    struct Case {
        const char* name;
        std::vector<TVec3> positions;
        std::vector<TVec3> normals;  // given; missing ones are zero
        std::vector<uint16_t> indices;
        int primitive;
        // One normal for each vertex, so its size is also the expected vertex count.
        std::vector<TVec3> want;
    } cases[] = {
        // The second strip triangle is wound 2, 1, 3; the other winding
        // would leave corners 1 and 2 at zero and turn 3 down.
        {"flat quad as strip",
         {TVec3(0, 0, 0), TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(1, 1, 0)}, {}, {0, 1, 2, 3},
         kPrimTriangleStrip, {up, up, up, up}},
        {"flat quad as fan",
         {TVec3(0, 0, 0), TVec3(1, 0, 0), TVec3(1, 1, 0), TVec3(0, 1, 0)}, {}, {0, 1, 2, 3},
         kPrimTriangleFan, {up, up, up, up}},
        // A big triangle in z = 0 (face normal 16 z) and a small one in x = 0
        // (face normal x) share corner 0, which leans towards the big one.
        {"area weighting",
         {TVec3(0, 0, 0), TVec3(4, 0, 0), TVec3(0, 4, 0), TVec3(0, 1, 0), TVec3(0, 0, 1)}, {},
         {0, 1, 2, 0, 3, 4}, kPrimTriangleList,
         {TVec3(k, 0, 16 * k), up, up, TVec3(1, 0, 0), TVec3(1, 0, 0)}},
        {"unused vertex stays zero",
         {TVec3(0, 0, 0), TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(5, 5, 5)}, {}, {0, 1, 2},
         kPrimTriangleList, {up, up, up, none}},
        // Given normals are kept as they are (not normalised); -0 counts as
        // zero.
        {"given normals kept",
         kTriangle, {TVec3(0.3f, -0.7f, 0.1f), TVec3(-0.0f, 0.0f, -0.0f), TVec3(0, 0, 2)}, {0, 1, 2},
         kPrimTriangleList, {TVec3(0.3f, -0.7f, 0.1f), up, TVec3(0, 0, 2)}},
        {"lines make no faces", kTriangle, {}, {0, 1, 1, 2}, kPrimLineList, {none, none, none}},
        // Its face normal (1e-40) is denormal and its square vanishes in
        // float: still unit length.
        {"tiny triangle", {TVec3(0, 0, 0), TVec3(1e-20f, 0, 0), TVec3(0, 1e-20f, 0)}, {}, {0, 1, 2},
         kPrimTriangleList, {up, up, up}},
        {"degenerate triangle", {TVec3(0, 0, 0), TVec3(1, 1, 1), TVec3(2, 2, 2)}, {}, {0, 1, 2},
         kPrimTriangleList, {none, none, none}},
        // Corners outside the array and runs shorter than a triangle are
        // skipped without reading past either array.
        {"corner beyond the vertices", kTriangle, {}, {0, 1, 7, 2, 1, 0}, kPrimTriangleList,
         {TVec3(0, 0, -1), TVec3(0, 0, -1), TVec3(0, 0, -1)}},
        {"two indices only", kTriangle, {}, {0, 1}, kPrimTriangleStrip, {none, none, none}},
        {"list remainder ignored", kTriangle, {}, {0, 1, 2, 0, 1}, kPrimTriangleList, {up, up, up}},
        {"fan corner beyond", kTriangle, {}, {0, 1, 2, 40000}, kPrimTriangleFan, {up, up, up}},
        {"no indices", kTriangle, {}, {}, kPrimTriangleList, {none, none, none}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Normals are generated during construction; there is no separate call for it.
        TMeshImpl mesh("m", MakeVertices(c.positions, c.normals), c.indices, c.primitive);
        EXPECT_EQ(mesh.GetVertexCount(), int(c.want.size())) << c.name;
        // A wrong count would make the loop below read outside the vertex array. EXPECT with
        // continue, rather than ASSERT, lets the remaining cases still run.
        if (mesh.GetVertexCount() != int(c.want.size()))
            continue;
        for (size_t i = 0; i < c.want.size(); ++i) {
            TVec3 n = NormalOf(mesh.GetVertices()[i]);
            // The tolerance allows for rounding in the normalisation. It is too coarse to show
            // that given normals stay exact, which the next test does byte by byte.
            EXPECT_NEAR(n.x, c.want[i].x, 1e-6f) << c.name << " vertex " << i;
            EXPECT_NEAR(n.y, c.want[i].y, 1e-6f) << c.name << " vertex " << i;
            EXPECT_NEAR(n.z, c.want[i].z, 1e-6f) << c.name << " vertex " << i;
        }
    }
}

TEST(MeshNormals, GivenNormalsAndEverythingElseKeptBitForBit) {
    // All four normals are non-zero, so nothing may be generated. The second one, -1e-20, has a
    // square that is only a denormal float, and it must still count as given; the third has length
    // 5 and must not be shortened.
    std::vector<TMeshVertex> vertices = MakeVertices(
        {TVec3(0, 0, 0), TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(1, 1, 0)},
        {TVec3(0.1f, 0.2f, 0.3f), TVec3(-1e-20f, 0, 0), TVec3(0, 5, 0), TVec3(0.6f, 0.8f, 0)});
    // Copied first, because the vector itself is moved into the mesh.
    std::vector<TMeshVertex> before = vertices;
    TMeshImpl mesh("m", std::move(vertices), {0, 1, 2, 2, 1, 3}, kPrimTriangleList);
    // Must hold before the memcmp, which reads four vertices from the mesh.
    ASSERT_EQ(mesh.GetVertexCount(), 4);
    // Comparing bytes is stricter than comparing floats: it would also tell -0 from 0.
    EXPECT_EQ(std::memcmp(mesh.GetVertices(), before.data(), before.size() * sizeof(TMeshVertex)), 0);
}

TEST(Mesh, PrimitiveCodesBothWays) {
    // Each pair is checked in both directions, so the two functions must be inverses of each other
    // over these six values.
    struct Case {
        int code;
        int primitive;
    } pairs[] = {{1, kPrimTriangleList}, {2, kPrimTriangleFan}, {3, kPrimTriangleStrip},
                 {4, kPrimLineList},     {5, kPrimLineStrip},   {6, kPrimPointList}};
    for (const Case& p : pairs) {
        EXPECT_EQ(MeshPrimitiveFromMessage(p.code), p.primitive) << p.code;
        EXPECT_EQ(MeshPrimitiveToMessage(p.primitive), p.code) << p.primitive;
    }
    // Unknown values do not fail but become a fan: kPrimTriangleFan when reading, and its code 2
    // when writing. An unknown value therefore does not survive a round trip.
    for (int code : {0, 7, -1, 1000}) EXPECT_EQ(MeshPrimitiveFromMessage(code), kPrimTriangleFan) << code;
    for (int primitive : {0, 7, -3}) EXPECT_EQ(MeshPrimitiveToMessage(primitive), 2) << primitive;
}

TEST(Mesh, VertexConversionsTakeTheirFormatsFields) {
    // This message carries a normal and a colour at once, which lets the test see that each
    // conversion takes its own format's field and drops the other.
    DoRurodEri::Vertex v;
    Vec3ToMessage(TVec3(1, 2, 3), v.mutable_position());
    Vec3ToMessage(TVec3(0, 1, 0), v.mutable_normal());
    Vec2ToMessage(TVec2(0.25f, 0.75f), v.mutable_uv());
    ColorWordToMessage(0x80FF4020u, v.mutable_color());

    TMeshVertex n = VertexFromMessage(v);
    // The temporary bound to the reference lives until the end of the full expression, so its
    // address is good for the memcmp. The comparison covers all eight floats at once.
    EXPECT_EQ(std::memcmp(&n, &(const TMeshVertex&)TMeshVertex{1, 2, 3, 0, 1, 0, 0.25f, 0.75f}, sizeof n), 0);
    TColorVertex c = ColorVertexFromMessage(v);
    EXPECT_EQ(c.x, 1.0f);
    EXPECT_EQ(c.z, 3.0f);
    EXPECT_EQ(c.color, 0x80FF4020u);
    EXPECT_EQ(c.u, 0.25f);
    EXPECT_EQ(c.v, 0.75f);

    // Absent parts must read as zeros. For the normal that matters further on, since a zero normal
    // is what makes the mesh generate one.
    DoRurodEri::Vertex positionOnly;
    Vec3ToMessage(TVec3(4, 5, 6), positionOnly.mutable_position());
    TMeshVertex bare = VertexFromMessage(positionOnly);
    EXPECT_EQ(NormalOf(bare), TVec3(0, 0, 0));
    EXPECT_EQ(bare.u, 0.0f);
    EXPECT_EQ(ColorVertexFromMessage(positionOnly).color, 0u);

    // Writing leaves the other format's field absent instead of writing it as zero, so a colour
    // vertex has no normal and a normal vertex has no colour.
    DoRurodEri::Vertex written;
    ColorVertexToMessage(c, &written);
    EXPECT_FALSE(written.has_normal());
    EXPECT_EQ(written.color().argb(), 0x80FF4020u);
    DoRurodEri::Vertex writtenNormal;
    VertexToMessage(n, &writtenNormal);
    EXPECT_FALSE(writtenNormal.has_color());
    EXPECT_EQ(writtenNormal.normal().y(), 1.0f);
}

TEST(Mesh, CreateMeshRefusesWhatItCannotBuild) {
    // Present so that a refused mesh which was registered all the same would be found by the
    // lookup at the end of the loop.
    TAssetManager manager;
    std::vector<TVec3> quad = {TVec3(0, 0, 0), TVec3(1, 0, 0), TVec3(1, 1, 0), TVec3(0, 1, 0)};
    // With no vertices the indices 0, 1, 2 would be out of range too, yet nothing may be logged,
    // so the empty mesh has to be turned away before the index check. Index 4 is the first invalid
    // one for four vertices. 65536 + 9 is cut to 9, which is still beyond them, and that row uses
    // the colour format to show that it is checked as well.
    struct Case {
        const char* name;
        DoRurodEri::Mesh message;
        const char* line;  // nullptr: nothing logged
    } cases[] = {
        {"no vertices", MakeMeshMessage("m", {}, {0, 1, 2}), nullptr},
        {"vertex type 3", MakeMeshMessage("m", quad, {0, 1, 2}, 3),
         "TMeshImpl : Attempt to create a mesh with unknown vertex type 3"},
        {"vertex type 4", MakeMeshMessage("m", quad, {0, 1, 2}, 4),
         "TMeshImpl : Attempt to create a mesh with unknown vertex type 4"},
        {"index at the count", MakeMeshMessage("m", quad, {0, 1, 4}),
         "TMeshImpl : Mesh m has an index beyond its 4 vertices"},
        {"index beyond after the cut", MakeMeshMessage("m", quad, {0, 65536 + 9, 1}, 2),
         "TMeshImpl : Mesh m has an index beyond its 4 vertices"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the line count free of earlier cases' messages.
        TR50Test::LogCapture log;
        EXPECT_FALSE(CreateMesh("models/x", c.message)) << c.name;
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.name << ": " << log.Text();
            EXPECT_EQ(log.LineCount(), 1) << c.name;
        } else {
            EXPECT_EQ(log.LineCount(), 0) << c.name << ": " << log.Text();
        }
        // The key is the prefix with the mesh name in angle brackets; a refusal must leave nothing
        // under it.
        EXPECT_FALSE(manager.FindAsset("models/x<m>")) << c.name;
    }
}

TEST(Mesh, IndicesKeepTheirLow16Bits) {
    // The size is chosen so that the cut indices just fit: 70000 - 65536 = 4464, the last valid
    // index of 4465 vertices. One vertex fewer and the mesh would be refused.
    std::vector<TVec3> many(4465);
    for (size_t i = 0; i < many.size(); ++i) many[i] = TVec3(float(i), float(i % 7), 0);
    // The range check must look at the index after the cut, since 70000 itself lies far beyond the
    // vertices. No asset manager is made in this test, and the mesh is still expected.
    TMeshPtr mesh = CreateMesh("p", MakeMeshMessage("big", many, {70000, 0, 65536 + 4464, 4464}));
    ASSERT_TRUE(mesh);
    // Four indices leave a remainder in a triangle list; they are all kept and only ignored when
    // faces are formed.
    ASSERT_EQ(mesh->GetIndexCount(), 4);
    const uint16_t want[4] = {4464, 0, 4464, 4464};
    EXPECT_EQ(std::memcmp(mesh->GetIndices(), want, sizeof want), 0);
    EXPECT_EQ(mesh->GetVertexCount(), 4465);
}

TEST(Mesh, CreateMeshRegistersUnderPrefixAndName) {
    TAssetManager manager;
    DoRurodEri::Mesh message = MakeMeshMessage("hull", kTriangle, {0, 1, 2});
    TMeshPtr hull = CreateMesh("m/ship", message);
    ASSERT_TRUE(hull);
    EXPECT_EQ(hull->GetName(), str("hull"));
    EXPECT_EQ(hull->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(manager.FindAsset("m/ship<hull>"), hull);
    // Neither the prefix nor the mesh name is a key by itself; only the combined form finds the
    // mesh.
    EXPECT_FALSE(manager.FindAsset("m/ship"));
    EXPECT_FALSE(manager.FindAsset("hull"));
    EXPECT_EQ(AssetCast<TMesh>(manager.FindAsset("m/ship<hull>")), hull);

    // A second container with the same prefix takes the name over.
    TMeshPtr second = CreateMesh("m/ship", message);
    EXPECT_EQ(manager.FindAsset("m/ship<hull>"), second);
    // The manager holds only a weak reference.
    second.reset();
    // The first mesh is still held by hull, yet the lookup finds nothing: once its entry has been
    // taken over, it does not come back when the newer mesh goes.
    EXPECT_FALSE(manager.FindAsset("m/ship<hull>"));
}

TEST(Mesh, MessageRoundTripKeepsBothFormats) {
    // Normal format: normals given so that none is generated again.
    std::vector<TMeshVertex> normal = MakeVertices(
        {TVec3(0, 0, 0), TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(1, 1, 0.5f)},
        {TVec3(0, 0, 1), TVec3(0.6f, 0, 0.8f), TVec3(0, -1, 0), TVec3(1e-3f, 0, 0)});
    std::vector<TColorVertex> colour = {{0, 0, 0, 0xFF102030u, 0, 0},
                                        {1, 0, -2, 0x00FFFFFFu, 1, 0},
                                        {0.5f, 1, 0, 0x80000000u, 0.5f, 1}};
    // The meshes are built directly, then written, turned into bytes, parsed and built again
    // through CreateMesh. Format and code are the numbers expected in the message in between.
    struct Case {
        const char* name;
        TMeshPtr mesh;
        int format;
        int code;
    } cases[] = {
        {"normal strip", std::make_shared<TMeshImpl>("strip", normal, std::vector<uint16_t>{0, 1, 2, 3},
                                                     kPrimTriangleStrip),
         1, 3},
        {"colour points", std::make_shared<TMeshImpl>("dots", colour, std::vector<uint16_t>{2, 0, 1}, kPrimPointList),
         2, 6},
        {"colour list", std::make_shared<TMeshImpl>("tri", colour, std::vector<uint16_t>{0, 1, 2}, kPrimTriangleList),
         2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoRurodEri::Mesh written;
        c.mesh->ToProtoBuf(written);
        EXPECT_EQ(written.vertex_type(), c.format) << c.name;
        EXPECT_EQ(written.primitive(), c.code) << c.name;
        EXPECT_EQ(written.vertices_size(), c.mesh->GetVertexCount()) << c.name;
        // What is written parses as a complete message.
        DoRurodEri::Mesh parsed;
        const bool complete = parsed.ParseFromString(written.SerializeAsString());
        EXPECT_TRUE(complete) << c.name;
        if (!complete)
            continue;
        TMeshPtr back = CreateMesh("", parsed);
        EXPECT_TRUE(back) << c.name;
        if (!back)
            continue;
        EXPECT_EQ(back->GetName(), c.mesh->GetName()) << c.name;
        // GetPrimitive is reached through TMeshImpl. The cast is unchecked and relies on
        // CreateMesh having made that class.
        EXPECT_EQ(std::static_pointer_cast<TMeshImpl>(back)->GetPrimitive(),
                  std::static_pointer_cast<TMeshImpl>(c.mesh)->GetPrimitive())
            << c.name;
        EXPECT_EQ(back->GetIndexCount(), c.mesh->GetIndexCount()) << c.name;
        // The memcmp below takes its length from the rebuilt mesh, so unequal counts could make it
        // read past the original's indices.
        if (back->GetIndexCount() != c.mesh->GetIndexCount())
            continue;
        EXPECT_EQ(std::memcmp(back->GetIndices(), c.mesh->GetIndices(), size_t(back->GetIndexCount()) * 2), 0)
            << c.name;
        EXPECT_EQ(back->GetVertexCount(), c.mesh->GetVertexCount()) << c.name;
        if (back->GetVertexCount() != c.mesh->GetVertexCount())
            continue;
        // A mesh offers just one of the two vertex arrays and answers null for the other; callers
        // tell the format by that.
        if (c.format == 1) {
            EXPECT_FALSE(back->GetVertexData2()) << c.name;
            EXPECT_TRUE(back->GetVertices()) << c.name;
            if (!back->GetVertices())
                continue;
            EXPECT_EQ(std::memcmp(back->GetVertices(), c.mesh->GetVertices(),
                                  size_t(back->GetVertexCount()) * sizeof(TMeshVertex)),
                      0)
                << c.name;
        } else {
            EXPECT_FALSE(back->GetVertices()) << c.name;
            EXPECT_TRUE(back->GetVertexData2()) << c.name;
            if (!back->GetVertexData2())
                continue;
            EXPECT_EQ(std::memcmp(back->GetVertexData2(), c.mesh->GetVertexData2(),
                                  size_t(back->GetVertexCount()) * sizeof(TColorVertex)),
                      0)
                << c.name;
        }
    }
}

// A mesh standing for another asset, as a skinned mesh stands for its skin.
class LinkedMesh : public TMeshImpl {
public:
    // The geometry is an ordinary triangle, so any difference from a plain mesh in the test below
    // comes from the linked asset alone.
    LinkedMesh(TAssetPtr linked)
        : TMeshImpl("linked", MakeVertices(kTriangle), {0, 1, 2}, kPrimTriangleList), m_linked(std::move(linked))
    {
    }
    // The only override: the class test IsKindOf is expected to go through this asset as well.
    TAssetPtr GetLinkedAsset() const override { return m_linked; }

private:
    TAssetPtr m_linked;
};

// IsKindOf accepts the mesh's own classes and those of the linked asset, while IsA looks at the
// mesh's own classes only. A mesh linked to a camera is thus a kind of TCamera without being one.
TEST(Mesh, ClassTestsFollowTheLinkedAssetOnlyForIsKindOf) {
    TMeshImpl plain("p", MakeVertices(kTriangle), {0, 1, 2}, kPrimTriangleList);
    LinkedMesh linked(std::make_shared<TCameraImpl>("cam"));
    EXPECT_STREQ(plain.GetClassName(), "TMesh");
    EXPECT_STREQ(linked.GetClassName(), "TMesh");
    // A freshly constructed mesh answers true at once, without being marked as loaded by the
    // caller.
    EXPECT_TRUE(plain.DoLoad());
    struct Case {
        const char* name;
        TAssetClassId id;
        // For the plain mesh one flag serves both tests, because without a linked asset IsKindOf
        // and IsA must agree.
        bool plainKind, linkedKind, linkedA;
    } cases[] = {
        {"TMesh", &TMesh::ClassId, true, true, true},
        {"TAsset", &TAsset::ClassId, true, true, true},
        {"TCamera", &TCamera::ClassId, false, true, false},
        {"TCameraImpl", &TCameraImpl::ClassId, false, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plain.IsKindOf(c.id), c.plainKind) << c.name;
        EXPECT_EQ(plain.IsA(c.id), c.plainKind) << c.name;
        EXPECT_EQ(linked.IsKindOf(c.id), c.linkedKind) << c.name;
        EXPECT_EQ(linked.IsA(c.id), c.linkedA) << c.name;
    }
}

class MeshDrawTest : public TR50Test::NullRendererFixture {
protected:
    // Draws the mesh in a 3-D pass under a plain effect; the number of
    // indexed draws the device received.
    int Draw(TMesh& mesh) {
        // Earlier draws are forgotten first, so that the count returned belongs to this mesh
        // alone.
        device->ClearCalls();
        EXPECT_TRUE(renderer->BeginDraw());
        EXPECT_TRUE(renderer->Begin3d());
        // The effect is set inside the 3-D pass and before the mesh draws, since Draw takes no
        // effect itself and uses what the renderer has current.
        renderer->SetEffect(std::make_shared<TEffect>());
        mesh.Draw();
        renderer->End3d();
        renderer->EndDraw();
        return device->CountCalls("DrawIndexedPrimitiveUP");
    }
    // The arguments of the last indexed draw.
    std::vector<uint64_t> LastDrawArgs() const {
        // Searched from the back, so the newest draw wins whatever calls were recorded after it.
        for (auto it = device->Calls().rbegin(); it != device->Calls().rend(); ++it)
            if (it->name == "DrawIndexedPrimitiveUP") return it->args;
        // Empty when no indexed draw was recorded; callers check the size before they index into
        // it.
        return {};
    }
};

TEST_F(MeshDrawTest, VerticesAndIndicesReachTheDeviceUnchanged) {
    std::vector<TMeshVertex> normal =
        MakeVertices({TVec3(0, 0, 0), TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(1, 1, 0)}, {TVec3(0, 0, 1)});
    std::vector<TColorVertex> colour = {{0, 0, 0.5f, 0xFF00FF00u, 0, 0},
                                        {1, 0, 0.5f, 0x80FF0000u, 1, 0},
                                        {0, 1, 0.5f, 0x400000FFu, 0, 1}};
    struct Case {
        const char* name;
        TMeshPtr mesh;
        int primitive;
        // Derived from the index count: a list of 6 makes 6 / 3 = 2 triangles, a strip of 4 makes
        // 4 - 2 = 2, and a list of 3 makes 1.
        uint32_t primitiveCount;
        // Bytes per vertex: eight floats make 32, while five floats and a 32-bit colour make 24.
        uint32_t stride;
    } cases[] = {
        {"normal list", std::make_shared<TMeshImpl>("a", normal, std::vector<uint16_t>{0, 1, 2, 2, 1, 3},
                                                    kPrimTriangleList),
         kPrimTriangleList, 2, 32},
        {"normal strip", std::make_shared<TMeshImpl>("b", normal, std::vector<uint16_t>{0, 1, 2, 3},
                                                     kPrimTriangleStrip),
         kPrimTriangleStrip, 2, 32},
        {"colour list", std::make_shared<TMeshImpl>("c", colour, std::vector<uint16_t>{2, 1, 0}, kPrimTriangleList),
         kPrimTriangleList, 1, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Draw(*c.mesh), 1) << c.name;
        std::vector<uint64_t> args = LastDrawArgs();
        EXPECT_EQ(args.size(), 6u) << c.name;
        if (args.size() != 6u)
            continue;
        // The positions checked are primitive type (0), vertex count (2), primitive count (3) and
        // stride (5). Arguments 1 and 4 are left unchecked.
        EXPECT_EQ(args[0], uint64_t(c.primitive)) << c.name;
        EXPECT_EQ(args[2], uint64_t(c.mesh->GetVertexCount())) << c.name;
        EXPECT_EQ(args[3], c.primitiveCount) << c.name;
        EXPECT_EQ(args[5], c.stride) << c.name;
        // Picks whichever array the mesh has, following the rule that the other one is null.
        const void* vertices = c.mesh->GetVertices() ? static_cast<const void*>(c.mesh->GetVertices())
                                                     : static_cast<const void*>(c.mesh->GetVertexData2());
        std::vector<uint8_t> bytes(static_cast<const uint8_t*>(vertices),
                                   static_cast<const uint8_t*>(vertices) + c.mesh->GetVertexCount() * c.stride);
        EXPECT_EQ(device->LastDrawVertices(), bytes) << c.name;
        std::vector<uint16_t> indices(c.mesh->GetIndices(), c.mesh->GetIndices() + c.mesh->GetIndexCount());
        EXPECT_EQ(device->LastDrawIndices(), indices) << c.name;
    }
}

TEST_F(MeshDrawTest, MeshWithoutIndicesDrawsNothing) {
    TMeshImpl mesh("empty", MakeVertices(kTriangle), {}, kPrimTriangleList);
    // An empty index list is reported as a null pointer, not as a pointer to zero elements.
    EXPECT_EQ(mesh.GetIndices(), nullptr);
    EXPECT_EQ(mesh.GetIndexCount(), 0);
    TR50Test::LogCapture log;
    EXPECT_EQ(Draw(mesh), 0);
    // Without indices the mesh must not fall back to a non-indexed draw either, and having nothing
    // to draw is no reason to log.
    EXPECT_EQ(device->CountCalls("DrawPrimitiveUP"), 0);
    EXPECT_EQ(log.LineCount(), 0) << log.Text();
}

}  // namespace
}  // namespace TR50
