// Fuzz target: arbitrary bytes loaded as a ".p3d" model file through
// TP3dFile (served by the file layer as a memory file), then every object
// drawn once on the null device. Bounds: inputs of at most 64 KiB (the
// loader itself refuses files over 64 MiB and messages nested deeper than
// 64); every object holds at most a few times its message's bytes.
// Oracles: the load succeeds only when the bytes are a complete P3dFile
// (the runtime's own complete parse agrees), and a failed load leaves four
// empty lists and nothing registered; a loaded file lists one camera per
// Camera entry, one model per Model entry, at least one mesh per buildable
// Mesh entry and at most one per Mesh or Skin entry, each plain mesh with
// the values of its entry; a lookup answers the first object of a name; a
// model has no more entries than its message and only meshes; a second load
// builds nothing more; drawing leaves the renderer's world matrix as it
// was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/asset/assetmanager.h"
#include "core/file/path.h"
#include "core/model/containerfile.h"
#include "core/model/effects3d.h"
#include "core/model/p3dfile.h"
#include "core/proto/p3dfile.pb.h"
#include "core/render/renderer.h"
#include "fuzzsupport.h"
#include "modelfilefuzz.h"
#include "support/nullrenderer.h"

using namespace TR50;

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

str FromStd(const std::string& text)
{
    return str(text.data(), int(text.size()));
}

bool Buildable(const DoRurodEri::Mesh& mesh)
{
    const int count = mesh.vertices_size();
    if (count == 0 || (mesh.vertex_type() != 1 && mesh.vertex_type() != 2)) return false;
    for (uint32_t index : mesh.indices())
        if (int(index & 0xFFFFu) >= count) return false;
    return true;
}

// The first object of the list with the object's name is what the lookup
// answers.
template <class List, class Lookup>
void CheckLookups(const List& list, Lookup lookup)
{
    for (const auto& object : list.GetStorage()) {
        Check(object != nullptr);
        auto found = lookup(object->GetName());
        Check(found != nullptr && found->GetName() == object->GetName());
        for (const auto& earlier : list.GetStorage()) {
            if (earlier->GetName() == object->GetName()) {
                Check(found == earlier);
                break;
            }
        }
    }
}

void CheckLoaded(TP3dFile& file, const DoRurodEri::P3dFile& reference)
{
    Check(int(file.GetCameras().Size()) == reference.cameras_size());
    Check(int(file.GetModels().Size()) == reference.models_size());
    Check(int(file.GetAnimations().Size()) <= reference.animations_size());
    int buildable = 0;
    for (const DoRurodEri::Mesh& mesh : reference.meshes()) buildable += Buildable(mesh) ? 1 : 0;
    const int meshes = int(file.GetMeshes().Size());
    Check(meshes >= buildable && meshes <= buildable + reference.skins_size());

    // Plain meshes come first, in file order, with their entries' counts.
    auto listed = file.GetMeshes().GetStorage().begin();
    for (const DoRurodEri::Mesh& mesh : reference.meshes()) {
        if (!Buildable(mesh)) continue;
        const TMeshPtr& built = *listed++;
        Check(built->GetName() == FromStd(mesh.name()));
        Check(built->GetVertexCount() == mesh.vertices_size());
        Check(built->GetIndexCount() == mesh.indices_size());
    }

    CheckLookups(file.GetCameras(), [&](const str& n) { return file.GetCamera(n); });
    CheckLookups(file.GetMeshes(), [&](const str& n) { return file.GetMesh(n); });
    CheckLookups(file.GetModels(), [&](const str& n) { return file.GetModel(n); });
    CheckLookups(file.GetAnimations(), [&](const str& n) { return file.GetAnimation(n); });

    auto model = file.GetModels().GetStorage().begin();
    for (const DoRurodEri::Model& message : reference.models()) {
        Check((*model)->GetName() == FromStd(message.name()));
        Check(int((*model)->GetMeshList().Size()) <= message.meshes_size());
        for (const auto& entry : (*model)->GetMeshList().GetStorage())
            Check(entry.mesh && entry.mesh->IsKindOf(&TMesh::ClassId) && entry.nodeId.IsEmpty());
        ++model;
    }
}

void DrawEverything(TP3dFile& file)
{
    TRenderer* renderer = TRenderer::Instance();
    if (!renderer->BeginDraw()) return;
    if (renderer->Begin3d()) {
        TMat4 before;
        before.At(3, 0) = 7;
        renderer->SetWorldMatrix(before);
        renderer->SetEffect(std::make_shared<T3dEffect>());
        for (const TMeshPtr& mesh : file.GetMeshes().GetStorage()) mesh->Draw();
        TMat4 world;
        world.At(3, 1) = 2;
        for (const TModelPtr& model : file.GetModels().GetStorage()) {
            model->Render(model->GetMeshList(), {}, world);
            Check(renderer->GetWorldMatrix() == before);
        }
        renderer->End3d();
    }
    renderer->EndDraw();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > TR50Fuzz::kMaxModelFileInput) return 0;
    TR50Fuzz::SilenceLog();
    static TR50Test::NullRenderer* device = [] {
        RegisterModelEffects();
        return new TR50Test::NullRenderer(16);
    }();
    // A manager per input, so names of earlier inputs do not pile up.
    device->manager.reset();
    device->manager = std::make_unique<TAssetManager>();

    std::string bytes(reinterpret_cast<const char*>(data), size);
    bytes.reserve(1);
    const str name = "fuzz/input.p3d";
    RegisterMemoryFile(name, bytes.data(), bytes.size());

    DoRurodEri::P3dFile reference;
    const bool parses = reference.ParseFromArray(data, int(size));
    {
        auto file = std::make_shared<TP3dFile>(name);
        file->LoadNow();
        const int state = file->GetLoadState();
        Check(state == TAsset::kLoaded || state == TAsset::kFailed);
        if (state == TAsset::kLoaded) Check(parses);
        if (!parses) Check(state == TAsset::kFailed);
        if (state == TAsset::kFailed) {
            Check(file->GetCameras().IsEmpty() && file->GetMeshes().IsEmpty() && file->GetModels().IsEmpty() &&
                  file->GetAnimations().IsEmpty());
            Check(device->manager->GetEntryCount() == 0);
        } else {
            CheckLoaded(*file, reference);
            const size_t meshes = file->GetMeshes().Size();
            Check(file->DoLoad());
            file->LoadNow();
            Check(file->GetMeshes().Size() == meshes);
            DrawEverything(*file);
        }
    }
    RegisterMemoryFile(name, nullptr, 0);
    return 0;
}
