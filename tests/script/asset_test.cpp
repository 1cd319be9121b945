// Tests of asset names and their options, the asset base, the asset manager
// (resolution, kinds, short names, sub-assets, device loss), the asset map
// and the failure reporter.
#include <gtest/gtest.h>

#include "asset/asset_test_support.h"
#include "core/asset/asset.h"
#include "core/asset/assetmanager.h"
#include "core/asset/assetmap.h"
#include "core/asset/failure.h"
#include "core/script/script.h"

namespace TR50 {
namespace {

using assettest::LogCapture;
using assettest::Recorder;
using assettest::ScratchFolder;
using assettest::TRecordingAsset;

// ---------------------------------------------------------------------------
// Asset-name options

struct OptionCase {
    const char* name;
    const char* options;
    const char* added;
    const char* removed;
};

// Options behave as a sorted set: adding is a union, removing a difference, and both write the
// list back in order. "a.png?slow,alpha" plus "alpha,mipmap" gives "alpha,mipmap,slow", with the
// shared word once. Taking out the last option takes the question mark along, and removing a word
// that is not there, as "mipmap" from "a.png", changes nothing.
TEST(AssetOptions, AddAndRemoveSortCollapseAndDropTheMark)
{
    // In the "x,,y" row the nothing between two commas counts as an option of its own. It sorts
    // before every word, so the rewritten list starts with a comma: "?,x,y,z". A lone "?" has no
    // pieces at all and loses its mark.
    const OptionCase cases[] = {
        {"a.png?slow,alpha", "alpha,mipmap", "a.png?alpha,mipmap,slow", "a.png?slow"},
        {"a.png?slow,proxyload,alpha", "slow,proxyload", "a.png?alpha,proxyload,slow", "a.png?alpha"},
        {"a.png?slow,alpha", "alpha,slow", "a.png?alpha,slow", "a.png"},
        {"a.png", "mipmap", "a.png?mipmap", "a.png"},
        {"a.png", "", "a.png", "a.png"},
        {"a.png?", "", "a.png", "a.png"},
        {"a.png?x,,y", "z", "a.png?,x,y,z", "a.png?,x,y"},
        {"gfx/m.p3d<mesh>?b,a", "c", "gfx/m.p3d<mesh>?a,b,c", "gfx/m.p3d<mesh>?a,b"},
        {"s.ogg?group=2", "inmemory", "s.ogg?group=2,inmemory", "s.ogg?group=2"},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both calls start from the same untouched name, so the removed column is not the added
        // result undone.
        EXPECT_STREQ(AddAssetOptions(c.name, c.options).c_str(), c.added);
        EXPECT_STREQ(RemoveAssetOptions(c.name, c.options).c_str(), c.removed);
    }
}

// A second question mark separates options just as a comma does, so "?b?a" parses to the same set
// as "?b,a". An empty piece counts only when something follows it: "x,,y" holds one, while the
// trailing comma of "x," adds none.
TEST(AssetOptions, ParseKeepsEmptyPiecesAndJoinRestoresTheList)
{
    struct Case {
        const char* name;
        std::vector<std::string> parsed;
        const char* joined;
    } cases[] = {
        {"a.png?x,,y", {"", "x", "y"}, "?,x,y"},
        {"a.png?b?a", {"a", "b"}, "?a,b"},
        {"a.png?x,", {"x"}, "?x"},
        {"a.png", {}, ""},
        {"m.p3d?opt<mesh>", {"opt<mesh>"}, "?opt<mesh>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAssetOptions options;
        ParseAssetOptions(c.name, options);
        std::vector<std::string> got;
        // The set is walked in its own order and copied to plain strings, so the comparison also
        // proves the sorting: "b?a" has to come out as a, b.
        for (const str& o : options)
            got.push_back(o.c_str());
        EXPECT_EQ(got, c.parsed);
        EXPECT_STREQ(JoinAssetOptions(options).c_str(), c.joined);
    }
}

// Everything from the first mark on counts as options, even a sub-asset part written behind it. In
// "m.p3d?opt<mesh>" the "<mesh>" therefore belongs to the option text and is no longer part of the
// file name.
TEST(AssetOptions, StripCutsAtTheFirstQuestionMark)
{
    EXPECT_STREQ(StripAssetOptions("a.png?x?y").c_str(), "a.png");
    EXPECT_STREQ(StripAssetOptions("gfx/a.png").c_str(), "gfx/a.png");
    EXPECT_STREQ(StripAssetOptions("m.p3d?opt<mesh>").c_str(), "m.p3d");
    EXPECT_STREQ(StripAssetOptions("?a").c_str(), "");
    EXPECT_STREQ(GetAssetOptionText("m.p3d?opt<mesh>").c_str(), "opt<mesh>");
}

TEST(AssetOptions, ReadersFindWordsValuesAndGroups)
{
    EXPECT_TRUE(HasAssetOption("a.jpg?noalpha", "noalpha"));
    // Plain substring search: "alpha" is found inside "noalpha", which is
    // why readers test "noalpha" first.
    EXPECT_TRUE(HasAssetOption("a.jpg?noalpha", "alpha"));
    // The search begins behind the question mark, so a word in the file name itself does not count
    // as an option.
    EXPECT_FALSE(HasAssetOption("alpha.jpg", "alpha"));

    str value;
    // A value runs from behind the key to the next separator. Here that is the comma, so "m.png"
    // is cut off before "mipmap"; in the next case a second question mark ends it.
    ASSERT_TRUE(GetAssetOptionValue("a.jpg?mask=m.png,mipmap", "mask=", value));
    EXPECT_STREQ(value.c_str(), "m.png");
    ASSERT_TRUE(GetAssetOptionValue("a.xml?image=i.png?x", "image=", value));
    EXPECT_STREQ(value.c_str(), "i.png");
    EXPECT_FALSE(GetAssetOptionValue("a.jpg?mipmap", "mask=", value));

    // The default -7 cannot be mistaken for a parsed number. It comes back only when the key is
    // absent; a key without digits reads as 0, and digits are read up to the first other
    // character, so "12x" gives 12.
    struct Case {
        const char* name;
        int group;
    } groups[] = {
        {"s.ogg?group=2,inmemory", 2},
        {"s.ogg?inmemory,group=2", 2},
        {"s.ogg?group=12x", 12},
        {"s.ogg?group=", 0},
        {"s.ogg?inmemory", -7},
        {"s.ogg", -7},
    };
    for (const Case& c : groups)
        EXPECT_EQ(GetAssetOptionInt(c.name, "group=", -7), c.group) << c.name;
}

// ---------------------------------------------------------------------------
// The asset base

class TOtherAsset : public TAsset {
public:
    // The address of this function is the class's identity and its body does nothing. Each asset
    // class needs one of its own: without it, &ClassId in the next line would name the inherited
    // function, and a cast to this class would accept assets of the base.
    static void ClassId() {}
    // The own id is tried first and then the base is asked, so an asset answers to its class and
    // to every class above it, but not to siblings.
    bool IsKindOf(TAssetClassId id) const override { return id == &ClassId || TAsset::IsKindOf(id); }
};

TEST(Asset, BaseLoadFailsAndClassTestsHoldForBasesOnly)
{
    // Held by a shared pointer even though nothing else shares it, because LoadNow refuses an
    // asset that has no shared owner.
    auto base = std::make_shared<TAsset>();
    EXPECT_STREQ(base->GetClassName(), "TAsset");
    EXPECT_EQ(base->GetLoadState(), TAsset::kNotLoaded);
    base->LoadNow();  // no manager: runs on the calling thread
    EXPECT_EQ(base->GetLoadState(), TAsset::kFailed);

    TAssetPtr recording = std::make_shared<TRecordingAsset>("r", nullptr);
    EXPECT_TRUE(recording->IsKindOf(&TAsset::ClassId));
    EXPECT_TRUE(recording->IsA(&TRecordingAsset::ClassId));
    EXPECT_NE(AssetCast<TRecordingAsset>(recording), nullptr);
    // TRecordingAsset and TOtherAsset only have TAsset in common, so the cast gives null. A null
    // pointer going in also comes out as null, and so does a plain TAsset cast down to a derived
    // class.
    EXPECT_EQ(AssetCast<TOtherAsset>(recording), nullptr);
    EXPECT_EQ(AssetCast<TRecordingAsset>(TAssetPtr()), nullptr);
    EXPECT_EQ(AssetCast<TRecordingAsset>(base), nullptr);
}

// RunAssetLoad acts only on an asset that is still unloaded and leaves it loaded or failed. The
// failing asset goes through it twice but its load runs once, which keeps a broken file from being
// tried again on each pass. LoadNow is the way to retry: the count then goes from 1 to 2.
TEST(Asset, LoadStateRulesOfOneLoad)
{
    auto ok = std::make_shared<TRecordingAsset>("ok", nullptr);
    RunAssetLoad(*ok);
    EXPECT_EQ(ok->GetLoadState(), TAsset::kLoaded);

    // A loaded or failed asset is not loaded again by the loader's step...
    Recorder recorder;
    auto failing = std::make_shared<TRecordingAsset>("f", &recorder);
    // Decides what the recording asset's load reports, and can be changed between two loads of the
    // same object.
    failing->m_result = false;
    RunAssetLoad(*failing);
    RunAssetLoad(*failing);
    EXPECT_EQ(failing->GetLoadState(), TAsset::kFailed);
    EXPECT_EQ(recorder.Count("f"), 1);
    // ...but Load starts over from state 0.
    failing->m_result = true;
    failing->LoadNow();
    EXPECT_EQ(failing->GetLoadState(), TAsset::kLoaded);
    EXPECT_EQ(recorder.Count("f"), 2);
}

TEST(Asset, LoadOfAnUnsharedAssetIsLoggedAndDoesNothing)
{
    LogCapture log;
    Recorder recorder;
    // Lives on the stack, so no shared pointer owns it. LoadNow has to notice this before it
    // starts: the recorder counts no load and the state stays as it was.
    TRecordingAsset loose("loose", &recorder);
    loose.LoadNow();
    EXPECT_EQ(recorder.Count("loose"), 0);
    EXPECT_EQ(loose.GetLoadState(), TAsset::kNotLoaded);
    EXPECT_TRUE(log.Contains("is not held by a shared reference"));
}

// ---------------------------------------------------------------------------
// The asset manager. Its tests run without a loader, so loads happen on the
// calling thread.

class AssetManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager registers itself as the one global instance, so an instance left over from
        // an earlier test would mix with this one. A fatal failure here keeps the test body from
        // running.
        ASSERT_EQ(TAssetManager::Instance(), nullptr);
        m_manager = std::make_unique<TAssetManager>();
        for (const char* ext : {"xml", "png", "ogg", "ctr"}) {
            // The factories are registered on the class rather than on this manager, and they
            // capture the fixture. TearDown has to take them out again, or a later load could call
            // into a destroyed fixture.
            TAssetManager::RegisterKind(ext, [this, ext](const str& name) -> TAssetPtr {
                // Each call is noted as kind and name, such as "png:" followed by the path. The
                // tests count these entries to tell a newly made asset from one the manager
                // already knew.
                m_factoryCalls.push_back(std::string(ext) + ":" + name.c_str());
                return MakeAsset(ext, name);
            });
        }
    }
    void TearDown() override
    {
        // A null factory unregisters the kind. This happens while the fixture the factories point
        // to is still whole; then the manager goes and must have cleared the global instance.
        for (const char* ext : {"xml", "png", "ogg", "ctr"})
            TAssetManager::RegisterKind(ext, nullptr);
        m_manager.reset();
        EXPECT_EQ(TAssetManager::Instance(), nullptr);
    }

    // The manager holds assets only weakly. A caller asking for "<mesh>" gets the mesh and no
    // reference to its container, so without m_keep the container would die on return and the next
    // request would have to make it again.
    TAssetPtr MakeAsset(const std::string& ext, const str& name)
    {
        if (ext == "ctr") {
            auto container = std::make_shared<TContainer>(name.c_str(), &m_recorder);
            container->m_mesh = std::make_shared<TRecordingAsset>("mesh", &m_recorder);
            m_keep.push_back(container);  // as the game's owner of the file would
            return container;
        }
        // The kind is put in front of the name so that NameOf shows which factory made the asset.
        return std::make_shared<TRecordingAsset>(ext + ":" + name.c_str(), &m_recorder);
    }

    static std::string NameOf(const TAssetPtr& asset)
    {
        // A null asset, or one that is no recording asset, gives a readable placeholder, so a
        // comparison fails with a message instead of a crash.
        auto recording = AssetCast<TRecordingAsset>(asset);
        return recording ? recording->m_name : std::string("<none>");
    }

    // A container kind holding one asset under "<mesh>".
    class TContainer : public TRecordingAsset {
    public:
        using TRecordingAsset::TRecordingAsset;
        TAssetPtr FindSubAsset(const str& part) override
        {
            // The part arrives with its angle brackets but without the options behind it: a
            // request for "<mesh>?opt" gets here as "<mesh>". Any other part has no asset.
            return std::string(part.c_str()) == "<mesh>" ? m_mesh : nullptr;
        }
        TAssetPtr m_mesh;
    };

    std::unique_ptr<TAssetManager> m_manager;
    std::vector<std::string> m_factoryCalls;
    // Strong references to the containers, which hold them until the fixture goes.
    std::vector<TAssetPtr> m_keep;
    Recorder m_recorder;
    ScratchFolder m_files;
};

// "gfx/a" exists both as xml and as png, and the xml file wins. A written extension overrides that
// order, and options behind a bare name do not disturb the search.
TEST_F(AssetManagerTest, MissingExtensionIsTriedInTableOrder)
{
    m_files.Touch("gfx/a.xml");
    m_files.Touch("gfx/a.png");
    m_files.Touch("gfx/b.png");
    m_files.Touch("gfx/c.ogg");

    struct Case {
        const char* request;
        const char* made;
    } cases[] = {
        {"gfx/a", "xml:"},
        {"gfx/a.png", "png:"},
        {"gfx/b", "png:"},
        {"gfx/c?group=2", "ogg:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // The first flag asks for the load to be done now, the second silences the missing-file
        // message. With both false the asset is only made and registered.
        TAssetPtr asset = m_manager->LoadAsset(str(m_files.Name(c.request).c_str()), false, false);
        EXPECT_NE(asset, nullptr);
        // Skips only this case, where a fatal assertion would end the whole table.
        if (!asset)
            continue;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(NameOf(asset).rfind(c.made, 0), 0u) << NameOf(asset);
    }
    // The factory gets the resolved file with the options appended.
    EXPECT_EQ(m_factoryCalls.back(), "ogg:" + m_files.Name("gfx/c.ogg") + "?group=2");
}

TEST_F(AssetManagerTest, MissingFileLogsTheFullNameUnlessQuiet)
{
    LogCapture log;
    std::string request = m_files.Name("gfx/none.png?alpha");
    EXPECT_EQ(m_manager->LoadAsset(str(request.c_str()), false, false), nullptr);
    EXPECT_TRUE(log.Contains("TAssetManager::LoadAsset: Failed to find assetName " + request +
                             " with any standard extension (jpg/jp2/png/anm/xml/ogg/mod/p3d/dae)"));
    // The count is taken after the loud request, so the quiet one has to leave it exactly where it
    // is.
    int lines = log.LineCount();
    EXPECT_EQ(m_manager->LoadAsset(str(request.c_str()), false, true), nullptr);
    EXPECT_EQ(log.LineCount(), lines);
    EXPECT_TRUE(m_factoryCalls.empty());
}

TEST_F(AssetManagerTest, MissingFileLineMasksControlCharacters)
{
    // A name from a file must not be able to forge a second log line.
    LogCapture log;
    // Each control character becomes one question mark, so the length of the name is kept: the
    // line break and the byte 0x01 give "no?ne?.png".
    std::string request = m_files.Name("gfx/no\nne\x01.png");
    EXPECT_EQ(m_manager->LoadAsset(str(request.c_str()), false, false), nullptr);
    std::string masked = m_files.Name("gfx/no?ne?.png");
    EXPECT_TRUE(log.Contains("Failed to find assetName " + masked + " with any standard extension"));
    EXPECT_FALSE(log.Contains("\nne"));
}

// Both files exist, which sets this apart from a missing file. What lacks is a factory: kinds are
// matched in lower case, so "PNG" is not "png", and nothing is registered for "mesh". The answer
// is null without a log line.
TEST_F(AssetManagerTest, UnknownOrUpperCaseExtensionMakesNothingSilently)
{
    LogCapture log;
    m_files.Touch("gfx/U.PNG");
    m_files.Touch("gfx/w.mesh");
    EXPECT_EQ(m_manager->LoadAsset(str(m_files.Name("gfx/U.PNG").c_str()), false, false), nullptr);
    EXPECT_EQ(m_manager->LoadAsset(str(m_files.Name("gfx/w").c_str()), false, false), nullptr);
    EXPECT_TRUE(m_factoryCalls.empty());
    EXPECT_EQ(log.LineCount(), 0);
}

// A load with options registers three names: the full one, the one without options and the one
// without extension. A later request by a short name accepts whichever variant is loaded instead
// of making a plain one, hence the single factory call.
TEST_F(AssetManagerTest, ShortNamesLeadToTheLoadedVariant)
{
    m_files.Touch("gfx/a.png");
    str full(m_files.Name("gfx/a.png?alpha").c_str());
    TAssetPtr asset = m_manager->LoadAsset(full, false, false);
    ASSERT_NE(asset, nullptr);
    for (const std::string& n : {m_files.Name("gfx/a.png"), m_files.Name("gfx/a")}) {
        EXPECT_EQ(m_manager->FindAsset(str(n.c_str())), asset) << n;
        EXPECT_EQ(m_manager->LoadAsset(str(n.c_str()), false, false), asset) << n;
    }
    EXPECT_EQ(m_factoryCalls.size(), 1u);

    // Another variant takes the short names over.
    TAssetPtr mip = m_manager->LoadAsset(str(m_files.Name("gfx/a.png?mipmap").c_str()), false, false);
    ASSERT_NE(mip, nullptr);
    EXPECT_NE(mip, asset);
    // The short names now point to the newest variant. The older one is still alive and can be
    // reached by its full name alone.
    EXPECT_EQ(m_manager->FindAsset(str(m_files.Name("gfx/a").c_str())), mip);
    EXPECT_EQ(m_manager->FindAsset(full), asset);
}

// Shortening first cuts the options and then the extension. In "e/f.png[3]" the name does not end
// in its extension, so only the options go and "e/f" stays unknown; otherwise frame 3 would answer
// for the whole picture. A name with neither gives one entry.
TEST_F(AssetManagerTest, RegisterWithShortNames)
{
    auto asset = std::make_shared<TRecordingAsset>("x", nullptr);
    struct Case {
        const char* name;
        std::vector<const char*> entries;
        std::vector<const char*> absent;
    } cases[] = {
        {"d/f.png?o", {"d/f.png?o", "d/f.png", "d/f"}, {}},
        {"e/f.png[3]?o", {"e/f.png[3]?o", "e/f.png[3]"}, {"e/f", "e/f.png"}},
        {"d/plain", {"d/plain"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_manager->RegisterAsset(c.name, asset, true);
        for (const char* e : c.entries)
            EXPECT_EQ(m_manager->FindAsset(e), asset) << e;
        for (const char* e : c.absent)
            EXPECT_EQ(m_manager->FindAsset(e), nullptr) << e;
    }
    m_manager->RegisterAsset("only/full.png?o", asset, false);
    EXPECT_EQ(m_manager->FindAsset("only/full.png"), nullptr);
    m_manager->RemoveAsset("only/full.png?o");
    // Removing a name that was never registered has to be harmless.
    m_manager->RemoveAsset("never/registered");
    EXPECT_EQ(m_manager->FindAsset("only/full.png?o"), nullptr);
}

TEST_F(AssetManagerTest, ExpiredEntriesStayUntilTheReleaseSweep)
{
    auto keep = std::make_shared<TRecordingAsset>("keep", nullptr);
    m_manager->RegisterAsset("k.png?a", keep, true);  // three names
    {
        // The only strong reference ends with this block. The lookups below then give null, yet
        // both entries are still counted: 3 names for "k" and 2 for "g" make 5, and the release
        // sweep brings that down to 3.
        auto gone = std::make_shared<TRecordingAsset>("gone", nullptr);
        m_manager->RegisterAsset("g.png", gone, true);  // two names
    }
    EXPECT_EQ(m_manager->FindAsset("g.png"), nullptr);
    EXPECT_EQ(m_manager->FindAsset("g"), nullptr);
    EXPECT_EQ(m_manager->GetEntryCount(), 5u);

    m_manager->ReleaseResources();
    EXPECT_EQ(m_manager->GetEntryCount(), 3u);
    EXPECT_EQ(keep->m_releases.load(), 3);  // once per name
    m_manager->RestoreResources();
    EXPECT_EQ(keep->m_restores.load(), 3);
    // Restoring notifies the asset but does not load it.
    EXPECT_EQ(keep->GetLoadState(), TAsset::kNotLoaded);
}

// The name is taken apart into the file, the part in brackets and the options. The file is loaded
// as a container, which is then asked for the part. The second request finds the container already
// registered, so the factory runs once and the same mesh comes back.
TEST_F(AssetManagerTest, SubAssetNamesAnswerTheContainedAssetEveryTime)
{
    m_files.Touch("m/scene.ctr");
    str request(m_files.Name("m/scene.ctr<mesh>?opt").c_str());
    TAssetPtr first = m_manager->LoadAsset(request, false, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(NameOf(first), "mesh");
    TAssetPtr second = m_manager->LoadAsset(request, false, false);
    EXPECT_EQ(second, first);
    EXPECT_EQ(m_factoryCalls.size(), 1u);
    // The container itself lives under its own names.
    TAssetPtr container = m_manager->FindAsset(str(m_files.Name("m/scene.ctr").c_str()));
    ASSERT_NE(container, nullptr);
    EXPECT_NE(container, first);
    // The container is found by its name without extension, but it has no such part, so the
    // request as a whole gives null.
    EXPECT_EQ(m_manager->LoadAsset(str(m_files.Name("m/scene<other>").c_str()), false, false), nullptr);
}

TEST_F(AssetManagerTest, LoadNowLoadsNewAndKnownUnloadedAssets)
{
    m_files.Touch("a.png");
    m_files.Touch("b.png");
    TAssetPtr a = m_manager->LoadAsset(str(m_files.Name("a.png").c_str()), true, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetLoadState(), TAsset::kLoaded);

    TAssetPtr b = m_manager->LoadAsset(str(m_files.Name("b.png").c_str()), false, false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetLoadState(), TAsset::kNotLoaded);  // no loader: a queued load waits
    // A known asset is not simply handed back when the load is wanted now: the short name finds b,
    // sees that it is unloaded and loads it on this thread.
    EXPECT_EQ(m_manager->LoadAsset(str(m_files.Name("b").c_str()), true, false), b);
    EXPECT_EQ(b->GetLoadState(), TAsset::kLoaded);
}

// No factory for lua is registered in SetUp; the manager handles these files itself. The code is
// compiled as the asset is made, so it is already loaded although the request did not ask for
// that, and a syntax error means there is no asset at all.
TEST_F(AssetManagerTest, ScriptFilesBecomeCompiledScriptCode)
{
    LogCapture log;
    m_files.Write("s/boot.lua", "return 1 + 1\n");
    m_files.Write("s/broken.lua", "return = = 1\n");

    // Found through the standard extensions; options are not part of the file.
    TAssetPtr code = m_manager->LoadAsset(str(m_files.Name("s/boot?x").c_str()), false, false);
    auto script = AssetCast<TScriptCode>(code);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->GetLoadState(), TAsset::kLoaded);
    EXPECT_GT(script->GetSize(), 0);
    // The first request had neither extension nor the same options, but the file's own name was
    // registered too, so this finds the same code.
    EXPECT_EQ(m_manager->LoadAsset(str(m_files.Name("s/boot.lua").c_str()), true, false), code);

    // A script that does not compile makes nothing, and the manager adds no
    // message of its own.
    EXPECT_EQ(m_manager->LoadAsset(str(m_files.Name("s/broken.lua").c_str()), false, false), nullptr);
    EXPECT_FALSE(log.Contains("TAssetManager::LoadAsset"));
    EXPECT_TRUE(m_factoryCalls.empty());
}

// ---------------------------------------------------------------------------
// Asset map

class AssetMapTest : public AssetManagerTest {};

// This class and TTestSound are siblings with an id each, so a lookup for one kind can be seen to
// reject the other.
class TTestTexture : public TRecordingAsset {
public:
    using TRecordingAsset::TRecordingAsset;
    static void ClassId() {}
    bool IsKindOf(TAssetClassId id) const override { return id == &ClassId || TRecordingAsset::IsKindOf(id); }
};

class TTestSound : public TRecordingAsset {
public:
    using TRecordingAsset::TRecordingAsset;
    static void ClassId() {}
    bool IsKindOf(TAssetClassId id) const override { return id == &ClassId || TRecordingAsset::IsKindOf(id); }
};

TEST_F(AssetMapTest, NamesAreNormalisedAndTypedLookupsCast)
{
    LogCapture log;
    TAssetMap map;
    auto texture = std::make_shared<TTestTexture>("t", nullptr);
    auto sound = std::make_shared<TTestSound>("s", nullptr);
    // Backslashes turn into slashes both when adding and when looking up, so any mix of the two
    // finds the same entry.
    map.AddAsset("gfx\\ui\\a.png", texture);
    map.AddAsset("sfx/click.ogg", sound);
    EXPECT_TRUE(map.HasAsset("gfx/ui/a.png"));
    EXPECT_TRUE(map.HasAsset("gfx\\ui/a.png"));
    EXPECT_EQ(map.GetTexture<TTestTexture>("gfx/ui/a.png"), texture);
    EXPECT_EQ(map.GetSound<TTestSound>("sfx\\click.ogg"), sound);

    // Another kind under the name: null, no message.
    EXPECT_EQ(map.GetTexture<TTestTexture>("sfx/click.ogg"), nullptr);
    EXPECT_EQ(log.LineCount(), 0);

    struct Case {
        // The lookups differ in method, so each is wrapped in a call that only says whether it
        // gave null. The expected lines hold the normalised name: "gfx\none.png" is reported as
        // "gfx/none.png".
        std::function<bool()> lookup;
        const char* line;
    } missing[] = {
        {[&] { return map.GetTexture<TTestTexture>("gfx\\none.png") == nullptr; },
         "Texture asset not found: gfx/none.png (auto load set to false)"},
        {[&] { return map.GetAnimatedTexture<TTestTexture>("gfx/none.xml") == nullptr; },
         "Animated texture asset not found: gfx/none.xml (auto load set to false)"},
        {[&] { return map.GetSound<TTestSound>("sfx/none.ogg") == nullptr; }, "Sound asset not found: sfx/none.ogg"},
    };
    for (const Case& c : missing) {
        EXPECT_TRUE(c.lookup());
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
    }
}

TEST_F(AssetMapTest, AddingLoadsThroughTheManagerAndReportsFailures)
{
    m_files.Touch("gfx/a.png");
    TAssetMap map;
    str name(m_files.Name("gfx/a.png").c_str());
    map.AddAsset(name);
    TAssetPtr first = map.GetAsset(name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(m_manager->FindAsset(name), first);
    // The map's reference keeps the asset alive, so the manager still knows it and the factory is
    // not called again.
    map.AddAsset(name);  // loads again: the manager answers the same asset
    EXPECT_EQ(map.GetAsset(name), first);
    EXPECT_EQ(m_factoryCalls.size(), 1u);

    LogCapture log;
    std::string missing = m_files.Name("gfx/none.png");
    map.AddAsset(str(missing.c_str()));
    EXPECT_TRUE(log.Contains("Failed to find assetName " + missing));
    // A failed add leaves two messages, one from the manager and one from the map, and no entry
    // under the name.
    EXPECT_TRUE(log.Contains("TAssetMap::AddAsset: Error loading " + missing));
    EXPECT_FALSE(map.HasAsset(str(missing.c_str())));

    LogCapture quietLog;
    // The quiet flag silences only the map's own line; the manager still reports the missing file.
    map.AddAsset(str(missing.c_str()), nullptr, true);
    EXPECT_TRUE(quietLog.Contains("Failed to find assetName " + missing));
    EXPECT_FALSE(quietLog.Contains("TAssetMap::AddAsset"));

    m_files.Touch("gfx/b.png");
    std::string b = m_files.Name("gfx/b.png");
    // The list has no count and ends at the null pointer, which must not be left out.
    const char* list[] = {b.c_str(), nullptr};
    map.AddAssets(list);
    EXPECT_TRUE(map.HasAsset(str(b.c_str())));
}

// The manager's entry does not own the asset, so the map's reference is the last one. Once the map
// goes, the lookup finds an expired entry and gives null.
TEST_F(AssetMapTest, TheMapKeepsAssetsAliveUntilItGoes)
{
    m_files.Touch("gfx/a.png");
    str name(m_files.Name("gfx/a.png").c_str());
    auto map = std::make_unique<TAssetMap>();
    map->AddAsset(name);
    EXPECT_NE(m_manager->FindAsset(name), nullptr);
    map.reset();
    EXPECT_EQ(m_manager->FindAsset(name), nullptr);
}

// ---------------------------------------------------------------------------
// Failure reporter

TEST(Failure, ReportWritesFileLineAndMessage)
{
    LogCapture log;
    EXPECT_NE(TFailure::Get(), nullptr);  // usable before Create
    TFailure::Create();
    TFailure* failure = TFailure::Get();
    TFailure::Create();  // a second Create keeps the first
    // A second Create must not replace the reporter, since callers may still hold the pointer they
    // got.
    EXPECT_EQ(TFailure::Get(), failure);
    failure->Report("stack underflow", 42, "particles.cpp");
    // The percent sign shows that the text is written as it is and not read as a format string.
    failure->Log("plain text 100%");
    TFailure::Destroy();
    EXPECT_NE(TFailure::Get(), nullptr);
    EXPECT_TRUE(log.Contains(": particles.cpp(42): stack underflow\n"));
    EXPECT_TRUE(log.Contains(": plain text 100%\n"));
}

}  // namespace
}  // namespace TR50
