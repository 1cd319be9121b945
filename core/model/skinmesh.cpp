// Skinned meshes: the checks made when a skin is built, skinning on the
// processor, drawing the skinned copy and the Skin message in both
// directions.
#include "core/model/skinmesh.h"

#include <cmath>

#include "core/asset/assetmanager.h"
#include "core/base/log.h"
#include "core/model/modelconvert.h"
#include "core/model/modelproblems.h"
#include "core/model/skeleton.h"
#include "core/render/renderer.h"
#include "platform/gpudevice.h"

namespace TR50 {

namespace {

// m applied to the point p (column-vector convention; the bottom row is
// ignored).
inline TVec3 ApplyPoint(const TMat4& m, float x, float y, float z)
{
    // Each row is the dot product with (x, y, z, 1), so the w of a row is its translation: with
    // first row (1, 0, 0, 5), a point at x = 2 lands at x = 7.
    return TVec3(m.r[0].x * x + m.r[0].y * y + m.r[0].z * z + m.r[0].w,
                 m.r[1].x * x + m.r[1].y * y + m.r[1].z * z + m.r[1].w,
                 m.r[2].x * x + m.r[2].y * y + m.r[2].z * z + m.r[2].w);
}

// m's upper 3x3 applied to the direction d.
inline TVec3 ApplyDirection(const TMat4& m, float x, float y, float z)
{
    // The w column is left out because translation must not turn a direction. The result can have
    // any length, so the caller normalises it.
    return TVec3(m.r[0].x * x + m.r[0].y * y + m.r[0].z * z, m.r[1].x * x + m.r[1].y * y + m.r[1].z * z,
                 m.r[2].x * x + m.r[2].y * y + m.r[2].z * z);
}

// Calls add(skin bone, weight) for each influence of the record whose skin
// bone the skeleton held; false when there was none.
template <class Add>
bool ForEachFoundInfluence(const TSkinWeights& record, const std::vector<TSkinBone>& bones,
                           const std::vector<uint8_t>& found, Add add)
{
    bool any = false;
    for (int k = 0; k < TSkinWeights::kSlots; ++k) {
        const float w = record.weights[k];
        // The first zero weight ends the record, as in InfluenceCount, so slots behind it are
        // never looked at, whatever they hold.
        if (w == 0) break;
        // Every slot left by the constructor names a skin bone.
        const uint16_t b = record.bones[k];
        // The weight of a skipped bone is not shared out among the others. If 0.4 of a total of 1
        // is skipped, the sums made by add carry only 0.6.
        if (!found[b]) continue;
        add(bones[b], w);
        any = true;
    }
    return any;
}

}  // namespace

int TSkinWeights::InfluenceCount() const
{
    // Weights 0.5, 0, 0.5, 0 give 1, not 2: the third slot lies behind the first zero.
    int n = 0;
    while (n < kSlots && weights[n] != 0) ++n;
    return n;
}

// The empty body is never needed for its effect. The function's address is the class identifier
// that IsKindOf compares, so it has to differ from that of every other class.
TR50_CLASS_ID_FUNCTION void TSkinMesh::ClassId() {}

TSkinMesh::TSkinMesh(const str& name, const TMeshPtr& inner, const std::vector<TSkinWeights>& weights,
                     const std::vector<TMat4>& bindMatrices, const std::vector<str>& boneNames)
    : TMesh(name), m_inner(inner), m_primitive(kPrimTriangleList), m_weights(weights), m_boneNames(boneNames)
{
    // Draw submits the indices itself and so needs the primitive of the inner mesh. It is read
    // once, here; a null inner mesh or one of another class leaves the triangle list.
    if (auto* impl = dynamic_cast<TMeshImpl*>(m_inner.get())) m_primitive = impl->GetPrimitive();
    m_bones.resize(bindMatrices.size());
    for (size_t i = 0; i < bindMatrices.size(); ++i) m_bones[i].bind = bindMatrices[i];
    // Same length as m_bones, so one slot number is valid for both. All zero means that no bone
    // counts as found until ComputeBoneMatrices has run.
    m_boneFound.assign(m_bones.size(), 0);

    // Influences that name no skin bone are dropped; the later ones of the
    // record move up, so the record still ends at its first zero weight.
    int dropped = 0;
    for (TSkinWeights& record : m_weights) {
        const int count = record.InfluenceCount();
        TSkinWeights kept;
        int n = 0;
        for (int k = 0; k < count; ++k) {
            // With 3 skin bones, slots 0, 7, 2 weighted 0.5, 0.3, 0.2 become slots 0, 2 weighted
            // 0.5, 0.2; the 0.3 is lost, not redistributed.
            if (record.bones[k] >= m_bones.size()) {
                ++dropped;
                continue;
            }
            kept.bones[n] = record.bones[k];
            kept.weights[n] = record.weights[k];
            ++n;
        }
        if (n == count) continue;
        // Clearing matters most when nothing was kept: a fresh record has weight 1 in its first
        // slot, which would count as an influence of slot 0xFFFF and index past m_bones.
        for (int k = n; k < TSkinWeights::kSlots; ++k) {
            kept.bones[k] = 0xFFFF;
            kept.weights[k] = 0;
        }
        record = kept;
    }
    if (dropped > 0)
        ReportModelProblem(StrPrintf("TSkinMesh : Skin %s: %d influences name no skin bone of %d and are dropped", name.c_str(),
                           dropped, int(m_bones.size())));
    SetLoadState(kLoaded);
}

bool TSkinMesh::IsKindOf(TAssetClassId id) const
{
    return id == &TSkinMesh::ClassId || TMesh::IsKindOf(id);
}

const uint16_t* TSkinMesh::GetIndices() const
{
    return m_inner ? m_inner->GetIndices() : nullptr;
}

int TSkinMesh::GetIndexCount() const
{
    return m_inner ? m_inner->GetIndexCount() : 0;
}

int TSkinMesh::GetVertexCount() const
{
    return m_inner ? m_inner->GetVertexCount() : 0;
}

const TMeshVertex* TSkinMesh::GetVertices() const
{
    // Asking for vertices can create the copy even in this const method, as the copies are
    // mutable. From then on Draw takes the copy's path instead of calling the inner mesh's Draw,
    // even if Skin has never run.
    EnsureSkinnedVertices();
    return m_skinnedNormal.empty() ? nullptr : m_skinnedNormal.data();
}

const TColorVertex* TSkinMesh::GetVertexData2() const
{
    EnsureSkinnedVertices();
    return m_skinnedColor.empty() ? nullptr : m_skinnedColor.data();
}

void TSkinMesh::EnsureSkinnedVertices() const
{
    // Either vector being filled means the copy exists. It is not made again, so pointers handed
    // out by GetVertices and GetVertexData2 keep pointing at the same storage while Skin rewrites
    // its contents.
    if (!m_skinnedNormal.empty() || !m_skinnedColor.empty() || !m_inner) return;
    const int count = m_inner->GetVertexCount();
    if (count <= 0) return;
    // At most one copy is filled, and the format with normals wins if the inner mesh offers both.
    // Draw and Skin pick their path by which vector is not empty.
    if (const TMeshVertex* normal = m_inner->GetVertices()) m_skinnedNormal.assign(normal, normal + count);
    else if (const TColorVertex* colour = m_inner->GetVertexData2()) m_skinnedColor.assign(colour, colour + count);
}

void TSkinMesh::Draw()
{
    if (!m_inner) return;
    if (m_skinnedNormal.empty() && m_skinnedColor.empty()) {
        m_inner->Draw();
        return;
    }
    const uint16_t* indices = m_inner->GetIndices();
    const int indexCount = m_inner->GetIndexCount();
    if (!indices || indexCount <= 0) return;
    TVertexSet set = !m_skinnedNormal.empty()
                         ? TVertexSet(m_skinnedNormal.data(), int(m_skinnedNormal.size()))
                         : TVertexSet(m_skinnedColor.data(), int(m_skinnedColor.size()), false);
    TRenderer::Instance()->DrawIndexedVertices(m_primitive, set, indices, indexCount);
}

void TSkinMesh::Skin(const std::shared_ptr<TSkeleton>& skeleton)
{
    // A null skeleton changes nothing: the mesh keeps its last pose.
    if (skeleton) Skin(*skeleton);
}

void TSkinMesh::Skin(const TSkeleton& skeleton)
{
    EnsureSkinnedVertices();
    // Must come before the vertex loops, which read the matrices and the found flags set here.
    ComputeBoneMatrices(skeleton);
    // The copy was made from the inner mesh and is never resized, so both
    // bounds hold for every vertex; records beyond either are not read.
    if (!m_skinnedNormal.empty()) {
        const int count = int(std::min(m_skinnedNormal.size(), m_weights.size()));
        for (int v = 0; v < count; ++v) SkinNormalVertex(v);
    } else if (!m_skinnedColor.empty()) {
        const int count = int(std::min(m_skinnedColor.size(), m_weights.size()));
        for (int v = 0; v < count; ++v) SkinColorVertex(v);
    }
}

void TSkinMesh::ComputeBoneMatrices(const TSkeleton& skeleton)
{
    const std::vector<TBone>& bones = skeleton.GetBones();
    // A name seen for the first time gets an empty entry, whose sizes fail the test below as soon
    // as the skeleton has a bone or the skin a bone name, so the lookup runs.
    TBoneIndexEntry& entry = m_boneIndexCache[skeleton.GetName()];
    // Skeletons that share a name share the entry only while they share
    // their joint identifiers too; otherwise the indices are found again.
    bool same = entry.jointIds.size() == bones.size() && entry.indices.size() == m_boneNames.size();
    // Compared position by position, because the cached indices are positions in the skeleton's
    // bone list: the same joints in another order must be looked up again.
    for (size_t i = 0; same && i < bones.size(); ++i) same = entry.jointIds[i] == bones[i].GetJointId();
    if (!same) {
        entry.jointIds.clear();
        for (const TBone& bone : bones) entry.jointIds.push_back(bone.GetJointId());
        entry.indices.clear();
        for (const str& name : m_boneNames) {
            int index = skeleton.FindJoint(name);
            entry.indices.push_back(index < 0 ? kNoBone : uint32_t(index));
        }
    }
    for (size_t i = 0; i < m_bones.size(); ++i) {
        // The constructor accepts fewer names than bind matrices; skin bones beyond the last name
        // count as not found.
        const uint32_t index = i < entry.indices.size() ? entry.indices[i] : kNoBone;
        m_boneFound[i] = index != kNoBone;
        // A bone that is not found keeps the matrices of an earlier call. Its cleared flag is what
        // keeps ForEachFoundInfluence from using them.
        if (!m_boneFound[i]) continue;
        TSkinBone& bone = m_bones[i];
        // The bind matrix acts on the vertex first, then the bone's world matrix. If bind moves x
        // by -2 and the world matrix by +5, a vertex at x = 3 goes to 1 and then to 6.
        bone.skinning = TMat4::Multiply(bones[index].GetWorldMatrix(), bone.bind);
        // The inverse transpose keeps normals perpendicular to the surface under uneven scaling: a
        // bone that stretches x by 2 scales the x of a normal by 0.5. For a pure rotation it
        // equals the rotation itself.
        bone.normal = bone.skinning.Inverse().Transpose();
    }
}

void TSkinMesh::SkinNormalVertex(int v)
{
    // Read from the inner mesh, not from the copy, so each pose starts from the undeformed vertex
    // and repeated calls do not add up.
    const TMeshVertex& s = m_inner->GetVertices()[v];
    TMeshVertex& d = m_skinnedNormal[size_t(v)];
    TVec3 position, normal;
    const bool any =
        ForEachFoundInfluence(m_weights[size_t(v)], m_bones, m_boneFound, [&](const TSkinBone& bone, float w) {
            // Bones that put the vertex at x = 4 and x = 8 with weights 0.75 and 0.25 give x = 5.
            position += ApplyPoint(bone.skinning, s.x, s.y, s.z) * w;
            // Normalised before weighting, so that a bone's scale does not change its share in the
            // blended normal.
            normal += ApplyDirection(bone.normal, s.nx, s.ny, s.nz).Normalize() * w;
        });
    if (!any) {
        position = TVec3(s.x, s.y, s.z);
        normal = TVec3(s.nx, s.ny, s.nz);
    } else {
        // A blend of differing unit normals is shorter than 1: half of (1, 0, 0) plus half of (0,
        // 1, 0) has length about 0.71.
        normal.Normalize();
    }
    // Only position and normal are written; the other fields keep what EnsureSkinnedVertices
    // copied.
    d.x = position.x;
    d.y = position.y;
    d.z = position.z;
    d.nx = normal.x;
    d.ny = normal.y;
    d.nz = normal.z;
}

void TSkinMesh::SkinColorVertex(int v)
{
    const TColorVertex& s = m_inner->GetVertexData2()[v];
    TColorVertex& d = m_skinnedColor[size_t(v)];
    TVec3 position;
    const bool any =
        ForEachFoundInfluence(m_weights[size_t(v)], m_bones, m_boneFound, [&](const TSkinBone& bone, float w) {
            position += ApplyPoint(bone.skinning, s.x, s.y, s.z) * w;
        });
    // Without this, a vertex with no found bone would be written with an empty sum instead of its
    // own place.
    if (!any) position = TVec3(s.x, s.y, s.z);
    d.x = position.x;
    d.y = position.y;
    d.z = position.z;
}

void TSkinMesh::ToProtoBuf(DoRurodEri::Skin& message) const
{
    message.set_name(GetName().c_str(), size_t(GetName().ByteLength()));
    // These are the records as the constructor left them, so influences it dropped are not
    // written.
    for (const TSkinWeights& record : m_weights) SkinWeightsToMessage(record, message.add_vertex_skin_data());
    if (m_inner) m_inner->ToProtoBuf(*message.mutable_mesh());
    for (const str& name : m_boneNames) message.add_bones(name.c_str(), size_t(name.ByteLength()));
    // Only the bind matrix is stored; the skinning and normal matrices depend on the pose and are
    // computed anew by ComputeBoneMatrices.
    for (const TSkinBone& bone : m_bones) Mat4ToMessage(bone.bind, message.add_bone_matrices());
}

// ---------------------------------------------------------------------------

void SkinWeightsFromMessage(const DoRurodEri::Skin::VertexSkinData& message, TSkinWeights& weights)
{
    const int count = std::min(message.bone_indices_size(), TSkinWeights::kSlots);
    for (int i = 0; i < count; ++i) {
        weights.bones[i] = uint16_t(message.bone_indices(i) & 0xFFFFu);
        // Writing the 0 matters for the first slot, whose fresh weight is 1. Indices 4, 9 with the
        // single weight 0.6 give one influence, bone 4.
        weights.weights[i] = i < message.weights_size() ? message.weights(i) : 0.0f;
    }
}

void SkinWeightsToMessage(const TSkinWeights& weights, DoRurodEri::Skin::VertexSkinData* message)
{
    const int count = weights.InfluenceCount();
    for (int i = 0; i < count; ++i) {
        message->add_bone_indices(weights.bones[i]);
        message->add_weights(weights.weights[i]);
    }
}

TSkinMeshPtr CreateSkinMesh(const str& prefix, const DoRurodEri::Skin& message)
{
    str name(message.name().data(), int(message.name().size()));
    // Built first, since the check of the weight records needs its vertex count.
    TMeshPtr inner = CreateMesh(prefix, message.mesh());
    if (!inner) {
        ReportModelProblem(StrPrintf("TSkinMesh : Skin %s refused: its mesh was not built", name.c_str()));
        return nullptr;
    }
    if (message.vertex_skin_data_size() != inner->GetVertexCount()) {
        ReportModelProblem(StrPrintf("TSkinMesh : Skin %s refused: %d weight records for %d vertices", name.c_str(),
                           message.vertex_skin_data_size(), inner->GetVertexCount()));
        return nullptr;
    }
    // Names and matrices are paired by position: ComputeBoneMatrices uses the index found for name
    // i with bind matrix i.
    if (message.bones_size() != message.bone_matrices_size()) {
        ReportModelProblem(StrPrintf("TSkinMesh : Skin %s refused: %d bone names for %d bind matrices", name.c_str(),
                           message.bones_size(), message.bone_matrices_size()));
        return nullptr;
    }
    // Records start fresh, which SkinWeightsFromMessage relies on for the slots it does not set.
    // One without bone indices keeps slot 0xFFFF at weight 1, left to the constructor's range
    // check.
    std::vector<TSkinWeights> weights(size_t(message.vertex_skin_data_size()));
    for (int i = 0; i < message.vertex_skin_data_size(); ++i)
        SkinWeightsFromMessage(message.vertex_skin_data(i), weights[size_t(i)]);
    std::vector<str> boneNames;
    boneNames.reserve(size_t(message.bones_size()));
    for (const std::string& bone : message.bones()) boneNames.emplace_back(bone.data(), int(bone.size()));
    std::vector<TMat4> bindMatrices;
    bindMatrices.reserve(size_t(message.bone_matrices_size()));
    for (const auto& matrix : message.bone_matrices()) bindMatrices.push_back(Mat4FromMessage(matrix));

    auto skin = std::make_shared<TSkinMesh>(name, inner, weights, bindMatrices, boneNames);
    // Registration is optional: without an asset manager the caller still gets the skin, held only
    // by the returned pointer.
    if (TAssetManager* manager = TAssetManager::Instance())
        manager->RegisterAsset(prefix + "<" + name + ">", skin, false);
    return skin;
}

}  // namespace TR50
