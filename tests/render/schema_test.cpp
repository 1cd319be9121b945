// The model message schema as the protocol-buffer runtime reads it:
// required fields, defaults of the two mesh enumerations, packed indices
// and the exact bytes of a small model file.
#include <gtest/gtest.h>

#include <string>

#include "core/proto/p3dfile.pb.h"
#include "support/bytes.h"

namespace {

TEST(ModelSchema, MissingRequiredFieldsFailTheWholeFile) {
    struct Case {
        const char* name;
        std::string bytes;
        bool parses;
    } cases[] = {
        {"empty file", "", true},
        {"model without a name", Bytes({0x2A, 0x00}), true},
        {"mesh without a name", Bytes({0x1A, 0x00}), false},
        {"camera without a name", Bytes({0x12, 0x00}), false},
        {"animation without a name", Bytes({0x0A, 0x00}), false},
        {"skin without its mesh", Bytes({0x22, 0x03, 0x0A, 0x01, 0x73}), false},
        // Mesh "m" with a vertex that has no position.
        {"vertex without position", Bytes({0x1A, 0x05, 0x0A, 0x01, 0x6D, 0x12, 0x00}), false},
        // Mesh "m" with vertex_type 7 and primitive 0: both read as 1.
        {"undefined enumerations", Bytes({0x1A, 0x07, 0x0A, 0x01, 0x6D, 0x18, 0x07, 0x28, 0x00}), true},
    };
    for (const Case& c : cases) {
        DoRurodEri::P3dFile file;
        EXPECT_EQ(file.ParseFromString(c.bytes), c.parses) << c.name;
    }
    DoRurodEri::P3dFile file;
    ASSERT_TRUE(file.ParseFromString(Bytes({0x1A, 0x07, 0x0A, 0x01, 0x6D, 0x18, 0x07, 0x28, 0x00})));
    EXPECT_EQ(file.meshes(0).vertex_type(), DoRurodEri::POSITION_NORMAL_UV);
    EXPECT_EQ(file.meshes(0).primitive(), DoRurodEri::TRIANGLE_LIST);
    EXPECT_EQ(file.GetTypeName(), "DoRurodEri.P3dFile");
    EXPECT_EQ(DoRurodEri::Skeleton::Bone().GetTypeName(), "DoRurodEri.Skeleton.Bone");
}

TEST(ModelSchema, MeshSerialisesWithPackedIndices) {
    DoRurodEri::P3dFile file;
    DoRurodEri::Mesh* mesh = file.add_meshes();
    mesh->set_name("m");
    mesh->add_indices(1);
    mesh->add_indices(300);
    mesh->set_primitive(DoRurodEri::LINE_LIST);
    DoRurodEri::Vertex* v = mesh->add_vertices();
    v->mutable_position()->set_x(1.0f);
    v->mutable_position()->set_y(0.0f);
    v->mutable_position()->set_z(0.0f);
    // meshes { name "m" vertices { position { 1, 0, 0 } } indices [1, 300] primitive 4 }
    EXPECT_EQ(file.SerializeAsString(),
              Bytes({0x1A, 0x1D, 0x0A, 0x01, 0x6D, 0x12, 0x11, 0x0A, 0x0F, 0x0D, 0x00, 0x00, 0x80, 0x3F, 0x15, 0x00,
                     0x00, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x22, 0x03, 0x01, 0xAC, 0x02, 0x28, 0x04}));
    DoRurodEri::Skeleton::Bone bone;
    bone.set_sid("a");
    bone.set_node_id("b");
    EXPECT_EQ(bone.parent(), 0);
}

}  // namespace
