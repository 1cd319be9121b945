// TModel, the model asset: a list of mesh-data entries, each naming a mesh,
// an optional effect to draw it with and optionally the scene node that
// placed it. TModelImpl owns its entries and the model transform and draws
// the entries in order under the world matrix it is given; TSkinnedModel
// adds a skeleton of its own, posed from the animations playing on it.
//
// Models come from the Model messages of model files (CreateModel, called
// by the ".p3d" loader once the file's meshes are registered) and from the
// COLLADA scene reader. A model finds its meshes only through the asset
// manager, under the container's prefix, "<", the mesh name and ">"; an
// entry whose mesh is not there is left out without a message.
#pragma once

#include <functional>
#include <memory>

#include "core/asset/asset.h"
#include "core/base/lists.h"
#include "core/base/matrix.h"
#include "core/base/str.h"
#include "core/model/animationinstance3d.h"
#include "core/model/mesh.h"
#include "core/model/skeleton.h"
#include "core/proto/model.pb.h"
#include "core/render/effect.h"

namespace TR50 {

class TModel : public TAsset {
public:
    // One mesh entry. The flag is stored, copied and written to files;
    // drawing does not consult it.
    struct TModelMeshData {
        TModelMeshData() = default;
        explicit TModelMeshData(const TMeshPtr& entryMesh) : mesh(entryMesh) {}

        TMeshPtr mesh;
        // The scene node that placed the mesh; empty for none.
        str nodeId;
        TEffectPtr effect;
        bool flag = true;
    };
    // Entries keep the order they were added in: sorting such a list
    // leaves it as it is.
    struct TKeepOrder {
        bool operator()(const TModelMeshData&, const TModelMeshData&) const { return false; }
    };
    using TMeshDataList = TCvLinkList<TModelMeshData, TKeepOrder>;
    // The animations playing on a model, each with its blend weight; only
    // skinned models use them.
    using TAnimationList = T3dAnimationList;

    explicit TModel(const str& name) : m_name(name) {}

    static void ClassId();
    const char* GetClassName() const override { return "TModel"; }
    // The TModel and TAsset identities, else the linked asset's answer.
    bool IsKindOf(TAssetClassId id) const override;
    // The TModel and TAsset identities only.
    bool IsA(TAssetClassId id) const override;

    bool DoLoad() override = 0;
    // The asset this model stands for; empty here.
    virtual TAssetPtr GetLinkedAsset() const;
    // The model transform as its file holds it; Render does not apply it.
    virtual TMat4 GetTransform() = 0;
    // Draws the entries under the world matrix (renderer convention); the
    // renderer's world matrix is restored afterwards.
    virtual void Render(const TMeshDataList& entries, const TAnimationList& animations, const TMat4& world) = 0;
    // The identity; both arguments are ignored.
    virtual TMat4 GetBoneTransform(const str& bone, int flags);
    virtual const TMeshDataList& GetMeshList() = 0;
    // The first entry whose mesh has that short name (case-sensitive), or
    // null.
    virtual const TModelMeshData* FindMesh(const str& name) = 0;
    virtual void ToProtoBuf(DoRurodEri::Model& message) = 0;

    const str& GetName() const { return m_name; }

private:
    str m_name;
};

using TModelPtr = std::shared_ptr<TModel>;

class TModelImpl : public TModel {
public:
    // Copies every entry of the list and the transform. Load state 0 until
    // a subclass or the loader sets it.
    TModelImpl(const str& name, const TMeshDataList& entries, const TMat4& transform);

    static void ClassId();
    const char* GetClassName() const override { return "TModelImpl"; }
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override { return IsKindOf(id); }

    // True when the load state is 1.
    bool DoLoad() override;
    TMat4 GetTransform() override;
    // For each entry in order: its effect (possibly empty) made current,
    // then its mesh drawn.
    void Render(const TMeshDataList& entries, const TAnimationList& animations, const TMat4& world) override;
    const TMeshDataList& GetMeshList() override;
    const TModelMeshData* FindMesh(const str& name) override;
    // Field 1 the name, 4 the transform, and one MeshData per entry (1 the
    // mesh name, 2 the flag, 4 the node, 3 the effect when there is one).
    void ToProtoBuf(DoRurodEri::Model& message) override;

protected:
    // Loads the model first when its load state is 0.
    void EnsureLoaded();
    // Sets the world matrix, then for each entry in order makes its effect
    // current and hands it to drawEntry; the renderer's world matrix is put
    // back afterwards.
    static void DrawEntries(const TMeshDataList& entries, const TMat4& world,
                            const std::function<void(const TModelMeshData&)>& drawEntry);

private:
    TMeshDataList m_entries;
    TMat4 m_transform;
};

// A model with a skeleton of its own: drawing poses the skeleton from the
// animations playing on the model, then draws every entry through it, which
// skins skinned meshes and places meshes on the bone of their node.
class TSkinnedModel : public TModelImpl {
public:
    // The TModelImpl part, then a copy of the skeleton when one is given (so
    // models made from the same data pose independently); loaded (state 1).
    TSkinnedModel(const str& name, const TSkeletonPtr& skeleton, const TMeshDataList& entries,
                  const TMat4& transform);

    static void ClassId();
    const char* GetClassName() const override { return "TSkinnedModel"; }
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override { return IsKindOf(id); }

    // Without a skeleton as TModelImpl. Otherwise the skeleton takes its pose
    // from the animations and updates its world matrices, then each entry's
    // effect is made current and its mesh drawn through the skeleton at the
    // entry's node; the renderer's world matrix is restored afterwards.
    void Render(const TMeshDataList& entries, const TAnimationList& animations, const TMat4& world) override;
    // Loads the model when needed, then the identity.
    TMat4 GetBoneTransform(const str& bone, int flags) override;
    // The skeleton into field 3, then as TModelImpl.
    void ToProtoBuf(DoRurodEri::Model& message) override;

    // The model's own skeleton; null when it has none.
    const TSkeletonPtr& GetSkeleton() const { return m_skeleton; }

private:
    TSkeletonPtr m_skeleton;
};

// The asset as a mesh when its class test accepts TMesh, else null.
TMeshPtr CastToTMesh(const TAssetPtr& asset);
// The mesh registered under prefix + "<" + name + ">", or null.
TMeshPtr FindContainerMesh(const str& prefix, const str& name);
// One entry per MeshData of the message whose mesh is registered under the
// prefix, in order: effect from field 3 (built with the prefix), flag from
// field 2; field 4 is not read.
TModel::TMeshDataList BuildMeshDataList(const str& prefix, const DoRurodEri::Model& message);
// The model a Model message describes: with a skeleton (field 3) a
// TSkinnedModel of that skeleton, the entries and the transform, registered
// under prefix + "<" + name + ">"; without one CreatePlainModel's model.
TModelPtr CreateModel(const str& prefix, const DoRurodEri::Model& message);
// The model a Model message without a skeleton describes: a TModelImpl
// (load state 1) registered under prefix + "<" + name + ">".
TModelPtr CreatePlainModel(const str& prefix, const DoRurodEri::Model& message);

}  // namespace TR50
