// Bones and skeletons: the world update, the blend of playing animations
// into the pose, drawing meshes through the skeleton and the Skeleton
// message in both directions.
#include "core/model/skeleton.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/model/modelconvert.h"
#include "core/model/quaternion.h"
#include "core/model/skinmesh.h"
#include "core/render/renderer.h"

namespace TR50 {

// Poses a hierarchy of bones and draws meshes through it. For a frame, ApplyAnimations blends the
// sampled animations into bone poses, UpdateWorldTransforms turns poses or bind matrices into
// world matrices, and DrawMesh uses those for placing and skinning, so the calls must come in that
// order. Parents are indices into the same array and always come before their children, which the
// TSkeleton constructor enforces and the single-pass world update depends on. A new bone starts
// with its pose cleared and so follows its bind matrix.
TBone::TBone(const str& jointId, const str& nodeId, int32_t parent, const TMat4& bind)
    : m_bind(bind), m_jointId(jointId), m_nodeId(nodeId), m_parent(parent)
{
    ClearPose();
}

// IsPoseSet looks at the translation's x alone, so that is the value that switches a bone back to
// its bind matrix; the others are reset along with it.
void TBone::ClearPose()
{
    m_rotation = TVec4(kPoseUnset, kPoseUnset, kPoseUnset, kPoseUnset);
    m_translation = TVec3(kPoseUnset, kPoseUnset, kPoseUnset);
    m_scale = m_translation;
}

void TBone::SetPose(const TVec4& rotation, const TVec3& translation, const TVec3& scale)
{
    m_rotation = rotation;
    m_translation = translation;
    m_scale = scale;
}

// A set pose replaces the bind matrix rather than adding to it. The parent's world matrix must
// already be up to date, since it is read as it stands.
void TBone::UpdateWorldTransform(const TBone* parent)
{
    TMat4 local;
    if (IsPoseSet()) {
        local = QuatToMatrix(m_rotation);
        // Multiplying columns, not rows, makes this rotation x scale: the scale acts along the
        // bone's own axes before the rotation turns them.
        for (int r = 0; r < 3; ++r) {
            local.r[r].x *= m_scale.x;
            local.r[r].y *= m_scale.y;
            local.r[r].z *= m_scale.z;
        }
        local.r[0].w = m_translation.x;
        local.r[1].w = m_translation.y;
        local.r[2].w = m_translation.z;
    } else {
        local = m_bind;
    }
    m_world = parent ? TMat4::Multiply(parent->m_world, local) : local;
}

void TBone::ToProtoBuf(DoRurodEri::Skeleton::Bone& message) const
{
    message.set_sid(m_jointId.c_str(), size_t(m_jointId.ByteLength()));
    message.set_node_id(m_nodeId.c_str(), size_t(m_nodeId.ByteLength()));
    // 0 is the field's default: a bone whose parent is bone 0 reads back
    // through it.
    if (m_parent != 0) message.set_parent(m_parent);
    // QuatFromMatrix skips the last column, so the translation is stored separately on the next
    // line.
    Vec4ToMessage(QuatFromMatrix(m_bind), message.mutable_rotation()->mutable_xyzw());
    Vec3ToMessage(TVec3(m_bind.r[0].w, m_bind.r[1].w, m_bind.r[2].w), message.mutable_translation());
}

TBone CreateBone(const DoRurodEri::Skeleton::Bone& message)
{
    // The matrix has no scale, and its last column is empty until the translation is filled in
    // below.
    TMat4 bind = QuatToMatrix(Vec4FromMessage(message.rotation().xyzw()));
    TVec3 t = Vec3FromMessage(message.translation());
    bind.r[0].w = t.x;
    bind.r[1].w = t.y;
    bind.r[2].w = t.z;
    return TBone(str(message.sid().data(), int(message.sid().size())),
                 str(message.node_id().data(), int(message.node_id().size())), message.parent(), bind);
}

// ---------------------------------------------------------------------------

TSkeleton::TSkeleton(const str& name, const std::vector<TBone>& bones) : m_name(name), m_bones(bones)
{
    for (size_t i = 0; i < m_bones.size(); ++i) {
        TBone& bone = m_bones[i];
        const int32_t parent = bone.GetParent();
        // The sign is tested first, so the cast to size_t sees no negative value. Bone 0 with
        // parent 0, as a message without the parent field gives, fails the test and becomes a
        // root.
        if (parent != -1 && (parent < 0 || size_t(parent) >= i)) {
            DebugOut(StrPrintf("TSkeleton : Skeleton %s: bone %s has parent %d, which is no earlier bone; it is made a root",
                               m_name.c_str(), bone.GetJointId().c_str(), parent));
            bone.SetParent(-1);
        }
        // Assignment rather than insertion lets a later bone with the same identifier take over
        // the entry; the earlier bone stays in the array but is no longer found by that name.
        m_byJoint[bone.GetJointId()] = int(i);
        m_byNode[bone.GetNodeId()] = int(i);
    }
    UpdateWorldTransforms();
}

// The base is built fresh, so the copy does not share the original's ownership and needs a
// shared_ptr of its own. The maps hold indices, not pointers, and therefore fit the copied array
// as they are.
TSkeleton::TSkeleton(const TSkeleton& other)
    : std::enable_shared_from_this<TSkeleton>(),
      m_name(other.m_name),
      m_bones(other.m_bones),
      m_byJoint(other.m_byJoint),
      m_byNode(other.m_byNode)
{
}

int TSkeleton::FindJoint(const str& jointId) const
{
    auto it = m_byJoint.find(jointId);
    return it == m_byJoint.end() ? -1 : it->second;
}

int TSkeleton::FindNode(const str& nodeId) const
{
    auto it = m_byNode.find(nodeId);
    return it == m_byNode.end() ? -1 : it->second;
}

void TSkeleton::UpdateWorldTransforms()
{
    // The constructor made every parent an earlier bone.
    for (TBone& bone : m_bones) {
        const int32_t parent = bone.GetParent();
        bone.UpdateWorldTransform(parent >= 0 ? &m_bones[size_t(parent)] : nullptr);
    }
}

void TSkeleton::ApplyAnimations(const T3dAnimationList& animations)
{
    // What every bone asks of each entry, found once per call.
    struct Playing {
        T3dAnimationPtr animation;
        float weight;
        float time;
    };
    std::vector<Playing> playing;
    playing.reserve(animations.size());
    for (const T3dAnimationInstancePtr& entry : animations) {
        // Skipped entries do not reach Update, so a zero-weight animation's clock is left alone.
        if (!entry || !entry->GetAnimation() || entry->GetWeight() == 0) continue;
        // Pulls a start that lies ahead of the clock back to it.
        entry->Update();
        T3dAnimationPtr animation = CastToT3dAnimation(entry->GetAnimation());
        if (!animation) continue;
        // The time is read after Update so that it reflects the corrected start. Holding the
        // pointer keeps the animation alive while the bones are sampled.
        playing.push_back({animation, entry->GetWeight(), entry->GetTime()});
    }

    for (TBone& bone : m_bones) {
        TVec4 rotationSum, first;
        TVec3 translationSum, scaleSum;
        float weightSum = 0;
        bool any = false;
        for (const Playing& p : playing) {
            TVec4 rotation;
            TVec3 translation, scale;
            // An animation without a channel for this bone adds nothing to weightSum, so the blend
            // is shared among those that do drive it.
            if (!p.animation->Sample(bone.GetNodeId(), p.time, rotation, translation, scale)) continue;
            // q and -q are one rotation: summed as they come, two of them
            // at equal weights would cancel out.
            if (!any) first = rotation;
            else if (first.Dot(rotation) < 0) rotation = -rotation;
            any = true;
            weightSum += p.weight;
            rotationSum += rotation * p.weight;
            translationSum += translation * p.weight;
            scaleSum += scale * p.weight;
        }
        // Dividing by the sum means weights need not add up to 1: weights 1 and 3 with x
        // translations 0 and 4 give 12 / 4 = 3. Weights of 1 and -1 sum to 0 and take the other
        // branch, which avoids the division. The rotation needs no division because it is
        // normalised.
        if (weightSum != 0) {
            bone.SetPose(rotationSum.Normalize(), translationSum / weightSum, scaleSum / weightSum);
        } else {
            bone.ClearPose();
        }
    }
}

void TSkeleton::DrawMesh(const TMeshPtr& mesh, const str& nodeId)
{
    if (!mesh) return;
    TRenderer* renderer = TRenderer::Instance();
    bool placed = false;
    TMat4 saved;
    // An empty or unknown identifier leaves the mesh under the renderer's current world matrix.
    if (nodeId.IsNotEmpty()) {
        int bone = FindNode(nodeId);
        if (bone >= 0) {
            saved = renderer->GetWorldMatrix();
            // Bone matrices are column-vector, the renderer's row-vector.
            renderer->SetWorldMatrix(TMat4::Multiply(GetBoneWorldMatrix(bone).Transpose(), saved));
            placed = true;
        }
    }
    // Skinning reads this skeleton and must precede Draw, so the world matrices have to be updated
    // before DrawMesh is called.
    if (mesh->IsKindOf(&TSkinMesh::ClassId)) {
        // A mesh may answer for a skin it stands for; only a skin itself
        // is skinned here.
        if (auto* skin = dynamic_cast<TSkinMesh*>(mesh.get())) skin->Skin(*this);
    }
    mesh->Draw();
    if (placed) renderer->SetWorldMatrix(saved);
}

void TSkeleton::ToProtoBuf(DoRurodEri::Skeleton& message) const
{
    message.set_name(m_name.c_str(), size_t(m_name.ByteLength()));
    // Order matters: parents are stored as indices, so a bone left out or moved would redirect its
    // children.
    for (const TBone& bone : m_bones) bone.ToProtoBuf(*message.add_bones());
}

TSkeletonPtr CreateSkeleton(const DoRurodEri::Skeleton& message)
{
    str name(message.name().data(), int(message.name().size()));
    // Cutting off the end cannot orphan a kept bone, because a valid parent has a lower index than
    // its child.
    const int count = std::min(message.bones_size(), kMaxSkeletonBones);
    if (count < message.bones_size())
        DebugOut(StrPrintf("TSkeleton : Skeleton %s has %d bones; the first %d are read", name.c_str(),
                           message.bones_size(), count));
    std::vector<TBone> bones;
    bones.reserve(size_t(count));
    for (int i = 0; i < count; ++i) bones.push_back(CreateBone(message.bones(i)));
    return std::make_shared<TSkeleton>(name, bones);
}

T3dAnimationPtr CastToT3dAnimation(const TAssetPtr& asset)
{
    TAssetPtr current = asset;
    // A chain that leads back to itself ends the search.
    for (int depth = 0; current && depth < 16; ++depth) {
        // IsA of some kinds follows their source too, so the object itself
        // is checked before it is handed out.
        if (current->IsA(&T3dAnimation::ClassId))
            if (auto animation = std::dynamic_pointer_cast<T3dAnimation>(current)) return animation;
        // The local pointer keeps the old asset alive while current is replaced by what it stands
        // for.
        if (auto animation = std::dynamic_pointer_cast<TAnimation>(current)) current = animation->GetSource();
        else if (auto mesh = std::dynamic_pointer_cast<TMesh>(current)) current = mesh->GetLinkedAsset();
        else current = nullptr;
    }
    return nullptr;
}

}  // namespace TR50
