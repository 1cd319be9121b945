// Model container files: the asset-name prefix, loading ".p3d" files
// (state rules, what each entry becomes, refused entries, damaged bytes),
// lookups by name and kind, the factory and the asset manager's sub-asset
// names, and a list getter racing the background loader.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/asset/assetmanager.h"
#include "core/base/log.h"
#include "core/asset/loader.h"
#include "core/file/path.h"
#include "core/model/containerfile.h"
#include "core/model/daefile.h"
#include "core/model/effects3d.h"
#include "core/model/p3dfile.h"
#include "platform/gpudevice.h"
#include "support/logcapture.h"
#include "support/p3dfixture.h"

namespace TR50 {
namespace {

using TR50Test::AddCamera;
using TR50Test::AddMesh;
using TR50Test::AddModel;
using TR50Test::MemoryP3d;

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearFileIndex();
        RegisterContainerFileKinds();
        RegisterModelEffects();
        manager = std::make_unique<TAssetManager>();
    }
    void TearDown() override
    {
        manager.reset();
        ClearFileIndex();
    }

    // A container over the file, loaded on this thread.
    std::shared_ptr<TP3dFile> Load(const std::string& name)
    {
        auto file = std::make_shared<TP3dFile>(name.c_str());
        file->LoadNow();
        return file;
    }

    std::unique_ptr<TAssetManager> manager;
};

std::vector<std::string> Names(const TContainerFile::TMeshList& list)
{
    std::vector<std::string> out;
    for (const TMeshPtr& mesh : list.GetStorage()) out.emplace_back(mesh->GetName().c_str());
    return out;
}

TEST(ContainerPrefix, CutsOptionsPartAndOneExtensionOfEachKind) {
    const struct {
        const char* source;
        const char* prefix;
    } cases[] = {
        {"models/ship.p3d", "models/ship"},
        {"models/ship.dae", "models/ship"},
        {"models/SHIP.P3D", "models/SHIP.P3D"},
        {"ship.Dae", "ship.Dae"},
        {"models/ship.p3d?noqueue,x=1", "models/ship"},
        {"ship.p3d<hull>", "ship"},
        {"ship.p3d?opt<not a part>", "ship"},
        {"ship.p3d.dae", "ship"},        // ".dae" first, then ".p3d"
        {"ship.dae.p3d", "ship.dae"},    // each test is made once, in order
        {"ship.p3d.p3d", "ship.p3d"},
        {"ship.p3dx", "ship.p3dx"},
        {".p3d", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        TP3dFile file(c.source);
        EXPECT_EQ(file.GetAssetNamePrefix(), str(c.prefix)) << c.source;
        EXPECT_EQ(file.GetSourceName(), str(c.source));
    }
}

TEST_F(ContainerTest, LoadStatesAndWhatEachFileBuilds) {
    DoRurodEri::P3dFile full;
    AddMesh(full, "hull");
    AddMesh(full, "sail");
    AddCamera(full, "eye");
    AddModel(full, "ship", {"hull", "sail"});

    DoRurodEri::P3dFile unnamedSecond;
    AddMesh(unnamedSecond, "first");
    AddMesh(unnamedSecond, "second")->clear_name();

    DoRurodEri::P3dFile refused;
    AddMesh(refused, "odd")->set_vertex_type(DoRurodEri::VERTEX_TYPE_RESERVED_3);
    AddMesh(refused, "empty", 0);
    AddMesh(refused, "good");
    AddModel(refused, "m", {"odd", "good", "missing"});

    DoRurodEri::P3dFile indexBeyond;
    AddMesh(indexBeyond, "bad", 4, {0, 1, 4});
    AddMesh(indexBeyond, "good");

    const std::string fullBytes = TR50Test::P3dBytes(full);
    const struct {
        const char* name;
        std::string bytes;
        bool result;
        int state;
        std::vector<std::string> meshes;
        size_t cameras, models;
        const char* line;  // after the file's name; null: no line asked for
    } cases[] = {
        {"zero bytes", "", true, 1, {}, 0, 0, nullptr},
        {"meshes, camera and model", fullBytes, true, 1, {"hull", "sail"}, 1, 1, nullptr},
        {"second mesh without its name", TR50Test::P3dBytes(unnamedSecond), false, 2, {}, 0, 0,
         " lacks a required field"},
        // What is left out is said in one line for the file, with the
        // first reason.
        {"refused meshes skipped", TR50Test::P3dBytes(refused), true, 1, {"good"}, 0, 1,
         " loaded in part: TMeshImpl : Attempt to create a mesh with unknown vertex type 3 (and 3 more)"},
        {"a mesh with an index beyond its vertices", TR50Test::P3dBytes(indexBeyond), true, 1, {"good"}, 0, 0,
         " loaded in part: TMeshImpl : Mesh bad has an index beyond its 4 vertices"},
        {"truncated", fullBytes.substr(0, fullBytes.size() - 5), false, 2, {}, 0, 0, " is damaged"},
        {"garbage", std::string("\xff\xff\xff\xff\x0f garbage"), false, 2, {}, 0, 0, " is damaged"},
        {"ends in an end-group tag", fullBytes + TR50Test::Key(1, 4), false, 2, {}, 0, 0, " is damaged"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = "models/case" + std::to_string(n++) + ".p3d";
        TR50Test::LogCapture log;
        MemoryP3d file(path, c.bytes);
        auto container = std::make_shared<TP3dFile>(path.c_str());
        EXPECT_EQ(container->DoLoad(), c.result) << c.name;
        EXPECT_EQ(container->GetLoadState(), c.state) << c.name;
        EXPECT_EQ(Names(container->GetMeshes()), c.meshes) << c.name;
        EXPECT_EQ(container->GetCameras().Size(), c.cameras) << c.name;
        EXPECT_EQ(container->GetModels().Size(), c.models) << c.name;
        EXPECT_TRUE(container->GetAnimations().IsEmpty()) << c.name;
        // A second load answers from the state and builds nothing more.
        EXPECT_EQ(container->DoLoad(), c.result) << c.name;
        EXPECT_EQ(Names(container->GetMeshes()), c.meshes) << c.name;
        if (c.line) {
            // One line, the engine's own, naming the file.
            FlushLog();
            const std::string head = c.result ? "p3d file " : "ERROR: p3d file ";
            EXPECT_TRUE(log.Contains(head + path + c.line)) << c.name << "\n" << log.Text();
            EXPECT_EQ(log.LineCount(), 1) << c.name << "\n" << log.Text();
        }
    }
    // Nothing of a failed file reached the asset manager.
    EXPECT_EQ(manager->FindAsset("models/case2<first>"), nullptr);
}

TEST_F(ContainerTest, MissingTooLargeAndUnnamedFiles) {
    TR50Test::LogCapture log;
    auto missing = std::make_shared<TP3dFile>("models/none.p3d");
    EXPECT_FALSE(missing->DoLoad());
    EXPECT_EQ(missing->GetLoadState(), TAsset::kFailed);
    EXPECT_TRUE(missing->GetMeshes().IsEmpty());
    // Once failed it is not read again, even when the file appears.
    DoRurodEri::P3dFile content;
    AddMesh(content, "late");
    MemoryP3d file("models/none.p3d", content);
    EXPECT_FALSE(missing->DoLoad());
    EXPECT_EQ(missing->GetMesh("late"), nullptr);

    // A file over the limit is refused from its length, before any byte is
    // read (the memory file claims more bytes than it has: reading them
    // would leave the buffer).
    const std::string small = TR50Test::P3dBytes(content);
    RegisterMemoryFile("models/huge.p3d", small.data(), size_t(TP3dFile::kMaxFileBytes) + 1);
    auto huge = std::make_shared<TP3dFile>("models/huge.p3d");
    EXPECT_FALSE(huge->DoLoad());
    EXPECT_EQ(huge->GetLoadState(), TAsset::kFailed);
    RegisterMemoryFile("models/huge.p3d", nullptr, 0);

    auto unnamed = std::make_shared<TP3dFile>("");
    EXPECT_FALSE(unnamed->DoLoad());
    EXPECT_EQ(unnamed->GetLoadState(), TAsset::kNotLoaded);
    // A missing or nameless file is silent; the file over the limit says so.
    FlushLog();
    EXPECT_EQ(log.LineCount(), 1) << log.Text();
    EXPECT_TRUE(log.Contains("ERROR: p3d file models/huge.p3d is larger than 67108864 bytes; not loaded"))
        << log.Text();
}

TEST_F(ContainerTest, RegistrationOfEachKind) {
    DoRurodEri::P3dFile content;
    AddMesh(content, "hull");
    AddMesh(content, "hull", 4, {0, 1, 3});
    AddCamera(content, "eye", 2.5f);
    AddModel(content, "ship", {"hull"});
    MemoryP3d file("models/ship.p3d", content);
    auto container = Load("models/ship.p3d");
    ASSERT_EQ(container->GetLoadState(), TAsset::kLoaded);

    // Duplicate names: both listed, the lookup finds the first, the table
    // holds the later registration.
    ASSERT_EQ(container->GetMeshes().Size(), 2u);
    TMeshPtr first = container->GetMeshes().Front();
    TMeshPtr second = container->GetMeshes().Back();
    EXPECT_EQ(container->GetMesh("hull"), first);
    EXPECT_EQ(manager->FindAsset("models/ship<hull>"), second);
    EXPECT_EQ(second->GetVertexCount(), 4);

    // Cameras are listed, never registered.
    TCameraPtr eye = container->GetCamera("eye");
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(eye->GetTransform().At(0, 3), 2.5f);
    EXPECT_EQ(manager->FindAsset("models/ship<eye>"), nullptr);

    // A model without a skeleton is built, listed and registered; its entry
    // is the mesh the table held when it was built.
    TModelPtr ship = container->GetModel("ship");
    ASSERT_NE(ship, nullptr);
    EXPECT_EQ(manager->FindAsset("models/ship<ship>"), ship);
    ASSERT_EQ(ship->GetMeshList().Size(), 1u);
    EXPECT_EQ(ship->GetMeshList().Front().mesh, second);
    EXPECT_STREQ(ship->GetClassName(), "TModelImpl");

    // RegisterContents puts every listed object (cameras too) under its
    // name, the later object of a name last.
    manager->RemoveAsset("models/ship<hull>");
    container->RegisterContents();
    EXPECT_EQ(manager->FindAsset("models/ship<eye>"), eye);
    EXPECT_EQ(manager->FindAsset("models/ship<hull>"), second);
    EXPECT_EQ(manager->FindAsset("models/ship<ship>"), ship);
}

TEST_F(ContainerTest, EnumerationsOutOfRangeAndBothIndexEncodings) {
    // Mesh "a": three vertices, vertex type 2 (colour), primitive 99
    // (unknown: reads as the default list), indices unpacked. Mesh "b":
    // vertex type 7 (unknown: reads as the default normal format), packed
    // indices.
    DoRurodEri::Vertex zero;
    zero.mutable_position()->set_x(0);
    zero.mutable_position()->set_y(0);
    zero.mutable_position()->set_z(0);
    const std::string vertex = zero.SerializeAsString();
    std::string vertices = TR50Test::Field(2, vertex) + TR50Test::Field(2, vertex) + TR50Test::Field(2, vertex);
    std::string a = TR50Test::Field(1, "a") + vertices + TR50Test::Key(3, 0) + TR50Test::Varint(2) +
                    TR50Test::Key(5, 0) + TR50Test::Varint(99);
    for (int index : {2, 1, 0}) a += TR50Test::Key(4, 0) + TR50Test::Varint(uint64_t(index));
    std::string b = TR50Test::Field(1, "b") + vertices + TR50Test::Key(3, 0) + TR50Test::Varint(7) +
                    TR50Test::Field(4, std::string("\x00\x01\x02", 3));
    MemoryP3d file("enums.p3d", TR50Test::Field(3, a) + TR50Test::Field(3, b));
    auto container = Load("enums.p3d");
    ASSERT_EQ(container->GetLoadState(), TAsset::kLoaded);

    auto meshA = std::dynamic_pointer_cast<TMeshImpl>(container->GetMesh("a"));
    auto meshB = std::dynamic_pointer_cast<TMeshImpl>(container->GetMesh("b"));
    ASSERT_TRUE(meshA && meshB);
    EXPECT_EQ(meshA->GetPrimitive(), kPrimTriangleList);
    EXPECT_NE(meshA->GetVertexData2(), nullptr);
    EXPECT_EQ(std::vector<uint16_t>(meshA->GetIndices(), meshA->GetIndices() + 3), (std::vector<uint16_t>{2, 1, 0}));
    EXPECT_NE(meshB->GetVertices(), nullptr);
    EXPECT_EQ(std::vector<uint16_t>(meshB->GetIndices(), meshB->GetIndices() + 3), (std::vector<uint16_t>{0, 1, 2}));
}

TEST_F(ContainerTest, NestingBeyondTheLimitFails) {
    // Effects nest through their "next" field: a model entry whose effect
    // chain is deeper than the parse allows fails the whole file.
    auto fileWithChain = [](int depth) {
        DoRurodEri::P3dFile content;
        AddMesh(content, "hull");
        DoRurodEri::Effect* effect = AddModel(content, "ship", {"hull"})->mutable_meshes(0)->mutable_effect();
        for (int i = 0; i < depth; ++i) effect = effect->mutable_next();
        return content;
    };
    MemoryP3d shallow("shallow.p3d", fileWithChain(10));
    MemoryP3d deep("deep.p3d", fileWithChain(TP3dFile::kMaxNesting));
    EXPECT_EQ(Load("shallow.p3d")->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(Load("deep.p3d")->GetLoadState(), TAsset::kFailed);
}

TEST_F(ContainerTest, LookupsAreExactAndByKindOrder) {
    DoRurodEri::P3dFile content;
    AddMesh(content, "shared");
    AddMesh(content, "hull");
    AddCamera(content, "shared");
    AddModel(content, "hull", {"hull"});
    AddModel(content, "ship", {"hull"});
    MemoryP3d file("order.p3d", content);
    // Never loaded: the first lookup loads it.
    auto container = std::make_shared<TP3dFile>("order.p3d");
    TAssetPtr shared = container->FindAsset("shared");
    EXPECT_EQ(container->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(shared, container->GetCamera("shared"));
    EXPECT_EQ(container->FindAsset("hull"), container->GetMesh("hull"));
    EXPECT_EQ(container->FindAsset("ship"), container->GetModel("ship"));
    for (const char* other : {"Shared", "HULL", "hull ", "", "ship>"})
        EXPECT_EQ(container->FindAsset(other), nullptr) << other;
    // The sub-asset form with its brackets, one of each removed.
    EXPECT_EQ(container->FindSubAsset("<ship>"), container->GetModel("ship"));
    EXPECT_EQ(container->FindSubAsset("ship"), container->GetModel("ship"));
    EXPECT_EQ(container->FindSubAsset("<<ship>>"), nullptr);
}

TEST_F(ContainerTest, ClassTests) {
    auto p3d = std::make_shared<TP3dFile>("a.p3d");
    auto dae = std::make_shared<TDaeFile>("a.dae");
    EXPECT_STREQ(p3d->GetClassName(), "TP3dFile");
    EXPECT_STREQ(dae->GetClassName(), "TDaeFile");
    const struct {
        const char* name;
        TAssetClassId id;
        bool p3d, dae;
    } cases[] = {
        {"TAsset", &TAsset::ClassId, true, true},
        {"TContainerFile", &TContainerFile::ClassId, true, true},
        {"TContainerFileImpl", &TContainerFileImpl::ClassId, true, true},
        {"TP3dFile", &TP3dFile::ClassId, true, false},
        {"TDaeFile", &TDaeFile::ClassId, false, true},
        {"TMesh", &TMesh::ClassId, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(p3d->IsKindOf(c.id), c.p3d) << c.name;
        EXPECT_EQ(p3d->IsA(c.id), c.p3d) << c.name;
        EXPECT_EQ(dae->IsKindOf(c.id), c.dae) << c.name;
    }
}

TEST_F(ContainerTest, FactoryCreatesRegistersAndShares) {
    DoRurodEri::P3dFile content;
    AddMesh(content, "hull");
    MemoryP3d file("models/ship.p3d", content);

    TContainerFilePtr first = TContainerFile::Get("models/ship.p3d", false);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetClassName(), "TP3dFile");
    EXPECT_EQ(manager->FindAsset("models/ship.p3d"), first);
    // Without a loader thread the queued load ran at once.
    EXPECT_EQ(first->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(TContainerFile::Get("models/ship.p3d", true), first);

    // The table's reference is weak: once nobody holds the container a new
    // one is made.
    TAsset* old = first.get();
    first.reset();
    TContainerFilePtr again = TContainerFile::Get("models/ship.p3d", true);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again.get(), old);
    EXPECT_NE(again->GetMesh("hull"), nullptr);

    // Kind by the text the name contains; anything else through the asset
    // manager, which must answer a container.
    // Options name the same file.
    TContainerFilePtr withOptions = TContainerFile::Get("models/ship.p3d?noqueue", true);
    ASSERT_NE(withOptions, nullptr);
    EXPECT_NE(withOptions, again);
    EXPECT_NE(withOptions->GetMesh("hull"), nullptr);
    EXPECT_STREQ(TContainerFile::Get("other.p3d.backup", false)->GetClassName(), "TP3dFile");
    TR50Test::LogCapture log;
    TContainerFilePtr dae = TContainerFile::Get("scene.dae", true);
    ASSERT_NE(dae, nullptr);
    EXPECT_STREQ(dae->GetClassName(), "TDaeFile");
    EXPECT_EQ(dae->GetLoadState(), TAsset::kNotLoaded);
    // A document that is not there stays unloaded (a later load reads it
    // once it is there), without a line.
    EXPECT_FALSE(log.Contains("scene.dae")) << log.Text();
    EXPECT_EQ(TContainerFile::Get("models/ship", true), manager->FindAsset("models/ship.p3d"))
        << "the extension is completed by the asset manager";
    EXPECT_EQ(TContainerFile::Get("models/nothing", true), nullptr);
    // A registered asset that is not a container.
    auto mesh = again->GetMesh("hull");
    manager->RegisterAsset("notacontainer", mesh, false);
    EXPECT_EQ(TContainerFile::Get("notacontainer", true), nullptr);
}

TEST_F(ContainerTest, AssetManagerSubAssetNames) {
    DoRurodEri::P3dFile content;
    AddMesh(content, "hull");
    AddCamera(content, "eye");
    MemoryP3d file("models/ship.p3d", content);

    // Nothing known yet: the manager makes the container and asks it (the
    // container itself is gone again once nobody holds it).
    TAssetPtr hull = manager->LoadAsset("models/ship.p3d<hull>", false, false);
    ASSERT_NE(hull, nullptr);
    EXPECT_EQ(AssetCast<TMesh>(hull)->GetName(), str("hull"));
    EXPECT_EQ(manager->FindAsset("models/ship<hull>"), hull);

    // A container registered but not loaded yet loads when asked for a part.
    auto container = std::make_shared<TP3dFile>("models/ship.p3d");
    manager->RegisterAsset("models/ship.p3d", container, true);
    TAssetPtr fresh = manager->LoadAsset("models/ship.p3d<hull>", false, false);
    EXPECT_EQ(container->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(fresh, container->GetMesh("hull"));
    // Loaded: every spelling finds the same objects, cameras included.
    EXPECT_EQ(manager->LoadAsset("models/ship.p3d<hull>", true, false), fresh);
    EXPECT_EQ(manager->LoadAsset("models/ship<hull>", true, false), fresh);
    EXPECT_EQ(manager->LoadAsset("models/ship<eye>", true, false), container->GetCamera("eye"));
    EXPECT_EQ(manager->LoadAsset("models/ship<rudder>", true, false), nullptr);
    EXPECT_EQ(manager->LoadAsset("models/ship.p3d", true, false), container);
    EXPECT_EQ(container->GetMeshes().Size(), 1u);
}

// A getter on the main thread while the loader thread may be loading the
// same container: whichever runs the load, it runs once.
TEST_F(ContainerTest, ListGetterRacingTheBackgroundLoad) {
    DoRurodEri::P3dFile content;
    for (const char* name : {"a", "b", "c"}) AddMesh(content, name);
    AddCamera(content, "eye");
    AddModel(content, "m", {"a", "b", "c"});
    std::vector<std::unique_ptr<MemoryP3d>> files;
    const int kContainers = 24;
    for (int i = 0; i < kContainers; ++i)
        files.push_back(std::make_unique<MemoryP3d>("race/f" + std::to_string(i) + ".p3d", content));

    manager->ResetLoader();
    std::vector<TContainerFilePtr> containers;
    for (int i = 0; i < kContainers; ++i) {
        std::string name = "race/f" + std::to_string(i) + ".p3d";
        containers.push_back(TContainerFile::Get(name.c_str(), false));
        ASSERT_NE(containers.back(), nullptr) << name;
        // Every other one is asked for at once, the rest after all are
        // queued.
        if (i % 2 == 0) {
            EXPECT_EQ(containers.back()->GetMeshes().Size(), 3u) << name;
        }
    }
    for (int i = 0; i < kContainers; ++i) {
        const TContainerFilePtr& c = containers[size_t(i)];
        EXPECT_EQ(c->GetMeshes().Size(), 3u) << i;
        EXPECT_EQ(c->GetCameras().Size(), 1u) << i;
        EXPECT_EQ(c->GetModels().Size(), 1u) << i;
        EXPECT_EQ(c->GetLoadState(), TAsset::kLoaded) << i;
        EXPECT_EQ(c->GetModel("m")->GetMeshList().Size(), 3u) << i;
    }
    // The loader thread stops (dropping what it still has queued) before
    // the files go.
    manager.reset();
    for (const TContainerFilePtr& c : containers) EXPECT_EQ(c->GetMeshes().Size(), 3u);
}

// A container whose load waits until the test lets it go, counting how
// often its body runs.
class GatedContainer : public TContainerFileImpl {
public:
    str GetSourceName() const override { return "gated.p3d"; }
    bool DoLoad() override
    {
        if (GetLoadState() != kNotLoaded) return GetLoadState() == kLoaded;
        return LoadOnce([this] {
            std::unique_lock<std::mutex> lock(mutex);
            ++runs;
            started = true;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
            m_meshes.PushBack(std::make_shared<TMeshImpl>("only", std::vector<TMeshVertex>(3),
                                                         std::vector<uint16_t>{0, 1, 2}, kPrimTriangleList));
            return true;
        });
    }

    std::mutex mutex;
    std::condition_variable changed;
    int runs = 0;
    bool started = false, released = false;
};

TEST(ContainerLoadGuard, GetterDuringARunningLoadWaitsForIt) {
    auto container = std::make_shared<GatedContainer>();
    std::thread loader([&] { RunAssetLoad(*container); });
    {
        std::unique_lock<std::mutex> lock(container->mutex);
        container->changed.wait(lock, [&] { return container->started; });
    }
    // The load is under way: a getter on another thread must not start a
    // second one, whenever it gets there.
    size_t seen = 0;
    std::thread getter([&] { seen = container->GetMeshes().Size(); });
    {
        std::lock_guard<std::mutex> lock(container->mutex);
        container->released = true;
    }
    container->changed.notify_all();
    loader.join();
    getter.join();
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(container->runs, 1);
    EXPECT_EQ(container->GetLoadState(), TAsset::kLoaded);
    // A reload through the asset manager's entry point builds nothing more.
    container->SetLoadState(TAsset::kNotLoaded);
    EXPECT_EQ(container->GetMeshes().Size(), 1u);
    EXPECT_EQ(container->runs, 1);
}

// A container whose first load throws (out of memory while the file is
// read), counting the runs of its body.
class ThrowingOnceContainer : public TContainerFileImpl {
public:
    str GetSourceName() const override { return "throwing.p3d"; }
    bool DoLoad() override
    {
        if (GetLoadState() != kNotLoaded) return GetLoadState() == kLoaded;
        return LoadOnce([this] {
            if (runs.fetch_add(1) == 0) throw std::bad_alloc();
            m_meshes.PushBack(std::make_shared<TMeshImpl>("only", std::vector<TMeshVertex>(3),
                                                         std::vector<uint16_t>{0, 1, 2}, kPrimTriangleList));
            return true;
        });
    }

    std::atomic<int> runs{0};
};

// A model file whose load throws can be loaded again: the next load, on
// another thread, runs the body once more and succeeds, and a getter racing
// it sees the loaded contents. Many rounds, for ThreadSanitizer.
TEST(ContainerLoadGuard, ALoadThatThrewLoadsAgainLater) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto container = std::make_shared<ThrowingOnceContainer>();
        bool threw = false;
        std::thread first([&] {
            try {
                RunAssetLoad(*container);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        });
        first.join();
        EXPECT_TRUE(threw);
        if (!threw)
            continue;
        container->SetLoadState(TAsset::kNotLoaded);
        size_t seen = 0;
        std::thread again([&] { RunAssetLoad(*container); });
        std::thread getter([&] { seen = container->GetMeshes().Size(); });
        again.join();
        getter.join();
        EXPECT_EQ(container->GetLoadState(), TAsset::kLoaded);
        EXPECT_EQ(seen, 1u);
        EXPECT_EQ(container->GetMeshes().Size(), 1u);
        EXPECT_EQ(container->runs.load(), 2);
    }
}

// A model file whose first load throws half way, after a camera, a mesh
// and a model of it are built (a step that runs out of memory); the next
// load builds the same and succeeds.
class ThrowingHalfWayContainer : public TContainerFileImpl {
public:
    str GetSourceName() const override { return "halfway.p3d"; }
    bool DoLoad() override
    {
        if (GetLoadState() != kNotLoaded) return GetLoadState() == kLoaded;
        const bool loaded = LoadOnce([this] {
            m_cameras.PushBack(std::make_shared<TCameraImpl>("cam"));
            m_meshes.PushBack(std::make_shared<TMeshImpl>("hull", std::vector<TMeshVertex>(3),
                                                         std::vector<uint16_t>{0, 1, 2}, kPrimTriangleList));
            m_models.PushBack(std::make_shared<TModelImpl>("ship", TModel::TMeshDataList(), TMat4()));
            if (runs++ == 0) throw std::bad_alloc();
            return true;
        });
        SetLoadState(loaded ? kLoaded : kFailed);
        return loaded;
    }
    // The lists as they are, without the load the getters would start.
    std::vector<size_t> Counts() const { return {m_cameras.Size(), m_meshes.Size(), m_models.Size()}; }

    int runs = 0;
};

// A load that throws leaves nothing of itself in the lists: the load after
// it gives exactly one camera, one mesh and one model, each found by name.
TEST(ContainerLoadGuard, ALoadThatThrewHalfWayLeavesNothingBehind) {
    auto container = std::make_shared<ThrowingHalfWayContainer>();
    EXPECT_THROW(RunAssetLoad(*container), std::bad_alloc);
    EXPECT_EQ(container->Counts(), (std::vector<size_t>{0, 0, 0}));
    container->SetLoadState(TAsset::kNotLoaded);
    RunAssetLoad(*container);
    EXPECT_EQ(container->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(container->runs, 2);
    EXPECT_EQ(container->Counts(), (std::vector<size_t>{1, 1, 1}));
    EXPECT_EQ(container->GetCameras().Size(), 1u);
    EXPECT_EQ(container->GetMeshes().Size(), 1u);
    EXPECT_EQ(container->GetModels().Size(), 1u);
    EXPECT_NE(container->GetModel("ship"), nullptr);
}

}  // namespace
}  // namespace TR50
