// Model files: loading a ".p3d" holding one mesh of 100,000 vertices and
// 300,000 indices through TP3dFile (read through the file layer, parse,
// build and register the mesh), against parsing the same bytes into a
// P3dFile message alone as the reference.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/asset/assetmanager.h"
#include "core/file/path.h"
#include "core/model/p3dfile.h"
#include "core/proto/p3dfile.pb.h"

namespace {

constexpr int kVertices = 100000;
constexpr int kIndices = 300000;

struct P3dFixture {
    std::string bytes;
    TR50::TAssetManager manager;

    P3dFixture()
    {
        DoRurodEri::P3dFile file;
        DoRurodEri::Mesh* mesh = file.add_meshes();
        mesh->set_name("hull");
        for (int i = 0; i < kVertices; ++i) {
            DoRurodEri::Vertex* v = mesh->add_vertices();
            DoRurodEri::Vec3* p = v->mutable_position();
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
        for (int i = 0; i < kIndices; ++i) mesh->add_indices((uint32_t(i) * 7919u) % 65536u);
        bytes = file.SerializeAsString();
        TR50::RegisterMemoryFile("bench/ship.p3d", bytes.data(), bytes.size());
    }
    ~P3dFixture() { TR50::RegisterMemoryFile("bench/ship.p3d", nullptr, 0); }
};

P3dFixture& Fixture()
{
    static P3dFixture* fixture = new P3dFixture;
    return *fixture;
}

void BM_P3dLoad_Engine(benchmark::State& state)
{
    P3dFixture& f = Fixture();
    for (auto _ : state) {
        auto file = std::make_shared<TR50::TP3dFile>("bench/ship.p3d");
        file->LoadNow();
        if (file->GetMeshes().Size() != 1) state.SkipWithError("the mesh was not built");
        benchmark::DoNotOptimize(file.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}
BENCHMARK(BM_P3dLoad_Engine)->Unit(benchmark::kMillisecond);

void BM_P3dLoad_Reference(benchmark::State& state)
{
    P3dFixture& f = Fixture();
    for (auto _ : state) {
        DoRurodEri::P3dFile message;
        if (!message.ParseFromArray(f.bytes.data(), int(f.bytes.size()))) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(message.meshes_size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes.size()));
}
BENCHMARK(BM_P3dLoad_Reference)->Unit(benchmark::kMillisecond);

}  // namespace
