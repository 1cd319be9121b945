// Models: the mesh-data list built from a Model message (missing meshes,
// effects, flags, node identifiers), lookups, drawing in entry order under
// the given world matrix with the renderer's matrix restored, the message
// round trip and the class tests.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/file/path.h"
#include "core/model/p3dfile.h"
#include "core/model/skinmesh.h"
#include "core/model/effects3d.h"
#include "core/model/model.h"
#include "core/model/modelconvert.h"
#include "core/render/renderer.h"
#include "platform/gpudevice.h"
#include "render/render_fixture.h"
#include "support/handclock.h"
#include "support/p3dfixture.h"

namespace TR50 {
namespace {

// A mesh that notes, when drawn, the renderer's world matrix and effect.
class ProbeMesh : public TMesh {
public:
    // One record for each draw. The matrix is a copy and the effect a shared pointer, so both
    // outlast the renderer's next change of state.
    struct Draw_ {
        std::string mesh;
        TMat4 world;
        TEffectPtr effect;
    };
    // The log is borrowed and must outlive every draw of this probe. The probe is marked loaded
    // here because it has nothing to load.
    ProbeMesh(const str& name, std::vector<Draw_>* log) : TMesh(name), m_log(log) { SetLoadState(kLoaded); }
    void Draw() override
    {
        // The state is read at the moment of the draw, so the records show what the model had set
        // for this entry, in the order of drawing.
        TRenderer* r = TRenderer::Instance();
        m_log->push_back({GetName().c_str(), r->GetWorldMatrix(), r->GetEffect()});
    }
    // No geometry at all: a probe leaves its trace in the log and sends nothing to the device.
    const uint16_t* GetIndices() const override { return nullptr; }
    int GetIndexCount() const override { return 0; }
    const TMeshVertex* GetVertices() const override { return nullptr; }
    const TColorVertex* GetVertexData2() const override { return nullptr; }
    int GetVertexCount() const override { return 0; }

private:
    std::vector<Draw_>* m_log;
};

// A translation in the renderer's (row-vector) convention: the last row.
TMat4 WorldTranslation(float x, float y, float z)
{
    // A default TMat4 is the identity, so only the translation needs to be filled in.
    TMat4 m;
    m.At(3, 0) = x;
    m.At(3, 1) = y;
    m.At(3, 2) = z;
    return m;
}

bool SameMatrix(const TMat4& a, const TMat4& b)
{
    // Exact, with no tolerance. That works because the tests use small whole translations, which
    // floats hold without rounding.
    return a == b;
}

class ModelTest : public TR50Test::NullRendererFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first, since it provides the renderer and the device that the
        // tests draw with.
        NullRendererFixture::SetUp();
        // Done before any message is read, because the tests expect the effects named in messages
        // to come back as T3dEffect and TInkingEffect objects.
        RegisterModelEffects();
        manager = std::make_unique<TAssetManager>();
        for (const char* name : {"hull", "sail"}) {
            // The fixture holds the probes itself, so they stay alive however the manager refers
            // to them.
            meshes.push_back(std::make_shared<ProbeMesh>(name, &draws));
            // The key has the form prefix<name>. CreateModel with the prefix "ship" can therefore
            // resolve the bare mesh names that the message carries.
            manager->RegisterAsset(str("ship<") + name + ">", meshes.back(), false);
        }
    }
    void TearDown() override
    {
        // Released before the base fixture takes the renderer down, the reverse of the order in
        // SetUp.
        manager.reset();
        NullRendererFixture::TearDown();
    }

    // hull (flag, Effect3d in mode 2, node "n1"), a missing mesh, sail, and
    // hull again with an inking effect.
    DoRurodEri::Model Message()
    {
        DoRurodEri::Model m;
        m.set_name("ship");
        // The last four numbers are the last row, so this is the same matrix as
        // WorldTranslation(4, 5, 6).
        TR50Test::SetMat4(m.mutable_transform(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1});
        auto* a = m.add_meshes();
        a->set_mesh("hull");
        a->set_flag(true);
        a->set_node_id("n1");
        a->mutable_effect()->mutable_effect3d()->set_mode(DoRurodEri::Effect3d::MODE_2);
        // Nothing is registered as "ship<rudder>", which makes this the entry that has to be
        // dropped.
        m.add_meshes()->set_mesh("rudder");
        m.add_meshes()->set_mesh("sail");
        m.add_meshes()->set_mesh("hull");
        // Index 3 counts the rudder as well, so this is the second hull. Calling the mutable
        // accessor is enough to make the inking effect present, with all of its fields left unset.
        m.mutable_meshes(3)->mutable_effect()->mutable_inking_effect();
        return m;
    }

    std::unique_ptr<TAssetManager> manager;
    // Declared before the probes that write into it, so it is destroyed after them.
    std::vector<ProbeMesh::Draw_> draws;
    std::vector<TMeshPtr> meshes;
};

TEST_F(ModelTest, BuiltFromMessageWithoutMissingMeshes) {
    TModelPtr model = CreateModel("ship", Message());
    ASSERT_NE(model, nullptr);
    // A model is registered like a mesh: the container's prefix, then its own name in brackets.
    // Here both happen to be "ship".
    EXPECT_EQ(manager->FindAsset("ship<ship>"), model);
    EXPECT_EQ(model->GetLoadState(), TAsset::kLoaded);
    EXPECT_TRUE(SameMatrix(model->GetTransform(), WorldTranslation(4, 5, 6)));

    const auto& list = model->GetMeshList().GetStorage();
    ASSERT_EQ(list.size(), 3u) << "the entry naming a missing mesh is left out";
    std::vector<std::string> names;
    for (const auto& e : list) names.emplace_back(e.mesh->GetName().c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"hull", "sail", "hull"}));

    // A reference into the model's own list, so that its address can be compared with what
    // FindMesh returns further down.
    const TModel::TModelMeshData& first = list.front();
    EXPECT_TRUE(first.flag);
    EXPECT_TRUE(first.nodeId.IsEmpty()) << "node identifiers are not read from files";
    auto effect = EffectCast<T3dEffect>(first.effect);
    ASSERT_NE(effect, nullptr);
    // The message and the effect number the modes differently: MODE_2 in the file becomes shade
    // mode 1 in the object.
    EXPECT_EQ(effect->GetShadeMode(), 1) << "mode 2 is flat shading";
    EXPECT_FALSE(std::next(list.begin())->flag) << "an absent flag reads false";
    EXPECT_EQ(std::next(list.begin())->effect, nullptr);
    EXPECT_NE(EffectCast<TInkingEffect>(list.back().effect), nullptr);

    // The first entry of a mesh used twice; nothing for an unknown name.
    EXPECT_EQ(model->FindMesh("hull"), &first);
    // Names are matched with their case, and the dropped rudder cannot be found either.
    EXPECT_EQ(model->FindMesh("Hull"), nullptr);
    EXPECT_EQ(model->FindMesh("rudder"), nullptr);
    // A model without a skeleton answers the identity for any bone name, even for "n1", which the
    // message gave as a node identifier.
    for (const char* bone : {"", "root", "n1"})
        EXPECT_TRUE(SameMatrix(model->GetBoneTransform(bone, 7), TMat4())) << bone;
}

TEST_F(ModelTest, EntriesOfSomethingElseThanAMeshAreLeftOut) {
    // A model registered under a mesh's name is not a mesh.
    auto other = std::make_shared<TModelImpl>("hull", TModel::TMeshDataList(), TMat4());
    // Takes over the key of the hull probe. The lookup now succeeds but yields an asset of another
    // class, a different path from the rudder's missing key.
    manager->RegisterAsset("ship<hull>", other, false);
    TModelPtr model = CreatePlainModel("ship", Message());
    // Of the four entries both hulls go because they are no mesh and the rudder because it is
    // missing, which leaves the sail.
    ASSERT_EQ(model->GetMeshList().Size(), 1u);
    EXPECT_EQ(model->GetMeshList().Front().mesh->GetName(), str("sail"));
}

TEST_F(ModelTest, RenderDrawsEachEntryUnderTheWorldAndRestoresTheMatrix) {
    TModelPtr model = CreateModel("ship", Message());
    // Chosen to differ from the world matrix below, so that a matrix left behind by Render cannot
    // pass for a restored one.
    const TMat4 before = WorldTranslation(-1, -2, -3);
    const TMat4 world = WorldTranslation(10, 20, 30);
    ASSERT_TRUE(renderer->BeginDraw());
    ASSERT_TRUE(renderer->Begin3d());
    renderer->SetWorldMatrix(before);
    T3dAnimationList none;
    model->Render(model->GetMeshList(), none, world);
    // Checked while the pass is still open, before End3d could change the matrix.
    EXPECT_TRUE(SameMatrix(renderer->GetWorldMatrix(), before));
    renderer->End3d();
    renderer->EndDraw();

    // Must hold before the loop, which advances the list iterator once for each recorded draw.
    ASSERT_EQ(draws.size(), 3u);
    const auto& list = model->GetMeshList().GetStorage();
    auto entry = list.begin();
    for (const auto& d : draws) {
        EXPECT_EQ(d.mesh, std::string(entry->mesh->GetName().c_str()));
        // With the model transform (4, 5, 6) applied as well, the probes would have seen a
        // translation of (14, 25, 36) instead of (10, 20, 30).
        EXPECT_TRUE(SameMatrix(d.world, world)) << "the model transform is not applied";
        // The sail has no effect and is drawn right after a hull that has one. Its record must
        // show null, which proves that the hull's effect does not linger.
        EXPECT_EQ(d.effect, entry->effect) << "each entry's effect is current, also an empty one";
        ++entry;
    }

    // Any list can be drawn; a real mesh reaches the device once.
    std::vector<TMeshVertex> v = {{0, 0, 0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 1, 1, 0}, {0, 1, 0, 0, 0, 1, 0, 1}};
    // This list does not belong to the model: Render draws the entries it is handed, not
    // necessarily its own.
    TModel::TMeshDataList real;
    real.PushBack(TModel::TModelMeshData(std::make_shared<TMeshImpl>("tri", v, std::vector<uint16_t>{0, 1, 2},
                                                                     kPrimTriangleList)));
    // An entry built from a mesh alone gets its effect afterwards; this one is given a plain
    // effect to draw under.
    real.Front().effect = std::make_shared<TEffect>();
    device->ClearCalls();
    ASSERT_TRUE(renderer->BeginDraw());
    ASSERT_TRUE(renderer->Begin3d());
    renderer->SetWorldMatrix(before);
    model->Render(real, none, world);
    EXPECT_TRUE(SameMatrix(renderer->GetWorldMatrix(), before));
    renderer->End3d();
    renderer->EndDraw();
    EXPECT_EQ(device->CountCalls("DrawIndexedPrimitiveUP"), 1);
}

TEST_F(ModelTest, MessageRoundTripKeepsAllButNodeIdentifiers) {
    TModelPtr model = CreateModel("ship", Message());
    // A node identifier (as the COLLADA reader sets them) is written out.
    TModel::TMeshDataList entries;
    // A copy of the entries is needed because a model built from a message has empty node
    // identifiers, and the writer must be given one to write.
    entries.Append(model->GetMeshList());
    entries.Front().nodeId = "n1";
    auto source = std::make_shared<TModelImpl>("ship", entries, model->GetTransform());
    source->SetLoadState(TAsset::kLoaded);

    DoRurodEri::Model written;
    source->ToProtoBuf(written);
    ASSERT_EQ(written.meshes_size(), 3);
    EXPECT_EQ(written.meshes(0).node_id(), "n1");
    // Through bytes, as a file would hold it.
    DoRurodEri::Model read;
    ASSERT_TRUE(read.ParseFromString(written.SerializeAsString()));
    // Reading resolves the mesh names through the manager again, so the new model must end up with
    // the very same mesh objects, not with copies.
    TModelPtr again = CreatePlainModel("ship", read);

    EXPECT_EQ(again->GetName(), str("ship"));
    EXPECT_TRUE(SameMatrix(again->GetTransform(), model->GetTransform()));
    const auto& a = model->GetMeshList().GetStorage();
    const auto& b = again->GetMeshList().GetStorage();
    ASSERT_EQ(a.size(), b.size());
    // Both lists are walked in step; the equal sizes asserted above keep the second iterator
    // inside its list.
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        SCOPED_TRACE(testing::Message() << "mesh " << std::distance(a.begin(), x));
        EXPECT_EQ(x->mesh, y->mesh);
        EXPECT_EQ(x->flag, y->flag);
        EXPECT_TRUE(y->nodeId.IsEmpty());
        EXPECT_EQ(bool(x->effect), bool(y->effect));
        // Goes on to the next entry when only one side has an effect, since the lines below use
        // both pointers. The sail has none on either side and is skipped by the next check.
        if (bool(x->effect) != bool(y->effect))
            continue;
        if (!x->effect) continue;
        EXPECT_STREQ(x->effect->GetClassName(), y->effect->GetClassName());
        // The effects are separate objects with no comparison used here, so each is saved to a
        // message and the bytes are compared.
        DoRurodEri::Effect ex, ey;
        x->effect->Save(ex);
        y->effect->Save(ey);
        EXPECT_EQ(ex.SerializeAsString(), ey.SerializeAsString());
    }
}

TEST_F(ModelTest, ClassTests) {
    TModelImpl model("m", TModel::TMeshDataList(), TMat4());
    EXPECT_STREQ(model.GetClassName(), "TModelImpl");
    // Unlike a mesh, a TModelImpl starts out not loaded, and DoLoad reports that state until
    // someone sets it.
    EXPECT_FALSE(model.DoLoad()) << "a model is loaded only when made loaded";
    model.SetLoadState(TAsset::kLoaded);
    EXPECT_TRUE(model.DoLoad());
    const struct {
        const char* name;
        TAssetClassId id;
        bool kind;
    } cases[] = {
        {"TAsset", &TAsset::ClassId, true},
        {"TModel", &TModel::ClassId, true},
        {"TModelImpl", &TModelImpl::ClassId, true},
        {"TMesh", &TMesh::ClassId, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model.IsKindOf(c.id), c.kind) << c.name;
        EXPECT_EQ(model.IsA(c.id), c.kind) << c.name;
    }
}

// --- Skinned models, from a model file ---

DoRurodEri::SkeletalAnimation* AddStill(DoRurodEri::P3dFile& file, const std::string& name, float x)
{
    // The animation has a single key for each kind of value, so its pose is the same at any time
    // and the tests need not move the clock.
    DoRurodEri::SkeletalAnimation* a = file.add_animations();
    a->set_name(name);
    a->set_length(1);
    auto* channel = a->add_channels();
    // The channel names the bone by its node identifier "n0", not by the joint "j0" that the skin
    // uses.
    channel->set_name("n0");
    DoRurodEri::Vec4* q = channel->add_rotations()->mutable_xyzw();
    // The quaternion (0, 0, 0, 1) is no rotation. Together with the unit scale below it leaves the
    // translation along x as the only effect of the animation.
    q->set_x(0), q->set_y(0), q->set_z(0), q->set_w(1);
    DoRurodEri::Vec3* t = channel->add_translations();
    t->set_x(x), t->set_y(0), t->set_z(0);
    DoRurodEri::Vec3* s = channel->add_scales();
    s->set_x(1), s->set_y(1), s->set_z(1);
    return a;
}

// One bone (joint "j0", node "n0") in the identity; a skin "skin" over the
// three-vertex mesh "body", every vertex wholly on that bone; a plain mesh
// "hull"; two still animations moving the bone 1 and 3 along x; and the
// model "rig" naming the skin and the mesh.
DoRurodEri::P3dFile SkinnedFile()
{
    DoRurodEri::P3dFile file;
    TR50Test::AddMesh(file, "hull");
    DoRurodEri::Skin* skin = file.add_skins();
    skin->set_name("skin");
    // A scratch file that only serves to build "body" with the helper. The mesh is copied into the
    // skin, so it does not appear among the file's own meshes.
    DoRurodEri::P3dFile inner;
    skin->mutable_mesh()->CopyFrom(*TR50Test::AddMesh(inner, "body"));
    for (int v = 0; v < 3; ++v) {
        auto* weights = skin->add_vertex_skin_data();
        // Bone 0 is an index into the skin's own bone list, filled below with "j0". Weight 1 makes
        // each vertex follow that bone completely, so a shift of the bone shows up unchanged in
        // the vertices.
        weights->add_bone_indices(0);
        weights->add_weights(1);
    }
    skin->add_bones("j0");
    TR50Test::SetMat4(skin->add_bone_matrices(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    AddStill(file, "one", 1);
    AddStill(file, "three", 3);

    // The order of the names becomes the order of the entries, and so the order of drawing: the
    // skin first, then the hull.
    DoRurodEri::Model* model = TR50Test::AddModel(file, "rig", {"skin", "hull"});
    for (auto& entry : *model->mutable_meshes()) entry.mutable_effect()->mutable_effect3d();
    DoRurodEri::Skeleton* skeleton = model->mutable_skeleton();
    skeleton->set_name("rig");
    DoRurodEri::Skeleton::Bone* bone = skeleton->add_bones();
    bone->set_sid("j0");
    bone->set_node_id("n0");
    // A parent of -1 marks a root bone. With no parent to add to it, the bone's pose is just what
    // the animation gives.
    bone->set_parent(-1);
    DoRurodEri::Vec3* t = bone->mutable_translation();
    t->set_x(0), t->set_y(0), t->set_z(0);
    DoRurodEri::Vec4* q = bone->mutable_rotation()->mutable_xyzw();
    q->set_x(0), q->set_y(0), q->set_z(0), q->set_w(1);
    return file;
}

class SkinnedModelTest : public TR50Test::NullRendererFixture {
protected:
    void SetUp() override
    {
        NullRendererFixture::SetUp();
        RegisterModelEffects();
        // Cleared here and again in TearDown, so that no file known to one test is carried over to
        // the next.
        ClearFileIndex();
        manager = std::make_unique<TAssetManager>();
        // The in-memory file must exist before the container of the same name loads from it.
        file = std::make_unique<TR50Test::MemoryP3d>("rig.p3d", SkinnedFile());
        container = std::make_shared<TP3dFile>("rig.p3d");
        // The tests use the container's contents straight away, so it is loaded here directly. The
        // result is not checked at this point; the first test asserts the load state.
        container->LoadNow();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the container first, then the file it was read
        // from, then the manager.
        container.reset();
        file.reset();
        manager.reset();
        ClearFileIndex();
        NullRendererFixture::TearDown();
    }

    // Renders the model's own entries in a 3-D pass; the renderer's world
    // matrix is the same afterwards.
    void Render(TModel& model, const T3dAnimationList& animations, const TMat4& world)
    {
        device->ClearCalls();
        // A failed ASSERT leaves only this helper, not the calling test, which would then continue
        // without having rendered.
        ASSERT_TRUE(renderer->BeginDraw());
        ASSERT_TRUE(renderer->Begin3d());
        // A matrix unlike any world matrix used below, so the check after rendering really shows a
        // restoration.
        renderer->SetWorldMatrix(before);
        model.Render(model.GetMeshList(), animations, world);
        EXPECT_EQ(renderer->GetWorldMatrix(), before);
        renderer->End3d();
        renderer->EndDraw();
    }

    T3dAnimationInstancePtr Play(const char* name, float weight)
    {
        // Each call makes a new instance with its own weight on the shared animation. The clock
        // moves only by hand.
        return std::make_shared<T3dAnimationInstance>(container->GetAnimation(name), clock, weight);
    }

    const TMat4 before = WorldTranslation(-1, -2, -3);
    std::unique_ptr<TAssetManager> manager;
    std::unique_ptr<TR50Test::MemoryP3d> file;
    std::shared_ptr<TP3dFile> container;
    std::shared_ptr<TR50Test::HandClock> clock = std::make_shared<TR50Test::HandClock>();
};

TEST_F(SkinnedModelTest, LoadedWithItsSkinAnimationsAndOwnSkeleton) {
    ASSERT_EQ(container->GetLoadState(), TAsset::kLoaded);
    // The skin is one list entry under two names: its own and its mesh's.
    ASSERT_EQ(container->GetMeshes().Size(), 2u);
    TMeshPtr skin = container->GetMesh("skin");
    ASSERT_NE(skin, nullptr);
    EXPECT_STREQ(skin->GetClassName(), "TSkinMesh");
    // The container's name without its extension, "rig", is the prefix for everything that was
    // loaded from it.
    EXPECT_EQ(manager->FindAsset("rig<skin>"), skin);
    EXPECT_NE(AssetCast<TMesh>(manager->FindAsset("rig<body>")), nullptr);
    EXPECT_EQ(container->GetMesh("body"), nullptr) << "the inner mesh is not listed";
    EXPECT_EQ(container->GetAnimations().Size(), 2u);
    EXPECT_EQ(manager->FindAsset("rig<three>"), container->GetAnimation("three"));

    // The message has a skeleton, and that is what makes the loader create a TSkinnedModel instead
    // of a plain model; the cast yields null otherwise.
    auto rig = std::dynamic_pointer_cast<TSkinnedModel>(container->GetModel("rig"));
    ASSERT_NE(rig, nullptr);
    EXPECT_STREQ(rig->GetClassName(), "TSkinnedModel");
    EXPECT_TRUE(rig->IsKindOf(&TModelImpl::ClassId));
    EXPECT_TRUE(rig->IsKindOf(&TModel::ClassId));
    EXPECT_FALSE(rig->IsKindOf(&TMesh::ClassId));
    const auto& entries = rig->GetMeshList().GetStorage();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.front().mesh, skin);
    EXPECT_EQ(entries.back().mesh, container->GetMesh("hull"));
    ASSERT_NE(rig->GetSkeleton(), nullptr);
    EXPECT_EQ(rig->GetSkeleton()->GetBoneCount(), 1);
    // Before any animation has been applied the single bone sits at the identity.
    EXPECT_EQ(rig->GetBoneTransform("j0", 0), TMat4());

    // Each model poses a skeleton of its own.
    TSkinnedModel copy("copy", rig->GetSkeleton(), TModel::TMeshDataList(), TMat4());
    // The constructor takes over a copy of the skeleton it is given, not the pointer. Posing one
    // model therefore cannot disturb another, and the new model counts as loaded at once.
    EXPECT_NE(copy.GetSkeleton(), rig->GetSkeleton());
    EXPECT_EQ(copy.GetLoadState(), TAsset::kLoaded);
}

TEST_F(SkinnedModelTest, RenderPosesSkinsAndRestoresTheWorldMatrix) {
    TModelPtr rig = container->GetModel("rig");
    ASSERT_NE(rig, nullptr);
    const TMat4 world = WorldTranslation(10, 0, 0);

    // No animation: the bind pose, the skinned vertices where the mesh has
    // them (the hull is drawn last, unskinned).
    Render(*rig, {}, world);
    // One draw for the skin and one for the hull.
    EXPECT_EQ(device->CountCalls("DrawIndexedPrimitiveUP"), 2);
    auto skin = std::static_pointer_cast<TSkinMesh>(container->GetMesh("skin"));
    std::vector<float> bind;
    // The inner mesh keeps the unposed vertices, while the skin's own GetVertices shows the result
    // of the last render.
    for (int v = 0; v < 3; ++v) bind.push_back(skin->GetInnerMesh()->GetVertices()[v].x);
    std::vector<float> skinned;
    for (int v = 0; v < 3; ++v) skinned.push_back(skin->GetVertices()[v].x);
    EXPECT_EQ(skinned, bind);

    // Weights 1 and 3 of translations 1 and 3: the bone moves 2.5.
    Render(*rig, {Play("one", 1), Play("three", 3)}, world);
    for (int v = 0; v < 3; ++v) EXPECT_FLOAT_EQ(skin->GetVertices()[v].x, bind[size_t(v)] + 2.5f) << v;

    // A mesh placed on the bone's node draws under the bone's matrix and
    // then the given world; the renderer's matrix comes back after.
    std::vector<ProbeMesh::Draw_> draws;
    TModel::TMeshDataList placed;
    placed.PushBack(TModel::TModelMeshData(std::make_shared<ProbeMesh>("probe", &draws)));
    // The node identifier ties the entry to the bone with the same node. Files do not supply it,
    // so it is set by hand here.
    placed.Front().nodeId = "n0";
    ASSERT_TRUE(renderer->BeginDraw());
    ASSERT_TRUE(renderer->Begin3d());
    renderer->SetWorldMatrix(before);
    // A single animation counts in full: the bone stands at x = 3, and the world then adds 10,
    // which gives the 13 expected below.
    rig->Render(placed, {Play("three", 1)}, world);
    EXPECT_EQ(renderer->GetWorldMatrix(), before);
    renderer->End3d();
    renderer->EndDraw();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].world, WorldTranslation(13, 0, 0));
}

TEST_F(SkinnedModelTest, MessageRoundTripKeepsTheSkeleton) {
    TModelPtr rig = container->GetModel("rig");
    DoRurodEri::Model written;
    rig->ToProtoBuf(written);
    ASSERT_TRUE(written.has_skeleton());
    DoRurodEri::Model read;
    ASSERT_TRUE(read.ParseFromString(written.SerializeAsString()));
    // CreateModel chooses the class by the skeleton in the message, so the cast also checks that
    // the skeleton was recognised.
    auto again = std::dynamic_pointer_cast<TSkinnedModel>(CreateModel("rig", read));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetName(), str("rig"));
    EXPECT_EQ(again->GetTransform(), rig->GetTransform());
    ASSERT_EQ(again->GetSkeleton()->GetBoneCount(), 1);
    // Both names have to survive: animations and placed meshes find the bone by its node, the skin
    // finds it by its joint.
    EXPECT_EQ(again->GetSkeleton()->GetBones()[0].GetNodeId(), str("n0"));
    EXPECT_EQ(again->GetSkeleton()->GetBones()[0].GetJointId(), str("j0"));
    ASSERT_EQ(again->GetMeshList().Size(), 2u);
    // The written model holds only mesh names. Finding the same object again shows that they were
    // resolved through the manager under the prefix "rig".
    EXPECT_EQ(again->GetMeshList().Front().mesh, container->GetMesh("skin"));
}

}  // namespace
}  // namespace TR50
