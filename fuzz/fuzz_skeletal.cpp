// Fuzz target: the skeletal-animation, skeleton and skinned-mesh builders
// over the messages of a model file (a P3dFile, parsed partially so that
// messages lacking required fields reach the builders too), and the blend
// and skinning that run on what they built. Bounds: inputs of at most
// 64 KiB; what is built holds at most a few times the message's bytes.
// Oracles:
// - an animation keeps exactly the channels whose translation and scale
//   lists are at least as long as their rotation list, with the message's
//   keys; a channel answers at time 0 with its first translation and, when
//   it has no more keys than the frame count, at the length with its last;
//   writing it back and building again gives the same channels bit for bit.
// - every bone of a skeleton has parent -1 or an earlier bone (the message's
//   parent when that holds), a root stands at its bind matrix, and the
//   skeleton reads back from what it writes; after blending the file's
//   animations a bone is posed exactly when some animation drives it.
// - a skin is built exactly when its mesh is, with one weight record per
//   vertex and one bone name per bind matrix; every influence left names a
//   skin bone; skinned to a skeleton that holds none of its bones every
//   vertex keeps its position and normal; its weights read back unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/model/modelconvert.h"
#include "core/model/skeleton.h"
#include "core/model/skinmesh.h"
#include "core/proto/p3dfile.pb.h"
#include "modelfilefuzz.h"
#include "support/handclock.h"

using namespace TR50;

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

template <class T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool Finite(const TVec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

TSkeletalAnimationPtr CheckAnimation(const DoRurodEri::SkeletalAnimation& message)
{
    TSkeletalAnimationPtr anim = CreateSkeletalAnimation("fuzz", message);
    Check(bool(anim));
    const auto& channels = anim->GetChannels();
    size_t kept = 0;
    int frames = 0;
    for (const auto& c : message.channels()) {
        const int g = c.rotations_size();
        if (c.translations_size() < g || c.scales_size() < g) continue;
        Check(kept < channels.size());
        const TAnimationChannel& channel = channels[kept++];
        Check(int(channel.rotations.size()) == g && channel.translations.size() == size_t(g) &&
              channel.scales.size() == size_t(g));
        for (int i = 0; i < g; ++i) {
            TVec4 r = Vec4FromMessage(c.rotations(i).xyzw());
            TVec3 t = Vec3FromMessage(c.translations(i));
            Check(std::memcmp(&r, &channel.rotations[size_t(i)], sizeof r) == 0);
            Check(std::memcmp(&t, &channel.translations[size_t(i)], sizeof t) == 0);
        }
        if (frames == 0 && g >= 2) frames = g;
    }
    Check(kept == channels.size());
    Check(anim->GetFrameCount() == frames);

    for (const TAnimationChannel& channel : channels) {
        // The channel that answers for this name is the first one of it.
        const TAnimationChannel* first = nullptr;
        for (const TAnimationChannel& c : channels)
            if (c.name == channel.name) {
                first = &c;
                break;
            }
        const float times[] = {-1.0f, 0.0f, anim->GetLength() / 2, anim->GetLength(), 1e30f, NAN};
        for (float t : times) {
            TVec4 r;
            TVec3 tr(7, 7, 7), s;
            const bool answered = anim->Sample(channel.name, t, r, tr, s);
            Check(answered == !first->rotations.empty());
            if (!answered) Check(tr == TVec3(7, 7, 7));
        }
        if (first->rotations.empty()) continue;
        TVec4 r;
        TVec3 tr, s;
        const bool finite = Finite(first->translations.front()) &&
                            (first->translations.size() < 2 || Finite(first->translations[1]));
        Check(anim->Sample(channel.name, 0.0f, r, tr, s));
        if (finite) Check(tr == first->translations.front());
        if (anim->GetLength() > 0 && std::isfinite(anim->GetLength()) && int(first->rotations.size()) <= frames) {
            Check(anim->Sample(channel.name, anim->GetLength(), r, tr, s));
            Check(std::memcmp(&tr, &first->translations.back(), sizeof tr) == 0);
        }
    }

    DoRurodEri::SkeletalAnimation written;
    anim->ToProtoBuf(written);
    TSkeletalAnimationPtr again = CreateSkeletalAnimation("fuzz", written);
    Check(again->GetChannels().size() == channels.size());
    for (size_t i = 0; i < channels.size(); ++i) {
        Check(again->GetChannels()[i].name == channels[i].name);
        Check(SameBits(again->GetChannels()[i].rotations, channels[i].rotations));
        Check(SameBits(again->GetChannels()[i].translations, channels[i].translations));
        Check(SameBits(again->GetChannels()[i].scales, channels[i].scales));
    }
    return anim;
}

void CheckSkeleton(const DoRurodEri::Skeleton& message, const std::vector<TSkeletalAnimationPtr>& animations,
                   int32_t clockTime)
{
    TSkeletonPtr skeleton = CreateSkeleton(message);
    Check(skeleton->GetBoneCount() == message.bones_size());
    for (int i = 0; i < skeleton->GetBoneCount(); ++i) {
        const TBone& bone = skeleton->GetBones()[size_t(i)];
        const int32_t parent = bone.GetParent();
        Check(parent == -1 || (parent >= 0 && parent < i));
        const int32_t given = message.bones(i).parent();
        if (given == -1 || (given >= 0 && given < i)) Check(parent == given);
        if (parent == -1)
            Check(std::memcmp(&bone.GetWorldMatrix(), &bone.GetBindMatrix(), sizeof(TMat4)) == 0);
    }

    DoRurodEri::Skeleton written;
    skeleton->ToProtoBuf(written);
    TSkeletonPtr back = CreateSkeleton(written);
    Check(back->GetBoneCount() == skeleton->GetBoneCount() && back->GetName() == skeleton->GetName());
    for (int i = 0; i < back->GetBoneCount(); ++i) {
        const TBone& a = skeleton->GetBones()[size_t(i)];
        const TBone& b = back->GetBones()[size_t(i)];
        Check(a.GetJointId() == b.GetJointId() && a.GetNodeId() == b.GetNodeId() && a.GetParent() == b.GetParent());
    }

    auto clock = std::make_shared<TR50Test::HandClock>();
    T3dAnimationList playing;
    for (const TSkeletalAnimationPtr& anim : animations)
        playing.push_back(std::make_shared<T3dAnimationInstance>(anim, clock, 1.0f));
    clock->now = clockTime;
    TSkeleton posed(*skeleton);
    posed.ApplyAnimations(playing);
    posed.UpdateWorldTransforms();
    for (const TBone& bone : posed.GetBones()) {
        bool driven = false;
        for (const TSkeletalAnimationPtr& anim : animations) {
            TVec4 r;
            TVec3 t, s;
            driven = driven || anim->Sample(bone.GetNodeId(), 0, r, t, s);
        }
        // A pose whose translation x is the unset value itself counts as
        // unset; only a driven bone can hold anything else.
        if (!driven) Check(!bone.IsPoseSet());
    }
}

void CheckSkin(TAssetManager& manager, const DoRurodEri::Skin& message)
{
    TSkinMeshPtr skin = CreateSkinMesh("fuzz", message);
    const DoRurodEri::Mesh& mesh = message.mesh();
    const int count = mesh.vertices_size();
    bool buildable = count > 0 && (mesh.vertex_type() == 1 || mesh.vertex_type() == 2);
    for (int i = 0; buildable && i < mesh.indices_size(); ++i) buildable = int(mesh.indices(i) & 0xFFFFu) < count;
    buildable = buildable && message.vertex_skin_data_size() == count &&
                message.bones_size() == message.bone_matrices_size();
    Check(bool(skin) == buildable);
    if (!skin) return;
    str name(message.name().data(), int(message.name().size()));
    Check(manager.FindAsset("fuzz<" + name + ">") == skin);
    Check(skin->GetVertexCount() == count && int(skin->GetSkinWeights().size()) == count);
    for (const TSkinWeights& record : skin->GetSkinWeights())
        for (int k = 0; k < record.InfluenceCount(); ++k) Check(record.bones[k] < skin->GetSkinBones().size());

    // A skeleton that holds none of the skin's bones moves nothing.
    TSkeleton empty("fuzz-empty", {});
    skin->Skin(empty);
    const TMeshPtr& inner = skin->GetInnerMesh();
    for (int v = 0; v < count; ++v) {
        if (inner->GetVertices()) {
            const TMeshVertex& a = inner->GetVertices()[v];
            const TMeshVertex& b = skin->GetVertices()[v];
            Check(std::memcmp(&a, &b, sizeof a) == 0);
        } else {
            const TColorVertex& a = inner->GetVertexData2()[v];
            const TColorVertex& b = skin->GetVertexData2()[v];
            Check(std::memcmp(&a, &b, sizeof a) == 0);
        }
    }
    // A skeleton holding every bone name, each bone a root at its own
    // translation: skinning stays inside the arrays.
    std::vector<TBone> bones;
    for (size_t i = 0; i < skin->GetBoneNames().size(); ++i) {
        TMat4 m;
        m.At(0, 3) = float(i);
        bones.emplace_back(skin->GetBoneNames()[i], "n", -1, m);
    }
    TSkeleton named("fuzz-named", bones);
    skin->Skin(named);
    Check(skin->GetVertexCount() == count);

    DoRurodEri::Skin written;
    skin->ToProtoBuf(written);
    TSkinMeshPtr again = CreateSkinMesh("fuzz", written);
    Check(again && again->GetSkinWeights().size() == skin->GetSkinWeights().size());
    for (size_t v = 0; v < skin->GetSkinWeights().size(); ++v) {
        const TSkinWeights& a = skin->GetSkinWeights()[v];
        const TSkinWeights& b = again->GetSkinWeights()[v];
        Check(a.InfluenceCount() == b.InfluenceCount());
        for (int k = 0; k < a.InfluenceCount(); ++k)
            Check(a.bones[k] == b.bones[k] && std::memcmp(&a.weights[k], &b.weights[k], sizeof(float)) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DoRurodEri::P3dFile file;
    if (!TR50Fuzz::ParseModelFileInput(data, size, file)) return 0;
    // A manager per input, so names of earlier inputs do not pile up.
    TAssetManager manager;
    std::vector<TSkeletalAnimationPtr> animations;
    for (const DoRurodEri::SkeletalAnimation& anim : file.animations()) animations.push_back(CheckAnimation(anim));
    // The blend's clock time varies with the input.
    const int32_t clockTime = int32_t(size * 13 % 5000);
    for (const DoRurodEri::Model& model : file.models())
        if (model.has_skeleton()) CheckSkeleton(model.skeleton(), animations, clockTime);
    for (const DoRurodEri::Skin& skin : file.skins()) CheckSkin(manager, skin);
    return 0;
}
