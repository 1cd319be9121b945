// TSkinMesh: an ordinary mesh (the inner mesh) deformed by a skeleton's
// pose. Every vertex names up to four skin bones with weights; every skin
// bone names a skeleton bone by its joint identifier and holds its bind
// matrix. Skin computes, on the processor, a copy of the inner vertices for
// the skeleton's current world matrices; Draw draws that copy with the inner
// mesh's indices and never skins by itself.
//
// Skins come from Skin messages of model files (CreateSkinMesh, which
// refuses a skin without one weight record per inner vertex or without one
// bone name per bind matrix) and from the COLLADA reader (the constructor).
// Whatever it is given, a skin never reads outside its arrays: influences
// whose slot names no skin bone are dropped when the skin is built (logged
// once), a skin bone whose name the skeleton lacks contributes nothing, and
// a vertex left without a valid influence keeps its inner position and
// normal. A skin holds at most about five times the bytes of its message
// (complete, as model files are parsed): per vertex at least 21 message
// bytes against 88 held (the inner vertex, the skinned copy, the weights),
// per skin bone at least 92 against about 200.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/base/matrix.h"
#include "core/base/str.h"
#include "core/model/mesh.h"
#include "core/proto/skin.pb.h"

namespace TR50 {

class TSkeleton;

// The influences of one vertex: the slots in order up to (not including)
// the first whose weight is 0. A fresh record holds slots 0xFFFF and the
// weights 1, 0, 0, 0.
struct TSkinWeights {
    static constexpr int kSlots = 4;
    uint16_t bones[kSlots] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    float weights[kSlots] = {1, 0, 0, 0};

    int InfluenceCount() const;
};

// One skin bone. The skinning matrix is skeleton bone world x bind; the
// normal matrix is the transpose of its inverse.
struct TSkinBone {
    TMat4 bind;
    TMat4 skinning;
    TMat4 normal;
};

class TSkinMesh : public TMesh {
public:
    // Copies everything; one skin bone per bind matrix. Influences whose
    // slot is at or beyond the number of bind matrices are dropped (the
    // later ones move up); no skinned copy yet. Loaded (state 1).
    TSkinMesh(const str& name, const TMeshPtr& inner, const std::vector<TSkinWeights>& weights,
              const std::vector<TMat4>& bindMatrices, const std::vector<str>& boneNames);

    static void ClassId();
    const char* GetClassName() const override { return "TSkinMesh"; }
    // TSkinMesh, then TMesh's answer.
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override { return TSkinMesh::IsKindOf(id); }
    bool DoLoad() override { return GetLoadState() == kLoaded; }

    // The inner mesh before the first Skin, else the last skinned copy.
    void Draw() override;
    const uint16_t* GetIndices() const override;
    int GetIndexCount() const override;
    int GetVertexCount() const override;
    // The skinned copy (made from the inner vertices when there is none
    // yet); null for the other format.
    const TMeshVertex* GetVertices() const override;
    const TColorVertex* GetVertexData2() const override;

    using TMesh::ToProtoBuf;
    // Field 1 the name, 2 the weight records, 3 the inner mesh, 4 the bone
    // names, 5 the bind matrices.
    void ToProtoBuf(DoRurodEri::Skin& message) const;

    // Recomputes the skinned copy for the skeleton's current world matrices
    // (EnsureSkinnedVertices, ComputeBoneMatrices, then every vertex). The
    // weights are not renormalised.
    void Skin(const TSkeleton& skeleton);
    void Skin(const std::shared_ptr<TSkeleton>& skeleton);

    // The skinned copy of the inner vertices, made once.
    void EnsureSkinnedVertices() const;
    // The skinning and normal matrices of every skin bone. The skeleton bone
    // of each name is looked up once per skeleton name and layout (a
    // skeleton with the same name but other joint identifiers looks again).
    void ComputeBoneMatrices(const TSkeleton& skeleton);
    // Vertex v of the copy from inner vertex v: the weighted sum of the
    // positions each influence's skinning matrix gives, and the normalised
    // weighted sum of the normalised transformed normals.
    void SkinNormalVertex(int v);
    // The position only; colour and texture coordinate stay as copied.
    void SkinColorVertex(int v);

    const TMeshPtr& GetInnerMesh() const { return m_inner; }
    const std::vector<TSkinWeights>& GetSkinWeights() const { return m_weights; }
    const std::vector<TSkinBone>& GetSkinBones() const { return m_bones; }
    const std::vector<str>& GetBoneNames() const { return m_boneNames; }

private:
    // The bone indices found for one skeleton name, with the joint
    // identifiers of the skeleton they were found in.
    struct TBoneIndexEntry {
        std::vector<str> jointIds;
        std::vector<uint32_t> indices;  // kNoBone where the name is missing
    };
    static constexpr uint32_t kNoBone = 0xFFFFFFFFu;

    TMeshPtr m_inner;
    int m_primitive;
    std::vector<TSkinWeights> m_weights;
    mutable std::vector<TMeshVertex> m_skinnedNormal;
    mutable std::vector<TColorVertex> m_skinnedColor;
    std::vector<TSkinBone> m_bones;
    std::map<str, TBoneIndexEntry> m_boneIndexCache;
    std::vector<str> m_boneNames;
    // Per skin bone: the skeleton held its name at the last
    // ComputeBoneMatrices.
    std::vector<uint8_t> m_boneFound;
};

using TSkinMeshPtr = std::shared_ptr<TSkinMesh>;

// Slot i = the low 16 bits of field 1 value i, weight i = field 2 value i
// (0 when field 2 is shorter), for the first four values; the other slots
// keep their fresh values.
void SkinWeightsFromMessage(const DoRurodEri::Skin::VertexSkinData& message, TSkinWeights& weights);
// The influences in order: slot into field 1, weight into field 2.
void SkinWeightsToMessage(const TSkinWeights& weights, DoRurodEri::Skin::VertexSkinData* message);

// The skinned mesh a Skin message describes, its inner mesh made by
// CreateMesh (and so registered) with the same prefix, the skin registered
// (if an asset manager exists) under prefix + "<" + name + ">". Empty, with a
// log line, when the inner mesh is not built, when the weight records are
// not one per inner vertex or when bone names and bind matrices differ in
// number.
TSkinMeshPtr CreateSkinMesh(const str& prefix, const DoRurodEri::Skin& message);

}  // namespace TR50
