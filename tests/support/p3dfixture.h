// Model files made in code: P3dFile messages built with the generated
// classes, serialised to ".p3d" bytes, and those bytes served by the engine
// file layer as a memory file for as long as the object lives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/str.h"
#include "core/file/path.h"
#include "core/proto/p3dfile.pb.h"

namespace TR50Test {

// A normal-format triangle list: count vertices along the x axis and the
// given indices (none: 0, 1, 2 when there are three vertices or more).
inline DoRurodEri::Mesh* AddMesh(DoRurodEri::P3dFile& file, const std::string& name, int count = 3,
                                 std::vector<uint32_t> indices = {})
{
    DoRurodEri::Mesh* mesh = file.add_meshes();
    mesh->set_name(name);
    for (int i = 0; i < count; ++i) {
        DoRurodEri::Vec3* p = mesh->add_vertices()->mutable_position();
        p->set_x(float(i));
        p->set_y(float(i % 2));
        p->set_z(0);
    }
    if (indices.empty() && count >= 3) indices = {0, 1, 2};
    for (uint32_t index : indices) mesh->add_indices(index);
    return mesh;
}

inline void SetMat4(DoRurodEri::Mat4* m, const float (&values)[16])
{
    DoRurodEri::Vec4* rows[4] = {m->mutable_row0(), m->mutable_row1(), m->mutable_row2(), m->mutable_row3()};
    for (int r = 0; r < 4; ++r) {
        rows[r]->set_x(values[r * 4 + 0]);
        rows[r]->set_y(values[r * 4 + 1]);
        rows[r]->set_z(values[r * 4 + 2]);
        rows[r]->set_w(values[r * 4 + 3]);
    }
}

inline DoRurodEri::Camera* AddCamera(DoRurodEri::P3dFile& file, const std::string& name, float tx = 0)
{
    DoRurodEri::Camera* camera = file.add_cameras();
    camera->set_name(name);
    SetMat4(camera->mutable_transform(), {1, 0, 0, tx, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    return camera;
}

// A model whose mesh-data entries name the given meshes (flag set on the
// odd ones), without a skeleton.
inline DoRurodEri::Model* AddModel(DoRurodEri::P3dFile& file, const std::string& name,
                                   const std::vector<std::string>& meshes)
{
    DoRurodEri::Model* model = file.add_models();
    model->set_name(name);
    for (size_t i = 0; i < meshes.size(); ++i) {
        DoRurodEri::Model::MeshData* data = model->add_meshes();
        data->set_mesh(meshes[i]);
        if (i % 2 == 1) data->set_flag(true);
    }
    SetMat4(model->mutable_transform(), {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1});
    return model;
}

// The message's bytes, also when a required field is missing.
inline std::string P3dBytes(const DoRurodEri::P3dFile& file)
{
    return file.SerializePartialAsString();
}

// Varint and key encoders for hand-made bytes (values the generated setters
// cannot produce, such as out-of-range enumerations).
inline std::string Varint(uint64_t value)
{
    std::string out;
    while (value >= 0x80) {
        out.push_back(char(0x80 | (value & 0x7F)));
        value >>= 7;
    }
    out.push_back(char(value));
    return out;
}

inline std::string Key(int field, int wireType)
{
    return Varint(uint64_t(field) << 3 | uint64_t(wireType));
}

// A length-delimited field holding bytes.
inline std::string Field(int field, const std::string& bytes)
{
    return Key(field, 2) + Varint(bytes.size()) + bytes;
}

// The bytes as the engine file of that name until the object goes.
class MemoryP3d {
public:
    MemoryP3d(const std::string& name, std::string bytes) : m_name(name.c_str()), m_bytes(std::move(bytes))
    {
        // A memory file needs an address even when it is empty.
        m_bytes.reserve(1);
        TR50::RegisterMemoryFile(m_name, m_bytes.data(), m_bytes.size());
    }
    MemoryP3d(const std::string& name, const DoRurodEri::P3dFile& file) : MemoryP3d(name, P3dBytes(file)) {}
    ~MemoryP3d() { TR50::RegisterMemoryFile(m_name, nullptr, 0); }
    MemoryP3d(const MemoryP3d&) = delete;
    MemoryP3d& operator=(const MemoryP3d&) = delete;

private:
    TR50::str m_name;
    std::string m_bytes;
};

}  // namespace TR50Test
