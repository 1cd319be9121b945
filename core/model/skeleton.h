// TBone and TSkeleton: an ordered array of bones, each with a rest transform
// relative to its parent (the bind matrix), a pose that the playing
// animations set every frame and a world matrix made from its parent's.
// A skinned model owns one skeleton (the copy constructor gives each model
// its own pose); before drawing it blends its animations into the pose
// (ApplyAnimations), updates the world matrices (UpdateWorldTransforms) and
// draws each mesh through DrawMesh, which places meshes on bones and skins
// skinned meshes.
//
// Matrices here are in the column-vector convention: translation in the last
// column, a parent-then-child chain is parent x child. The renderer's world
// matrix is the transposed (row-vector) form; DrawMesh converts.
//
// Skeletons come from Skeleton messages of model files (CreateSkeleton) and
// from the COLLADA reader (the constructors). A bone whose parent index is
// neither -1 nor an earlier bone is made a root, with a log line, so the
// world update never reads outside the array or before a parent is done.
// A Skeleton message yields at most kMaxSkeletonBones bones (about 25 MB);
// the rest are left out with a log line.
#pragma once

#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/base/matrix.h"
#include "core/base/str.h"
#include "core/base/vector.h"
#include "core/model/animationinstance3d.h"
#include "core/model/mesh.h"
#include "core/model/skeletalanimation.h"
#include "core/proto/skeleton.pb.h"

namespace TR50 {

// The most bones CreateSkeleton reads from one message.
inline constexpr int kMaxSkeletonBones = 65536;

// A pose component is unset when every coordinate holds this value.
inline constexpr float kPoseUnset = -FLT_MAX;

class TBone {
public:
    // World matrix identity, pose cleared.
    TBone(const str& jointId, const str& nodeId, int32_t parent, const TMat4& bind);
    TBone(const TBone&) = default;
    TBone& operator=(const TBone&) = default;
    virtual ~TBone() = default;

    // Rotation, translation and scale unset: the bind matrix drives the bone.
    void ClearPose();
    void SetPose(const TVec4& rotation, const TVec3& translation, const TVec3& scale);
    // True when the pose translation is set (its x is not kPoseUnset).
    bool IsPoseSet() const { return m_translation.x != kPoseUnset; }

    // The local matrix is the pose's (rotation, columns scaled, translation
    // in the last column) when the pose is set, else the bind matrix; the
    // world matrix is parent world x local, or local without a parent.
    void UpdateWorldTransform(const TBone* parent);

    // Field 1 the joint identifier, 2 the node identifier, 3 the parent
    // (only when not 0), 6 the rotation of the bind matrix, 5 its last
    // column. Scale or shear of the bind matrix is lost.
    void ToProtoBuf(DoRurodEri::Skeleton::Bone& message) const;

    const TMat4& GetWorldMatrix() const { return m_world; }
    const TMat4& GetBindMatrix() const { return m_bind; }
    const TVec4& GetPoseRotation() const { return m_rotation; }
    const TVec3& GetPoseTranslation() const { return m_translation; }
    const TVec3& GetPoseScale() const { return m_scale; }
    const str& GetJointId() const { return m_jointId; }
    const str& GetNodeId() const { return m_nodeId; }
    int32_t GetParent() const { return m_parent; }
    void SetParent(int32_t parent) { m_parent = parent; }

private:
    TMat4 m_world;
    TVec4 m_rotation;
    TVec3 m_translation;
    TVec3 m_scale;
    TMat4 m_bind;
    str m_jointId;
    str m_nodeId;
    int32_t m_parent;
};

class TSkeleton : public std::enable_shared_from_this<TSkeleton> {
public:
    // Copies the bones, makes a bone whose parent is neither -1 nor an
    // earlier bone a root (logged), fills both maps in index order (a later
    // duplicate identifier wins) and stands the skeleton in its bind pose.
    TSkeleton(const str& name, const std::vector<TBone>& bones);
    // Name, bones (poses included) and maps: a model poses its own copy.
    TSkeleton(const TSkeleton& other);
    TSkeleton& operator=(const TSkeleton&) = delete;
    virtual ~TSkeleton() = default;

    // Every bone's world matrix, in index order.
    void UpdateWorldTransforms();
    // Sets every bone's pose from the weighted blend of the animations that
    // have a channel for it (by node identifier). Entries without a 3-D
    // animation or with weight 0 neither count nor refresh their clock. The
    // rotation is the normalised weighted sum of the samples, each turned to
    // the hemisphere of the first (q and -q are the same rotation); the
    // translation and scale are the weighted sums over the weight sum. A
    // bone that no animation drives (or whose weights sum to 0) has its pose
    // cleared and falls back to its bind matrix. Run UpdateWorldTransforms
    // after it.
    void ApplyAnimations(const T3dAnimationList& animations);
    // Draws one mesh of a skinned model: placed on the bone whose node
    // identifier is nodeId, when there is one (the renderer's world matrix
    // becomes transpose(bone world) x the current one for the draw and is
    // restored after it); skinned to this skeleton first when it is a
    // skinned mesh.
    void DrawMesh(const TMeshPtr& mesh, const str& nodeId);

    // Field 1 the name, field 2 every bone in index order.
    void ToProtoBuf(DoRurodEri::Skeleton& message) const;

    const str& GetName() const { return m_name; }
    const std::vector<TBone>& GetBones() const { return m_bones; }
    int GetBoneCount() const { return int(m_bones.size()); }
    const TMat4& GetBoneWorldMatrix(int index) const { return m_bones[size_t(index)].GetWorldMatrix(); }
    const std::map<str, int>& GetJointMap() const { return m_byJoint; }
    const std::map<str, int>& GetNodeMap() const { return m_byNode; }
    // The index of the bone with that identifier, or -1.
    int FindJoint(const str& jointId) const;
    int FindNode(const str& nodeId) const;

private:
    str m_name;
    std::vector<TBone> m_bones;
    std::map<str, int> m_byJoint;
    std::map<str, int> m_byNode;
};

using TSkeletonPtr = std::shared_ptr<TSkeleton>;

// The bone a Skeleton.Bone message describes: identifiers from fields 1 and
// 2, parent from field 3, bind matrix the rotation of field 6 with the
// translation of field 5 in the last column.
TBone CreateBone(const DoRurodEri::Skeleton::Bone& message);
// The skeleton of a Skeleton message: field 1 the name, one bone per entry
// of field 2 in order, the first kMaxSkeletonBones of them (logged when
// there are more).
TSkeletonPtr CreateSkeleton(const DoRurodEri::Skeleton& message);

// The asset itself when it is a 3-D animation, else the same test on the
// asset it stands for (GetSource for animations, GetLinkedAsset for meshes),
// and so on; empty when the chain ends without one.
T3dAnimationPtr CastToT3dAnimation(const TAssetPtr& asset);

}  // namespace TR50
