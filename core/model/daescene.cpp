// The COLLADA reader's visual scenes, skeletons and animations: one
// TSkinnedModel per instanced visual scene (its meshes, their effects and,
// for skinned meshes, the skeleton of the scene's one skeleton root), and
// one TSkeletalAnimation per animation library from the channels that
// target a node's matrix.
#include <algorithm>
#include <cmath>

#include "core/base/log.h"
#include "core/model/daedocument.h"
#include "core/model/daexml.h"
#include "core/model/model.h"
#include "core/model/quaternion.h"

namespace TR50 {

using namespace Dae;

namespace {

// The nodes from top down to the first node (top itself included, depth
// first in document order) whose id is id; false when there is none.
bool PathTo(const TDaeElement* top, std::string_view id, std::vector<const TDaeElement*>& path)
{
    // The path works as a stack: each call pushes its own node, and a match anywhere below leaves
    // the whole chain in place. Searching for C under A, where A holds B and D, and D holds C,
    // ends with A, D, C.
    path.push_back(top);
    if (Attr(top, "id") == id) return true;
    for (const TDaeElement* child = top->FirstChildElement("node"); child; child = child->NextSiblingElement("node"))
        if (PathTo(child, id, path)) return true;
    // Takes back this call's push, so the next sibling starts from the parent's chain and a failed
    // search hands the caller's path back unchanged.
    path.pop_back();
    return false;
}

// The element itself or its first descendant node whose id is id.
const TDaeElement* FindById(const TDaeElement* element, std::string_view id)
{
    if (Attr(element, "id") == id) return element;
    for (const TDaeElement* child = element->FirstChildElement("node"); child; child = child->NextSiblingElement("node"))
        if (const TDaeElement* found = FindById(child, id)) return found;
    return nullptr;
}

// Room taken per mesh entry: the entry, the model's copy of it and the
// list node around each.
constexpr int64_t kEntryBytes = 256;
// Room taken per bone: the bone and the copy each model poses.
constexpr int64_t kBoneBytes = 2 * int64_t(sizeof(TBone)) + 64;

}  // namespace

// Charges the document's budget for count entries at the flat rate above; 10 entries cost 2560
// bytes. False means the budget refused them.
bool TDaeDocument::SpendEntries(size_t count)
{
    return Spend(int64_t(count) * kEntryBytes, "a scene");
}

// Works in two passes: first every visual scene gathers its mesh entries, then each instanced
// scene that has some becomes a model. A scene that no instance_visual_scene names keeps its
// entries but gets no model.
bool TDaeDocument::ReadVisualScenes()
{
    bool result = true;
    ForEach(m_root, "library_visual_scenes", [&](const TDaeElement* library) {
        ForEach(library, "visual_scene", [&](const TDaeElement* scene) { ReadVisualScene(scene, result); });
    });
    ForEach(m_root, "scene", [&](const TDaeElement* scene) {
        const TDaeElement* instance = Child(scene, "instance_visual_scene");
        if (!instance) return;
        const std::string_view id = DropFirst(Attr(instance, "url"));
        // Uses find rather than indexing, so a url naming no scene adds no empty list and leaves
        // the result as it was.
        auto entries = m_sceneEntries.find(id);
        if (entries != m_sceneEntries.end() && !entries->second.empty()) result = MakeModel(ToStr(id)) && result;
    });
    return result;
}

// The skeleton root has to be settled over all top-level nodes before any node is read. A later
// controller can still move it up to a common ancestor, and instances read earlier would then have
// been given a different root from the later ones.
void TDaeDocument::ReadVisualScene(const TDaeElement* scene, bool& result)
{
    str root;
    ForEach(scene, "node", [&](const TDaeElement* node) { FindSkeletonRoot(node, root, scene); });
    const str id = ToStr(Attr(scene, "id"));
    ForEach(scene, "node", [&](const TDaeElement* node) { result = ReadNode(node, id, root) && result; });
}

// Folds every skeleton reference below the node into one root id. The first reference is taken as
// it stands; each different one replaces the root with the lowest node above both. The id travels
// by reference through the recursion, so it also gathers over the scene's top-level nodes.
bool TDaeDocument::FindSkeletonRoot(const TDaeElement* node, str& skeletonRoot, const TDaeElement* scene)
{
    ForEach(node, "instance_controller", [&](const TDaeElement* instance) {
        ForEach(instance, "skeleton", [&](const TDaeElement* skeleton) {
            const std::string_view id = DropFirst(Text(skeleton));
            if (skeletonRoot.IsEmpty()) {
                skeletonRoot = ToStr(id);
                return;
            }
            if (View(skeletonRoot) == id) return;
            // Both roots under one top-level node: their lowest common
            // ancestor becomes the root.
            for (const TDaeElement* top = scene->FirstChildElement("node"); top; top = top->NextSiblingElement("node")) {
                // Both lists are fresh for each top-level node, since a search that fails halfway
                // may have filled one of them. If no top-level node holds both ids, the earlier
                // root stays.
                std::vector<const TDaeElement*> toNew, toOld;
                if (!PathTo(top, id, toNew) || !PathTo(top, View(skeletonRoot), toOld)) continue;
                size_t common = 0;
                // Both paths start at top, so index 0 is shared and only the next step needs
                // comparing. A, B, C against A, B, D stops at index 1 and gives B. If one node is
                // the other's ancestor, as in A, B against A, B, C, the bound stops at the
                // ancestor itself.
                while (common + 1 < toNew.size() && common + 1 < toOld.size() && toNew[common + 1] == toOld[common + 1])
                    ++common;
                skeletonRoot = ToStr(Attr(toNew[common], "id"));
                break;
            }
        });
    });
    ForEach(node, "node", [&](const TDaeElement* child) { FindSkeletonRoot(child, skeletonRoot, scene); });
    return true;
}

// Collects the mesh entries of a node and its subtree into the list of the scene. The recursive
// call stands left of the &&, so later siblings are still read after one has failed.
bool TDaeDocument::ReadNode(const TDaeElement* node, const str& sceneId, const str& skeletonRoot)
{
    // Indexing creates the list even for a scene without meshes, which is why ReadVisualScenes
    // also tests for an empty one.
    TEntryList& entries = m_sceneEntries[std::string(View(sceneId))];
    const str id = ToStr(Attr(node, "id"));
    bool result = true;
    ForEach(node, "instance_controller", [&](const TDaeElement* instance) {
        result = ReadInstance(id, instance, skeletonRoot, entries) && result;
    });
    ForEach(node, "instance_geometry", [&](const TDaeElement* instance) {
        // The empty root sends ReadInstance to CopyGeometryEntries, so plain geometry is not tied
        // to the scene's skeleton.
        result = ReadInstance(id, instance, str(), entries) && result;
    });
    ForEach(node, "node", [&](const TDaeElement* child) { result = ReadNode(child, sceneId, skeletonRoot) && result; });
    return result;
}

bool TDaeDocument::ReadInstance(const str& nodeId, const TDaeElement* instance, const str& skeletonRoot,
                                TEntryList& entries)
{
    const str url = ToStr(DropFirst(Attr(instance, "url")));
    // Marks where this instance's entries begin. With 3 entries already in the list and 2 added,
    // the loop below touches only indexes 3 and 4 and leaves the node and material of earlier
    // instances alone.
    const size_t first = entries.size();
    // A missing geometry or controller only adds no entries.
    if (!skeletonRoot.IsEmpty())
        InstanceController(url, skeletonRoot, entries);
    else
        CopyGeometryEntries(url, entries);
    const TDaeElement* technique = Child(Child(instance, "bind_material"), "technique_common");
    for (size_t i = first; i < entries.size(); ++i) {
        TDaeMeshEntry& entry = entries[i];
        entry.node = nodeId;
        if (!technique) continue;
        for (const TDaeElement* material = technique->FirstChildElement("instance_material"); material;
             material = material->NextSiblingElement("instance_material")) {
            // Swaps the symbol used by the geometry for the id of the bound material; an entry
            // without a matching symbol keeps its name. The break matters because entry.material
            // has just changed, and a later binding whose symbol equals the new id would replace
            // it again.
            if (Attr(material, "symbol") == View(entry.material)) {
                entry.material = ToStr(DropFirst(Attr(material, "target")));
                break;
            }
        }
    }
    return true;
}

// Turns the scene's entries into one model. Meshes without a skeleton are kept whatever the root
// is: entries with skeletons "", "hip", "arm", "hip" give a model of the first, second and fourth.
bool TDaeDocument::MakeModel(const str& sceneId)
{
    str root;
    TModel::TMeshDataList list;
    for (const TDaeMeshEntry& entry : m_sceneEntries[std::string(View(sceneId))]) {
        if (!entry.mesh) continue;
        // A model holds the meshes of one skeleton: the first one met.
        if (!root.IsEmpty() && !entry.skeleton.IsEmpty() && entry.skeleton != root) continue;
        if (!entry.skeleton.IsEmpty()) root = entry.skeleton;
        TModel::TModelMeshData data(entry.mesh);
        std::shared_ptr<T3dEffect> effect;
        // The first call reads the image, effect and material libraries, and a failure there goes
        // into m_result, not into this method's result. An unknown material leaves the effect null
        // and the mesh is still added.
        GetMaterialEffect(entry.material, effect);
        data.effect = effect;
        data.nodeId = entry.node;
        list.PushBack(data);
    }
    TSkeletonPtr skeleton;
    // An empty root, or one that no node carries, still counts as success; the model is then made
    // with a null skeleton.
    const bool result = root.IsEmpty() || GetSkeleton(root, skeleton);
    m_models.PushBack(std::make_shared<TSkinnedModel>(sceneId, skeleton, list, TMat4()));
    return result;
}

// Skeletons are cached by root id, so models with the same root share one object. A root that is
// not found is not cached and is searched for again on the next call.
bool TDaeDocument::GetSkeleton(const str& rootId, TSkeletonPtr& skeleton)
{
    const std::string_view id = View(rootId);
    if (auto cached = m_skeletons.find(id); cached != m_skeletons.end()) {
        skeleton = cached->second;
        return true;
    }
    const TDaeElement* root = nullptr;
    ForEach(m_root, "library_visual_scenes", [&](const TDaeElement* library) {
        ForEach(library, "visual_scene", [&](const TDaeElement* scene) {
            // The guard keeps the first match in document order across all scenes.
            if (!root) root = FindById(scene, id);
        });
    });
    if (!root) return true;
    std::vector<TBone> bones;
    ReadBones(root, -1, bones);
    if (int(bones.size()) >= kMaxSkeletonBones)
        DebugOut(StrPrintf("TDaeDocument : Skeleton %s holds the first %d bones only",
                           LogSafeName(rootId.c_str()).c_str(), kMaxSkeletonBones));
    skeleton = std::make_shared<TSkeleton>(bones.empty() ? str() : bones.front().GetJointId(), bones);
    m_skeletons.emplace(std::string(id), skeleton);
    return true;
}

// Appends the node before its children, so a parent's index is lower than those of its children. A
// hip holding a spine with a head, then a leg, gets the parents -1, 0, 1, 0.
void TDaeDocument::ReadBones(const TDaeElement* node, int32_t parent, std::vector<TBone>& bones)
{
    // A node without an id takes its whole subtree with it.
    const std::string_view id = Attr(node, "id");
    if (id.empty() || int(bones.size()) >= kMaxSkeletonBones || !Spend(kBoneBytes, "a skeleton")) return;
    const std::string_view sid = Attr(node, "sid");
    TMat4 bind;
    if (const TDaeElement* matrix = Child(node, "matrix")) {
        // Parsed into a separate matrix so that a failed parse cannot leave bind half written.
        TMat4 read;
        if (ParseMatrix(Text(matrix), m_unitScale, read)) bind = read;
    }
    bones.emplace_back(sid.empty() ? str("NOT_A_BONE") : ToStr(sid), ToStr(id), parent, bind);
    // Must be taken before the recursion, which appends more bones; the last index would then
    // belong to a descendant.
    const int32_t index = int32_t(bones.size() - 1);
    ForEach(node, "node", [&](const TDaeElement* child) { ReadBones(child, index, bones); });
}

// All channels of one library share one list and one length, so its animation lasts as long as its
// longest channel. A library without usable channels adds no animation.
bool TDaeDocument::ReadAnimations()
{
    bool result = true;
    ForEach(m_root, "library_animations", [&](const TDaeElement* library) {
        std::vector<TAnimationChannel> channels;
        float length = 0;
        ForEach(library, "animation", [&](const TDaeElement* animation) {
            result = ReadAnimation(animation, channels, length) && result;
        });
        if (!channels.empty())
            m_animations.PushBack(std::make_shared<TSkeletalAnimation>("animation", std::move(channels), length));
    });
    return result;
}

bool TDaeDocument::ReadAnimation(const TDaeElement* animation, std::vector<TAnimationChannel>& channels,
                                 float& length)
{
    bool result = true;
    // The sources come first because the channels below fetch their key times and matrices from
    // them.
    ForEach(animation, "source", [&](const TDaeElement* source) { result = ReadSource(source) && result; });
    ForEach(animation, "channel", [&](const TDaeElement* channel) {
        const std::string_view samplerId = DropFirst(Attr(channel, "source"));
        const std::string_view target = Attr(channel, "target");
        size_t at = target.find("/transform");
        if (at == std::string_view::npos) at = target.find("/matrix");
        // Only whole-matrix targets pass: "Hip/matrix" gives a channel named "Hip", while
        // "Hip/matrix(0)(3)", which addresses a single element, is skipped.
        if (at == std::string_view::npos || target.find('(') != std::string_view::npos) return;
        const TDaeElement* sampler = nullptr;
        ForEach(animation, "sampler", [&](const TDaeElement* s) {
            if (!sampler && Attr(s, "id") == samplerId) sampler = s;
        });
        const TDaeSource* times = nullptr;
        const TDaeSource* values = nullptr;
        ForEach(sampler, "input", [&](const TDaeElement* input) {
            const std::string_view semantic = Attr(input, "semantic");
            if (semantic == "INPUT" && !times) times = GetFloatSource(input);
            if (semantic == "OUTPUT" && !values) values = GetFloatSource(input);
        });
        if (!times || !values) return;
        // As many keys as both sources hold.
        const int64_t keys = std::min(times->count, values->count);
        if (keys == 0) return;
        // Charged before the reserves, so a refused channel allocates no keys. It makes the result
        // false, but the remaining channels are still tried.
        if (!Spend(keys * int64_t(sizeof(TVec4) + 2 * sizeof(TVec3)), "an animation")) {
            result = false;
            return;
        }
        // Takes the last key as the channel's end, which relies on key times in ascending order.
        length = std::max(length, times->Get(keys - 1, 0));

        TAnimationChannel out;
        out.name = ToStr(target.substr(0, at));
        out.rotations.reserve(size_t(keys));
        out.translations.reserve(size_t(keys));
        out.scales.reserve(size_t(keys));
        for (int64_t i = 0; i < keys; ++i) {
            // Splits each key's matrix into translation (the fourth column), scale (the lengths of
            // the first three columns) and rotation (what remains after dividing by them). A
            // column 0, 2, 0 gives scale 2 and becomes 0, 1, 0.
            TMat4 m = ReadMatrix(*values, i, m_unitScale);
            out.translations.emplace_back(m.At(0, 3), m.At(1, 3), m.At(2, 3));
            for (int row = 0; row < 3; ++row) m.At(row, 3) = 0;
            float scale[3];
            for (int col = 0; col < 3; ++col) {
                scale[col] = std::sqrt(m.At(0, col) * m.At(0, col) + m.At(1, col) * m.At(1, col) +
                                       m.At(2, col) * m.At(2, col));
                // A zero-length column keeps scale 0 and is not divided.
                if (scale[col] > 0)
                    for (int row = 0; row < 3; ++row) m.At(row, col) /= scale[col];
            }
            out.scales.emplace_back(scale[0], scale[1], scale[2]);
            TVec4 q = QuatFromMatrix(m);
            const float norm = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
            // A zero, infinite or NaN norm cannot be divided out, so such a key gets the identity
            // rotation. Each key thus adds exactly one entry to all three lists, which keeps their
            // indexes in step.
            if (norm > 0 && std::isfinite(norm))
                q = TVec4(q.x / norm, q.y / norm, q.z / norm, q.w / norm);
            else
                q = TVec4(0, 0, 0, 1);
            out.rotations.push_back(q);
        }
        channels.push_back(std::move(out));
    });
    return result;
}

}  // namespace TR50
