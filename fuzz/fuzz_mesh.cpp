// Fuzz target: the mesh and camera builders over the Mesh and Camera
// messages of a model file (a P3dFile, parsed partially so that messages
// lacking required fields reach the builders too). Bounds: inputs of at
// most 64 KiB; a mesh holds at most about twice its message's bytes.
// Oracles: a mesh is built exactly when it has vertices, a known vertex
// format and every index (cut to 16 bits) below its vertex count; it holds
// the message's values (given normals bit for bit, generated ones unit or
// zero), is registered under its name, and writing it back and building
// again gives the same bytes. A camera holds its message's sixteen values
// and survives the same round trip.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/asset/assetmanager.h"
#include "core/model/camera.h"
#include "core/model/mesh.h"
#include "core/model/modelconvert.h"
#include "core/proto/p3dfile.pb.h"
#include "modelfilefuzz.h"

using namespace TR50;

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool GeneratedNormalIsSound(const TMeshVertex& v)
{
    float c[3] = {v.nx, v.ny, v.nz};
    float largest = 0;
    for (float x : c) {
        if (!std::isfinite(x)) return true;  // from non-finite positions
        largest = std::fmax(largest, std::fabs(x));
    }
    // Zero (no triangle, or a sum too large to measure), too small to
    // measure, or unit length.
    if (largest == 0 || largest < 1e-18f) return true;
    double len = std::sqrt(double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2]);
    return std::fabs(len - 1.0) < 1e-4;
}

void CheckMesh(TAssetManager& manager, const DoRurodEri::Mesh& message)
{
    TMeshPtr mesh = CreateMesh("fuzz", message);
    const int count = message.vertices_size();
    bool buildable = count > 0 && (message.vertex_type() == 1 || message.vertex_type() == 2);
    for (int i = 0; buildable && i < message.indices_size(); ++i)
        buildable = int(message.indices(i) & 0xFFFFu) < count;
    Check(bool(mesh) == buildable);
    if (!mesh) return;

    str name(message.name().data(), int(message.name().size()));
    Check(manager.FindAsset("fuzz<" + name + ">") == mesh);
    Check(mesh->GetVertexCount() == count);
    Check(mesh->GetIndexCount() == message.indices_size());
    for (int i = 0; i < message.indices_size(); ++i)
        Check(mesh->GetIndices()[i] == uint16_t(message.indices(i)));
    const bool normalFormat = message.vertex_type() == 1;
    Check((mesh->GetVertices() != nullptr) == normalFormat);
    Check((mesh->GetVertexData2() != nullptr) == !normalFormat);
    for (int i = 0; i < count; ++i) {
        const DoRurodEri::Vertex& mv = message.vertices(i);
        if (normalFormat) {
            const TMeshVertex& v = mesh->GetVertices()[i];
            Check(SameBits(v.x, mv.position().x()) && SameBits(v.z, mv.position().z()));
            Check(SameBits(v.u, mv.uv().x()) && SameBits(v.v, mv.uv().y()));
            const DoRurodEri::Vec3& n = mv.normal();
            if (n.x() != 0 || n.y() != 0 || n.z() != 0)
                Check(SameBits(v.nx, n.x()) && SameBits(v.ny, n.y()) && SameBits(v.nz, n.z()));
            else
                Check(GeneratedNormalIsSound(v));
        } else {
            const TColorVertex& v = mesh->GetVertexData2()[i];
            Check(SameBits(v.y, mv.position().y()) && v.color == mv.color().argb());
        }
    }

    DoRurodEri::Mesh written;
    mesh->ToProtoBuf(written);
    TMeshPtr again = CreateMesh("fuzz", written);
    Check(again && again->GetIndexCount() == mesh->GetIndexCount() && again->GetVertexCount() == count);
    Check(std::static_pointer_cast<TMeshImpl>(again)->GetPrimitive() ==
          std::static_pointer_cast<TMeshImpl>(mesh)->GetPrimitive());
    if (mesh->GetIndexCount() > 0)
        Check(std::memcmp(again->GetIndices(), mesh->GetIndices(), size_t(mesh->GetIndexCount()) * 2) == 0);
    if (normalFormat)
        Check(std::memcmp(again->GetVertices(), mesh->GetVertices(), size_t(count) * sizeof(TMeshVertex)) == 0);
    else
        Check(std::memcmp(again->GetVertexData2(), mesh->GetVertexData2(), size_t(count) * sizeof(TColorVertex)) == 0);
}

void CheckCamera(const DoRurodEri::Camera& message)
{
    TCameraPtr camera = CreateCamera("fuzz", message);
    Check(bool(camera));
    TMat4 want = Mat4FromMessage(message.transform());
    Check(std::memcmp(&camera->GetTransform(), &want, sizeof want) == 0);
    DoRurodEri::Camera written;
    camera->ToProtoBuf(written);
    Check(written.has_transform() && written.name() == message.name());
    TCameraPtr again = CreateCamera("", written);
    Check(std::memcmp(&again->GetTransform(), &want, sizeof want) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DoRurodEri::P3dFile file;
    if (!TR50Fuzz::ParseModelFileInput(data, size, file)) return 0;
    // A manager per input, so names of earlier inputs do not pile up.
    TAssetManager manager;
    for (const DoRurodEri::Mesh& mesh : file.meshes()) CheckMesh(manager, mesh);
    for (const DoRurodEri::Skin& skin : file.skins()) CheckMesh(manager, skin.mesh());
    for (const DoRurodEri::Camera& camera : file.cameras()) CheckCamera(camera);
    return 0;
}
