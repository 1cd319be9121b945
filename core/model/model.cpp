// Models: class tests, drawing the mesh-data entries, the Model message in
// both directions and the builders that turn Model messages into models.
#include "core/model/model.h"

#include "core/asset/assetmanager.h"
#include "core/base/log.h"
#include "core/model/modelconvert.h"
#include "core/model/modelproblems.h"
#include "core/render/renderer.h"

namespace TR50 {

namespace {

// Turns Model messages into registered model assets, draws their mesh entries, and writes them
// back to messages. CreateModel chooses between a plain and a skinned model, and BuildMeshDataList
// resolves each mesh name through the asset manager, so the meshes must be registered before the
// model is built. Drawing runs through DrawEntries, which takes its entries from the caller rather
// than from the model's own list. The renderer's world matrix is shared state, so it is saved
// before the entries are drawn and put back afterwards.
str FromStd(const std::string& text)
{
    return str(text.data(), int(text.size()));
}

}  // namespace

// The body is empty because only the function's address matters: it serves as the class identity
// that IsKindOf and IsA compare.
void TModel::ClassId() {}

bool TModel::IsKindOf(TAssetClassId id) const
{
    if (id == &TModel::ClassId || id == &TAsset::ClassId) return true;
    // A class that overrides GetLinkedAsset also passes for whatever its linked asset is; the null
    // default ends the test with false.
    TAssetPtr linked = GetLinkedAsset();
    return linked && linked->IsKindOf(id);
}

bool TModel::IsA(TAssetClassId id) const
{
    return id == &TModel::ClassId || id == &TAsset::ClassId;
}

TAssetPtr TModel::GetLinkedAsset() const
{
    return nullptr;
}

TMat4 TModel::GetBoneTransform(const str&, int)
{
    return TMat4();
}

// ---------------------------------------------------------------------------

TModelImpl::TModelImpl(const str& name, const TMeshDataList& entries, const TMat4& transform)
    : TModel(name), m_transform(transform)
{
    m_entries.Append(entries);
}

void TModelImpl::ClassId() {}

bool TModelImpl::IsKindOf(TAssetClassId id) const
{
    return id == &TModelImpl::ClassId || TModel::IsKindOf(id);
}

// Nothing is read here: the entries arrive through the constructor, so this succeeds only if
// someone has already set the state to loaded.
bool TModelImpl::DoLoad()
{
    return GetLoadState() == kLoaded;
}

void TModelImpl::EnsureLoaded()
{
    // Only the not-loaded state triggers a load; a model whose load failed is not tried again on
    // each call.
    if (GetLoadState() == kNotLoaded) LoadNow();
}

TMat4 TModelImpl::GetTransform()
{
    EnsureLoaded();
    return m_transform;
}

const TModel::TMeshDataList& TModelImpl::GetMeshList()
{
    EnsureLoaded();
    return m_entries;
}

// The pointer refers to an entry inside this model's own list, so it must not outlive the model.
// Entries without a mesh are skipped.
const TModel::TModelMeshData* TModelImpl::FindMesh(const str& name)
{
    EnsureLoaded();
    for (const TModelMeshData& entry : m_entries.GetStorage())
        if (entry.mesh && entry.mesh->GetName() == name) return &entry;
    return nullptr;
}

void TModelImpl::DrawEntries(const TMeshDataList& entries, const TMat4& world,
                             const std::function<void(const TModelMeshData&)>& drawEntry)
{
    TRenderer* renderer = TRenderer::Instance();
    // Kept as a copy, since the next line replaces the renderer's matrix.
    const TMat4 saved = renderer->GetWorldMatrix();
    renderer->SetWorldMatrix(world);
    for (auto it = entries.Begin(), end = entries.End(); it != end; ++it) {
        // Set even when the entry has no effect, so that the previous entry's effect does not
        // carry over to this one.
        renderer->SetEffect(it->effect);
        drawEntry(*it);
    }
    renderer->SetWorldMatrix(saved);
}

void TModelImpl::Render(const TMeshDataList& entries, const TAnimationList&, const TMat4& world)
{
    EnsureLoaded();
    DrawEntries(entries, world, [](const TModelMeshData& entry) {
        if (entry.mesh) entry.mesh->Draw();
    });
}

void TModelImpl::ToProtoBuf(DoRurodEri::Model& message)
{
    message.set_name(GetName().c_str(), size_t(GetName().ByteLength()));
    Mat4ToMessage(GetTransform(), message.mutable_transform());
    for (const TModelMeshData& entry : GetMeshList().GetStorage()) {
        DoRurodEri::Model::MeshData* data = message.add_meshes();
        // An entry without a mesh is still written, with an empty mesh name, so the message holds
        // as many entries as the list.
        const str meshName = entry.mesh ? entry.mesh->GetName() : str();
        data->set_mesh(meshName.c_str(), size_t(meshName.ByteLength()));
        data->set_flag(entry.flag);
        data->set_node_id(entry.nodeId.c_str(), size_t(entry.nodeId.ByteLength()));
        if (entry.effect) entry.effect->Save(*data->mutable_effect());
    }
}

// ---------------------------------------------------------------------------

TSkinnedModel::TSkinnedModel(const str& name, const TSkeletonPtr& skeleton, const TMeshDataList& entries,
                             const TMat4& transform)
    : TModelImpl(name, entries, transform), m_skeleton(skeleton ? std::make_shared<TSkeleton>(*skeleton) : nullptr)
{
    // The constructor already has all the data, so marking the model loaded keeps EnsureLoaded
    // from starting a load.
    SetLoadState(kLoaded);
}

void TSkinnedModel::ClassId() {}

bool TSkinnedModel::IsKindOf(TAssetClassId id) const
{
    return id == &TSkinnedModel::ClassId || TModelImpl::IsKindOf(id);
}

void TSkinnedModel::Render(const TMeshDataList& entries, const TAnimationList& animations, const TMat4& world)
{
    EnsureLoaded();
    // A null skeleton is allowed; the model then draws like a plain one and the animations have no
    // effect.
    if (!m_skeleton) {
        TModelImpl::Render(entries, animations, world);
        return;
    }
    // The order matters: the animations set the pose, the world transforms are derived from it,
    // and the draws below use those transforms.
    m_skeleton->ApplyAnimations(animations);
    m_skeleton->UpdateWorldTransforms();
    TSkeleton& skeleton = *m_skeleton;
    DrawEntries(entries, world, [&skeleton](const TModelMeshData& entry) {
        if (entry.mesh) skeleton.DrawMesh(entry.mesh, entry.nodeId);
    });
}

TMat4 TSkinnedModel::GetBoneTransform(const str& bone, int flags)
{
    EnsureLoaded();
    return TModelImpl::GetBoneTransform(bone, flags);
}

void TSkinnedModel::ToProtoBuf(DoRurodEri::Model& message)
{
    if (m_skeleton) m_skeleton->ToProtoBuf(*message.mutable_skeleton());
    TModelImpl::ToProtoBuf(message);
}

// ---------------------------------------------------------------------------

TMeshPtr CastToTMesh(const TAssetPtr& asset)
{
    return AssetCast<TMesh>(asset);
}

// With prefix "a" and name "b" the key is "a<b>", the same pattern Register uses for models. A
// missing manager, an unknown name and an asset that is not a mesh all give null.
TMeshPtr FindContainerMesh(const str& prefix, const str& name)
{
    TAssetManager* manager = TAssetManager::Instance();
    if (!manager) return nullptr;
    return CastToTMesh(manager->FindAsset(prefix + "<" + name + ">"));
}

TModel::TMeshDataList BuildMeshDataList(const str& prefix, const DoRurodEri::Model& message)
{
    TModel::TMeshDataList entries;
    for (const DoRurodEri::Model::MeshData& data : message.meshes()) {
        TMeshPtr mesh = FindContainerMesh(prefix, FromStd(data.mesh()));
        if (!mesh) {
            // The false argument means the report counts only while a problem scope is open on
            // this thread; otherwise nothing is logged. The entry is dropped and the rest are
            // still built, so three entries with one unknown mesh give a list of two.
            ReportModelProblem(StrPrintf("TModel : Model %s names no mesh %s of its file; left out",
                                         LogSafeName(message.name().c_str()).c_str(),
                                         LogSafeName(data.mesh().c_str()).c_str()),
                               false);
            continue;
        }
        TModel::TModelMeshData entry(mesh);
        if (data.has_effect()) entry.effect = CreateEffectFromMessage(prefix, data.effect());
        entry.flag = data.flag();
        entries.PushBack(entry);
    }
    return entries;
}

namespace {

// Hands back the same model so that callers can return it directly. Without an asset manager the
// model is still usable but cannot be found by name.
TModelPtr Register(const str& prefix, const TModelPtr& model)
{
    if (TAssetManager* manager = TAssetManager::Instance())
        manager->RegisterAsset(prefix + "<" + model->GetName() + ">", model, false);
    return model;
}

}  // namespace

TModelPtr CreatePlainModel(const str& prefix, const DoRurodEri::Model& message)
{
    auto model = std::make_shared<TModelImpl>(FromStd(message.name()), BuildMeshDataList(prefix, message),
                                              Mat4FromMessage(message.transform()));
    // Must be set before the model is used: TModelImpl starts as not loaded, and its DoLoad cannot
    // bring it to the loaded state.
    model->SetLoadState(TAsset::kLoaded);
    return Register(prefix, model);
}

TModelPtr CreateModel(const str& prefix, const DoRurodEri::Model& message)
{
    // The presence of the skeleton field decides the type, not its contents: a skeleton message
    // that is present but empty still gives a TSkinnedModel.
    if (!message.has_skeleton()) return CreatePlainModel(prefix, message);
    return Register(prefix, std::make_shared<TSkinnedModel>(FromStd(message.name()), CreateSkeleton(message.skeleton()),
                                                            BuildMeshDataList(prefix, message),
                                                            Mat4FromMessage(message.transform())));
}

}  // namespace TR50
