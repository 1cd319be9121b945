// TModel, the model asset: a list of mesh-data entries, each naming a mesh,
// an optional effect to draw it with and optionally the scene node that
// placed it. TModelImpl owns its entries and the model transform and draws
// the entries in order under the world matrix it is given.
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
#include "core/model/mesh.h"
#include "core/proto/model.pb.h"
#include "core/render/effect.h"

namespace TR50 {

class T3dAnimationInstance;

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
    using TAnimationList = TCvList<std::shared_ptr<T3dAnimationInstance>>;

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

// The asset as a mesh when its class test accepts TMesh, else null.
TMeshPtr CastToTMesh(const TAssetPtr& asset);
// The mesh registered under prefix + "<" + name + ">", or null.
TMeshPtr FindContainerMesh(const str& prefix, const str& name);
// One entry per MeshData of the message whose mesh is registered under the
// prefix, in order: effect from field 3 (built with the prefix), flag from
// field 2; field 4 is not read.
TModel::TMeshDataList BuildMeshDataList(const str& prefix, const DoRurodEri::Model& message);
// The model a Model message describes, or null. Only messages without a
// skeleton are built yet (CreatePlainModel).
TModelPtr CreateModel(const str& prefix, const DoRurodEri::Model& message);
// The model a Model message without a skeleton describes: a TModelImpl
// (load state 1) registered under prefix + "<" + name + ">".
TModelPtr CreatePlainModel(const str& prefix, const DoRurodEri::Model& message);

}  // namespace TR50
