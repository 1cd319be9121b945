// Benchmarks of the 3-D model layer: skinning, and loading model files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/base/xmlparse.h"
#include "core/file/path.h"
#include "core/model/daefile.h"
#include "core/model/p3dfile.h"
#include "core/model/quaternion.h"
#include "core/model/skeleton.h"
#include "core/model/skinmesh.h"
#include "core/proto/p3dfile.pb.h"
#include "platform/gpudevice.h"

namespace {

using namespace TR50;

// ---------------------------------------------------------------------------
// Skinning: a 10,000-vertex mesh with four influences per vertex over a
// posed 32-bone skeleton, through TSkinMesh::Skin (bone lookup through the
// cache, skinning and normal matrices, every vertex) against a plain loop
// over the same arrays and matrices that computes the same result.

constexpr int kSkinVertices = 10000;
// Also sizes the reference's matrix arrays, so every bone index in the weights must stay below it.
constexpr int kSkinBones = 32;

// Input shared by both skinning benchmarks. The constructor builds a rest skeleton, takes the
// inverse bind matrices from it, poses a copy, and then makes the vertices and weights. Those
// arrays are kept beside the skin mesh built from them so that the reference loop can read the
// same numbers.
struct SkinScene {
    std::shared_ptr<TSkeleton> skeleton;
    std::shared_ptr<TSkinMesh> skin;
    std::vector<TMeshVertex> vertices;
    std::vector<TSkinWeights> weights;
    // Inverse world matrix of each bone in the rest pose, by bone index.
    std::vector<TMat4> binds;

    SkinScene()
    {
        // A chain of bones, each one unit along its parent's x and turned a
        // little, posed by a turn of every bone.
        std::vector<TBone> bones;
        std::vector<str> names;
        for (int b = 0; b < kSkinBones; ++b) {
            // A quaternion holds half the angle, so sin and cos of 0.02 turn each bone by 0.04
            // radians about z relative to its parent.
            TMat4 bind = QuatToMatrix(TVec4(0, 0, std::sin(0.02f), std::cos(0.02f)));
            bind.At(0, 3) = b == 0 ? 0.0f : 1.0f;
            names.push_back(StrPrintf("j%d", b));
            // Each bone carries two names: the skin refers to bones by the "j" names collected
            // here, the animation channels below use the "n" names. The parent is the bone before
            // it, and -1 marks the root.
            bones.emplace_back(names.back(), StrPrintf("n%d", b), b - 1, bind);
        }
        TSkeleton rest("bench", bones);
        // Has to be read from the rest skeleton, before any pose. A bone that has not moved then
        // gives world * inverse bind = identity and leaves its vertices in place.
        for (int b = 0; b < kSkinBones; ++b) binds.push_back(rest.GetBoneWorldMatrix(b).Inverse());

        std::vector<TAnimationChannel> channels;
        for (int b = 0; b < kSkinBones; ++b) {
            TAnimationChannel c;
            c.name = StrPrintf("n%d", b);
            // A turn of 0.1 radians about y (half angle 0.05). One key per track makes the pose
            // constant, and the translations repeat the bind offsets, so the bones keep their
            // length of one unit.
            c.rotations = {TVec4(0, std::sin(0.05f), 0, std::cos(0.05f))};
            c.translations = {TVec3(b == 0 ? 0.0f : 1.0f, 0, 0)};
            c.scales = {TVec3(1, 1, 1)};
            channels.push_back(c);
        }
        auto pose = std::make_shared<TSkeletalAnimation>("pose", channels, 1.0f);
        skeleton = std::make_shared<TSkeleton>(rest);
        // The pose is applied once, here. Neither benchmark changes it, so every iteration skins
        // with the same bone matrices.
        skeleton->ApplyAnimations({std::make_shared<T3dAnimationInstance>(pose, nullptr, 1.0f)});
        skeleton->UpdateWorldTransforms();

        // Vertices spread along the chain; each weighs its four nearest bones.
        for (int v = 0; v < kSkinVertices; ++v) {
            // Ten rows of 1000 vertices: x runs from 0 to 31.968, about the length of the chain
            // were it straight, and y from -0.5 to 0.4.
            float x = float(v % 1000) * 0.032f;
            float y = float(v / 1000) * 0.1f - 0.5f;
            TVec3 n(0.3f, 1.0f, 0.2f);
            n.Normalize();
            vertices.push_back(TMeshVertex{x, y, 0.25f, n.x, n.y, n.z, 0, 0});
            TSkinWeights w;
            // The limit keeps first + 3 inside the skeleton: x = 5.2 uses bones 5 to 8, while x =
            // 31.9 would start at 31 and is held at 28, using 28 to 31. The four shares add up to
            // 1, so the blended position needs no rescaling.
            int first = std::min(int(x), kSkinBones - 4);
            const float share[4] = {0.4f, 0.3f, 0.2f, 0.1f};
            for (int k = 0; k < 4; ++k) {
                w.bones[k] = uint16_t(first + k);
                w.weights[k] = share[k];
            }
            weights.push_back(w);
        }
        std::vector<uint16_t> indices;
        // Consecutive vertices form separate triangles, 3333 of them. Vertex 9999 is left out of
        // the index list but is still skinned, so the item count remains 10,000.
        for (int v = 0; v + 2 < kSkinVertices; v += 3)
            for (int k = 0; k < 3; ++k) indices.push_back(uint16_t(v + k));
        auto inner = std::make_shared<TMeshImpl>("benchmesh", vertices, indices, kPrimTriangleList);
        skin = std::make_shared<TSkinMesh>("benchskin", inner, weights, binds, names);
    }
};

SkinScene& Scene()
{
    // Built on the first call, which both benchmarks make before their timed loops, and then
    // shared.
    static SkinScene scene;
    return scene;
}

void BM_Skin_Engine(benchmark::State& state)
{
    SkinScene& scene = Scene();
    for (auto _ : state) {
        scene.skin->Skin(*scene.skeleton);
        // Together with ClobberMemory this makes the compiler treat the skinned vertices as read,
        // so it cannot drop the work or move it out of the loop.
        benchmark::DoNotOptimize(scene.skin->GetVertices());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSkinVertices);
}
BENCHMARK(BM_Skin_Engine)->Unit(benchmark::kMicrosecond);

void BM_Skin_Reference(benchmark::State& state)
{
    SkinScene& scene = Scene();
    // Starting from a copy puts the texture coordinates in place; the loop rewrites positions and
    // normals alone.
    std::vector<TMeshVertex> out(scene.vertices);
    // Three rows are enough: the fourth row of these matrices is 0 0 0 1 and has no effect on a
    // point.
    float skinning[kSkinBones][3][4];
    float normal[kSkinBones][3][3];
    for (auto _ : state) {
        for (int b = 0; b < kSkinBones; ++b) {
            // Read from right to left: the inverse bind takes a rest vertex into the bone's own
            // space, and the posed world matrix takes it out again to where the bone is now.
            TMat4 s = TMat4::Multiply(scene.skeleton->GetBoneWorldMatrix(b), scene.binds[size_t(b)]);
            // The inverse transpose keeps normals perpendicular to the surface even when a bone is
            // scaled unevenly. With the unit scales used here it equals the rotation, but
            // computing it is part of the work being compared.
            TMat4 n = s.Inverse().Transpose();
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 4; ++c) skinning[b][r][c] = s.At(r, c);
                for (int c = 0; c < 3; ++c) normal[b][r][c] = n.At(r, c);
            }
        }
        for (int v = 0; v < kSkinVertices; ++v) {
            const TMeshVertex& s = scene.vertices[size_t(v)];
            const TSkinWeights& w = scene.weights[size_t(v)];
            float px = 0, py = 0, pz = 0, nx = 0, ny = 0, nz = 0;
            for (int k = 0; k < 4; ++k) {
                const float (*m)[4] = skinning[w.bones[k]];
                const float (*q)[3] = normal[w.bones[k]];
                const float wt = w.weights[k];
                // The fourth column adds the translation. The normals below leave it out, since a
                // direction has no position.
                px += wt * (m[0][0] * s.x + m[0][1] * s.y + m[0][2] * s.z + m[0][3]);
                py += wt * (m[1][0] * s.x + m[1][1] * s.y + m[1][2] * s.z + m[1][3]);
                pz += wt * (m[2][0] * s.x + m[2][1] * s.y + m[2][2] * s.z + m[2][3]);
                float tx = q[0][0] * s.nx + q[0][1] * s.ny + q[0][2] * s.nz;
                float ty = q[1][0] * s.nx + q[1][1] * s.ny + q[1][2] * s.nz;
                float tz = q[2][0] * s.nx + q[2][1] * s.ny + q[2][2] * s.nz;
                // Each bone's normal is brought to unit length before weighting, so a scaled bone
                // cannot pull harder than its weight. A zero-length normal adds nothing instead of
                // dividing by zero.
                float len = std::sqrt(tx * tx + ty * ty + tz * tz);
                if (len != 0) {
                    nx += wt * tx / len;
                    ny += wt * ty / len;
                    nz += wt * tz / len;
                }
            }
            // Blended unit vectors that point different ways come out shorter than 1: two at right
            // angles, weighted 0.5 each, give about 0.707. Hence the second normalisation; a sum
            // of zero stays zero.
            float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            if (len != 0) {
                nx /= len;
                ny /= len;
                nz /= len;
            }
            TMeshVertex& d = out[size_t(v)];
            d.x = px;
            d.y = py;
            d.z = pz;
            d.nx = nx;
            d.ny = ny;
            d.nz = nz;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSkinVertices);
}
BENCHMARK(BM_Skin_Reference)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// COLLADA loading: a generated document of 50,000 triangles (a 250 x 100
// quad grid) with positions, normals and texture coordinates, loaded as a
// ".dae" container through the document reader (XML parse, sources,
// de-duplicated vertices, the mesh with its normals, registration), against
// the XML parse plus std::from_chars over the document's number arrays and
// index list alone.

constexpr int kDaeColumns = 250;
constexpr int kDaeRows = 100;
// Each quad is split into two triangles: 250 * 100 * 2 = 50,000. This is also the item count for
// both COLLADA benchmarks.
constexpr int kDaeTriangles = kDaeColumns * kDaeRows * 2;

// Builds the document once. The grid has 251 * 101 = 25,351 points, one more than the quads in
// each direction.
const std::string& DaeGridDocument()
{
    static const std::string text = [] {
        const int w = kDaeColumns + 1, h = kDaeRows + 1, n = w * h;
        std::string positions, normals, uvs, p;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Every number ends in a blank, so the pieces can be appended without handling the
                // last one apart. The reference's scanner relies on blanks as the separator.
                positions += std::to_string(x * 0.5f) + " " + std::to_string(y * 0.25f) + " 0 ";
                normals += "0 0 1 ";
                uvs += std::to_string(float(x) / kDaeColumns) + " " + std::to_string(float(y) / kDaeRows) + " ";
            }
        for (int y = 0; y < kDaeRows; ++y)
            for (int x = 0; x < kDaeColumns; ++x) {
                // Corners of one quad, with c and d on the next row. The triangles a b c and c b d
                // share the edge b-c and wind the same way, facing +z like the normals. The first
                // quad gives 0 1 251 and 251 1 252.
                const int a = y * w + x, b = a + 1, c = a + w, d = c + 1;
                for (int i : {a, b, c, c, b, d}) {
                    const std::string s = std::to_string(i);
                    // Written three times because position, normal and texture coordinate each
                    // have their own offset (0, 1, 2) in the index list, which makes 50,000 * 3 *
                    // 3 = 450,000 integers.
                    p += s + " " + s + " " + s + " ";
                }
            }
        // count is the number of points, not of floats: the array declares count * stride values
        // (25,351 * 3 = 76,053 for positions), and the accessor repeats count and stride to say
        // how they are grouped.
        auto source = [](const char* id, const std::string& values, int count, int stride, const char* params) {
            return std::string("<source id=\"") + id + "\"><float_array id=\"" + id + "-a\" count=\"" +
                   std::to_string(count * stride) + "\">" + values + "</float_array><technique_common><accessor source=\"#" +
                   id + "-a\" count=\"" + std::to_string(count) + "\" stride=\"" + std::to_string(stride) + "\">" + params +
                   "</accessor></technique_common></source>";
        };
        const char* xyz = "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>";
        const char* st = "<param name=\"S\" type=\"float\"/><param name=\"T\" type=\"float\"/>";
        return "<?xml version=\"1.0\"?><COLLADA version=\"1.4.1\"><asset/><library_geometries><geometry id=\"grid\"><mesh>" +
               source("pos", positions, n, 3, xyz) + source("nrm", normals, n, 3, xyz) + source("uv", uvs, n, 2, st) +
               "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices><triangles count=\"" +
               std::to_string(kDaeTriangles) +
               "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><input semantic=\"NORMAL\" source=\"#nrm\" "
               "offset=\"1\"/><input semantic=\"TEXCOORD\" source=\"#uv\" offset=\"2\"/><p>" +
               p + "</p></triangles></mesh></geometry></library_geometries></COLLADA>";
    }();
    return text;
}

void BM_DaeLoad_Engine(benchmark::State& state)
{
    const std::string& text = DaeGridDocument();
    // The process has one manager; the other loading benchmark keeps its own.
    std::unique_ptr<TAssetManager> manager;
    // A manager made here outlives the files loaded in the loop and is released on return, so the
    // P3dFixture can make its own later. If that fixture exists already, its manager is used.
    if (!TAssetManager::Instance()) manager = std::make_unique<TAssetManager>();
    RegisterMemoryFile("bench/grid.dae", text.data(), text.size());
    for (auto _ : state) {
        // A new file object in every iteration, so each one goes through the whole load.
        auto file = std::make_shared<TDaeFile>("bench/grid.dae");
        if (!file->DoLoad() || file->GetMeshes().Size() != 1) state.SkipWithError("the document did not load");
        benchmark::DoNotOptimize(file->GetMeshes().Front()->GetIndices());
    }
    RegisterMemoryFile("bench/grid.dae", nullptr, 0);
    state.SetItemsProcessed(int64_t(state.iterations()) * kDaeTriangles);
}
BENCHMARK(BM_DaeLoad_Engine)->Unit(benchmark::kMillisecond);

void BM_DaeLoad_Reference(benchmark::State& state)
{
    const std::string& text = DaeGridDocument();
    std::vector<float> floats;
    std::vector<int> ints;
    // Reads blank-separated numbers into out. The element type of the vector selects the float or
    // the int form of std::from_chars; clear() keeps the capacity, so later iterations reuse the
    // storage.
    auto numbers = [](const char* s, auto& out) {
        using T = typename std::remove_reference_t<decltype(out)>::value_type;
        out.clear();
        const char* end = s + std::strlen(s);
        while (s < end) {
            while (s < end && *s == ' ') ++s;
            T value{};
            auto [next, error] = std::from_chars(s, end, value);
            // Also the normal way out: after the last number the trailing blank is skipped,
            // from_chars gets an empty range and reports an error. "0 0 1 " thus gives three
            // values.
            if (error != std::errc()) break;
            out.push_back(value);
            s = next;
        }
    };
    for (auto _ : state) {
        TXmlDocument doc;
        ParseXmlText(doc, text.data(), text.size(), "grid");
        size_t total = 0;
        const tinyxml2::XMLElement* mesh =
            doc.RootElement()->FirstChildElement("library_geometries")->FirstChildElement("geometry")->FirstChildElement("mesh");
        // Visits the position, normal and texture coordinate arrays: 25,351 * (3 + 3 + 2) =
        // 202,808 floats. With the 450,000 indices total reaches 652,808.
        for (auto* s = mesh->FirstChildElement("source"); s; s = s->NextSiblingElement("source")) {
            numbers(s->FirstChildElement("float_array")->GetText(), floats);
            total += floats.size();
        }
        numbers(mesh->FirstChildElement("triangles")->FirstChildElement("p")->GetText(), ints);
        total += ints.size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDaeTriangles);
}
BENCHMARK(BM_DaeLoad_Reference)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Loading a ".p3d" holding one mesh of 100,000 vertices and 300,000 indices
// through TP3dFile (read through the file layer, parse, build and register
// the mesh), against parsing the same bytes into a P3dFile message alone.

constexpr int kLoadVertices = 100000;
// Makes 100,000 triangles. The fixture steps by 7919, an odd number, so each run of 65,536 indices
// names every value below 65,536 once, in scattered order. The largest product, 299,999 * 7919 =
// 2,375,692,081, still fits in 32 unsigned bits.
constexpr int kLoadIndices = 300000;

// Holds the serialised model, its registration as a memory file and the asset manager for as long
// as the benchmarks need them. The constructor registers the bytes once they are complete; the
// member string then has to stay unchanged until the destructor withdraws the name.
struct P3dFixture {
    std::string bytes;
    TAssetManager manager;

    P3dFixture()
    {
        DoRurodEri::P3dFile file;
        DoRurodEri::Mesh* mesh = file.add_meshes();
        mesh->set_name("hull");
        for (int i = 0; i < kLoadVertices; ++i) {
            DoRurodEri::Vertex* v = mesh->add_vertices();
            DoRurodEri::Vec3* p = v->mutable_position();
            // Lays the vertices out on a grid 317 wide: vertex 1000 falls in column 49 of row 3,
            // at height 6 * 0.25 = 1.5, with texture coordinates 49/317 and 3/317.
            p->set_x(float(i % 317));
            p->set_y(float(i / 317));
            p->set_z(float(i % 7) * 0.25f);
            DoRurodEri::Vec3* n = v->mutable_normal();
            n->set_x(0);
            n->set_y(0);
            n->set_z(1);
            DoRurodEri::Vec2* uv = v->mutable_uv();
            uv->set_x(float(i % 317) / 317.0f);
            uv->set_y(float(i / 317) / 317.0f);
        }
        // Indices stay below 65,536, the largest a mesh can address.
        for (int i = 0; i < kLoadIndices; ++i) mesh->add_indices((uint32_t(i) * 7919u) % 65536u);
        bytes = file.SerializeAsString();
        RegisterMemoryFile("bench/ship.p3d", bytes.data(), bytes.size());
    }
    ~P3dFixture() { RegisterMemoryFile("bench/ship.p3d", nullptr, 0); }
};

P3dFixture& LoadScene()
{
    // Made on first use and not deleted, so the manager and the registered file remain until the
    // process ends.
    static P3dFixture* fixture = new P3dFixture;
    return *fixture;
}

void BM_P3dLoad_Engine(benchmark::State& state)
{
    P3dFixture& f = LoadScene();
    for (auto _ : state) {
        auto file = std::make_shared<TP3dFile>("bench/ship.p3d");
        file->LoadNow();
        if (file->GetMeshes().Size() != 1) state.SkipWithError("the mesh was not built");
        benchmark::DoNotOptimize(file.get());
    }
    // Counts the serialised bytes in both benchmarks, not the size of the built mesh, so the two
    // rates can be divided directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}
BENCHMARK(BM_P3dLoad_Engine)->Unit(benchmark::kMillisecond);

void BM_P3dLoad_Reference(benchmark::State& state)
{
    P3dFixture& f = LoadScene();
    for (auto _ : state) {
        DoRurodEri::P3dFile message;
        // A new message in every iteration, so its allocations are timed each time and no storage
        // is carried over from the parse before.
        if (!message.ParseFromArray(f.bytes.data(), int(f.bytes.size()))) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(message.meshes_size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}
BENCHMARK(BM_P3dLoad_Reference)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------

}  // namespace
