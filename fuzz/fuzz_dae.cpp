// Fuzz target: arbitrary bytes loaded as a COLLADA ".dae" container (the
// XML helper, the document reader and everything it builds). Bounds:
// inputs of at most 256 KiB; the reader itself holds counts to
// 16,777,216 values and what it builds to 256 MiB.
// Oracles:
// - the load answers true exactly in state 1; false leaves state 0 (no
//   COLLADA root) or 2 (a part failed);
// - every mesh has at most 65,536 vertices and every index lies inside its
//   vertex count; a skinned mesh has one weight record per vertex of its
//   inner mesh, and every influence left names one of its skin bones;
// - every skeleton bone's parent is -1 or an earlier bone;
// - every animation key rotation is a unit quaternion (or not finite, from
//   non-finite input), every scale is not negative, every channel holds as
//   many keys of each kind, and the length is not negative;
// - every model entry's mesh is one of the container's meshes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/asset/assetmanager.h"
#include "core/file/path.h"
#include "core/model/containerfile.h"
#include "core/model/daefile.h"
#include "core/model/effects3d.h"
#include "core/model/skinmesh.h"
#include "core/render/renderer.h"
#include "core/render/surfacetexture.h"
#include "core/render/texturedata.h"
#include "platform/gpudevice.h"

using namespace TR50;

namespace {

constexpr size_t kMaxInput = 256 * 1024;

void Check(bool condition)
{
    if (!condition) std::abort();
}

void CheckMesh(const TMeshPtr& mesh)
{
    const int count = mesh->GetVertexCount();
    Check(count >= 0 && count <= 65536);
    Check((mesh->GetVertices() != nullptr) != (mesh->GetVertexData2() != nullptr) || count == 0);
    const uint16_t* indices = mesh->GetIndices();
    for (int i = 0; i < mesh->GetIndexCount(); ++i) Check(indices[i] < count);
    if (auto skin = std::dynamic_pointer_cast<TSkinMesh>(mesh)) {
        Check(skin->GetInnerMesh() && int(skin->GetSkinWeights().size()) == skin->GetInnerMesh()->GetVertexCount());
        for (const TSkinWeights& record : skin->GetSkinWeights())
            for (int k = 0; k < record.InfluenceCount(); ++k) Check(record.bones[k] < skin->GetSkinBones().size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static std::unique_ptr<TGpuDevice> device = CreateNullGpuDevice(64, 64);
    SetCurrentGpuDevice(device.get());
    SelectTextureFormats(device.get());
    RegisterSurfaceTextureKinds();
    RegisterContainerFileKinds();
    RegisterModelEffects();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return 0;
    // A manager per input, so names of earlier inputs do not pile up.
    TAssetManager manager;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bytes.reserve(1);
    RegisterMemoryFile("models/fuzz.dae", bytes.data(), bytes.size());
    auto file = std::make_shared<TDaeFile>("models/fuzz.dae");
    const bool loaded = file->DoLoad();
    const int state = file->GetLoadState();
    Check(loaded ? state == TAsset::kLoaded : (state == TAsset::kNotLoaded || state == TAsset::kFailed));
    if (state != TAsset::kNotLoaded) {
        Check(file->GetCameras().IsEmpty());
        for (const TMeshPtr& mesh : file->GetMeshes().GetStorage()) CheckMesh(mesh);
        for (const TModelPtr& model : file->GetModels().GetStorage()) {
            for (const auto& entry : model->GetMeshList().GetStorage()) {
                bool listed = false;
                for (const TMeshPtr& mesh : file->GetMeshes().GetStorage()) listed = listed || mesh == entry.mesh;
                Check(listed);
            }
            if (auto skinned = std::dynamic_pointer_cast<TSkinnedModel>(model))
                if (const TSkeletonPtr& skeleton = skinned->GetSkeleton())
                    for (int b = 0; b < skeleton->GetBoneCount(); ++b) {
                        const int32_t parent = skeleton->GetBones()[size_t(b)].GetParent();
                        Check(parent == -1 || (parent >= 0 && parent < b));
                    }
        }
        for (const TAnimationPtr& animation : file->GetAnimations().GetStorage()) {
            auto skeletal = std::dynamic_pointer_cast<TSkeletalAnimation>(animation);
            Check(skeletal != nullptr);
            Check(!(skeletal->GetLength() < 0));
            for (const TAnimationChannel& channel : skeletal->GetChannels()) {
                Check(channel.translations.size() == channel.rotations.size() &&
                      channel.scales.size() == channel.rotations.size() && !channel.rotations.empty());
                for (const TVec4& q : channel.rotations) {
                    const float norm = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
                    Check(!std::isfinite(norm) || std::fabs(norm - 1.0f) < 1e-3f);
                }
                for (const TVec3& s : channel.scales) Check(!(s.x < 0) && !(s.y < 0) && !(s.z < 0));
            }
        }
    }
    file.reset();
    RegisterMemoryFile("models/fuzz.dae", nullptr, 0);
    return 0;
}
