// The script-driven asset loader over an asset folder made by the test:
// masks and exclusions, folder options, covered files, atlas groups, loads
// and their failures, a script that starts itself, and the window script's
// "_Load" and "_Unload".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/anim/animatedtextureimpl.h"
#include "core/anim/assetloader.h"
#include "core/asset/assetmanager.h"
#include "core/file/path.h"
#include "core/render/surfacetexture.h"
#include "core/render/textureatlas.h"
#include "core/window/windowscript.h"
#include "support/logcapture.h"
#include "support/nullrenderer.h"
#include "support/pngfixture.h"
#include "support/strprint.h"
#include "support/tempfolder.h"

namespace TR50 {
namespace {

// An asset that loads nothing and remembers its name.
class Named : public TAsset {
public:
    // The name is kept as the manager passes it to the maker, with options such as "?slow" still
    // attached, so tests can compare it directly.
    explicit Named(const str& n) : name(n) {}
    bool DoLoad() override { return true; }
    str name;
};

class AssetLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The names are picked to collide: old1.png and oldsub/ share the prefix "gfx/menu/old",
        // walk.xml shares its stem with walk0001.png and walker.png, and no kind is registered
        // here for .zzz.
        for (const char* file : {"gfx/menu/a.png", "gfx/menu/b.png", "gfx/menu/old1.png", "gfx/menu/oldsub/c.png",
                                 "gfx/menu/sub/d.png", "gfx/ui/b.png", "gfx/e.png", "gfx/walk.xml", "gfx/walk0001.png",
                                 "gfx/walker.png", "gfx/bad.zzz", "snd/x.ogg"})
            Put(file, "x");
        // The atlas sources are real images.
        for (const char* image : {"gfx/e.png", "gfx/ui/b.png"})
            TR50Test::WritePng(folder / image, 4, 4, std::vector<uint32_t>(16, 0xFF00FF00u), true);
        // The asset folder and file index are global, so the old folder is kept for TearDown,
        // which also empties the index.
        savedAssetFolder = GetAssetFolder();
        SetAssetFolder(str(folder.Path().c_str()));
        Index();
        renderer = std::make_unique<TR50Test::NullRenderer>();
        manager = renderer->manager.get();
        // Files load as named assets here, whatever their kind.
        for (const char* ext : {"png", "xml", "ogg"})
            TAssetManager::RegisterKind(ext, [this](const str& name) -> TAssetPtr {
                // Records names in the order in which loads are made, so made shows both what was
                // loaded and when.
                made.push_back(name);
                return std::make_shared<Named>(name);
            });
    }
    void TearDown() override {
        // The makers capture this fixture and must not outlive it. They are cleared before
        // InstallAnimatedTextures runs, since clearing afterwards would also wipe anything it
        // registers for these extensions.
        for (const char* ext : {"png", "xml", "ogg"}) TAssetManager::RegisterKind(ext, nullptr);
        InstallAnimatedTextures();
        renderer.reset();
        ClearFileIndex();
        SetAssetFolder(savedAssetFolder);
    }
    // Creates the folders on the way and replaces an existing file. The stream is a temporary, so
    // the file is closed and complete on return. The index does not notice new files: call Index
    // afterwards.
    void Put(const std::string& file, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(folder / file).parent_path());
        std::ofstream(folder / file, std::ios::binary) << text;
    }
    void Index() {
        ClearFileIndex();
        IndexFolder(str(folder.Path().c_str()), str());
    }
    // A std::set hands out its names in sorted order, so the expected lists have to be written
    // sorted as well.
    static std::vector<std::string> Names(const std::set<str>& files) {
        std::vector<std::string> v;
        for (const str& f : files) v.push_back(f.c_str());
        return v;
    }

    TR50Test::TempFolder folder{"tr50_assetloader_"};
    std::unique_ptr<TR50Test::NullRenderer> renderer;
    // Points into renderer and is valid only until TearDown resets it.
    TAssetManager* manager = nullptr;
    std::vector<str> made;
    str savedAssetFolder;
};

using Files = std::vector<std::string>;

// A prefix is plain text, not a folder: "gfx/menu/old" finds both old1.png and oldsub/c.png, and
// "gfx/walk" also finds walker.png. Upper case in the prefix does not matter. Without recursion,
// files in folders below the prefix are left out.
TEST_F(AssetLoaderTest, FileEnumerationFollowsPrefixes) {
    TAssetLoader loader;
    const struct {
        const char* prefix;
        bool recurse;
        Files want;
    } cases[] = {
        {"gfx/menu/", false, {"gfx/menu/a.png", "gfx/menu/b.png", "gfx/menu/old1.png"}},
        {"gfx/menu/old", true, {"gfx/menu/old1.png", "gfx/menu/oldsub/c.png"}},
        {"GFX/Menu/A.png", false, {"gfx/menu/a.png"}},
        {"gfx/walk", false, {"gfx/walk.xml", "gfx/walk0001.png", "gfx/walker.png"}},
        {"nothing/", true, {}},
    };
    for (const auto& c : cases) {
        Files got;
        // The previous result is the cursor for the next call; an empty name starts the walk and
        // also ends it.
        for (str f = loader.GetNextFile(c.prefix, "", c.recurse); f.IsNotEmpty(); f = loader.GetNextFile(c.prefix, f, c.recurse))
            got.push_back(f.c_str());
        EXPECT_EQ(got, c.want) << c.prefix;
    }
}

TEST_F(AssetLoaderTest, FolderOptionsExclusionsAndCoveredFiles) {
    TAssetLoader loader;
    // Added before any options exist, so it is stored bare. The second AddFiles below finds it
    // again under "gfx/" with "slow" and must not add a second entry, "gfx/e.png?slow".
    loader.AddFiles("gfx/e.png", false, false);
    loader.SetFlags("gfx/", "slow");
    // Options of all matching prefixes add up: gfx/ui/b.png matches "gfx/" and "gfx/ui/" and ends
    // up with "?alpha,slow".
    loader.SetFlags("gfx/ui/", "alpha");
    loader.SetFlags("GFX/MENU/", "never");  // index names are lower case
    loader.AddFiles("gfx/e.png", false, false);  // already there without options
    loader.AddFiles("gfx/menu/", false, true);
    loader.AddFiles("gfx/ui/", false, false);
    EXPECT_EQ(Names(loader.GetPendingFiles()),
              (Files{"gfx/e.png", "gfx/menu/a.png?slow", "gfx/menu/b.png?slow", "gfx/menu/old1.png?slow",
                     "gfx/menu/oldsub/c.png?slow", "gfx/menu/sub/d.png?slow", "gfx/ui/b.png?alpha,slow"}));
    // Exclusions find the files whatever options they were stored with.
    loader.AddFiles("gfx/menu/old", true, true);
    // The second argument turns the call into an exclusion and the third includes subfolders. This
    // entry is stored bare, while the files under gfx/menu/old carry "?slow"; both kinds are
    // removed.
    loader.AddFiles("gfx/e.png", true, false);
    EXPECT_EQ(Names(loader.GetPendingFiles()),
              (Files{"gfx/menu/a.png?slow", "gfx/menu/b.png?slow", "gfx/menu/sub/d.png?slow", "gfx/ui/b.png?alpha,slow"}));
    EXPECT_EQ(loader.ApplyFolderOptions("gfx/"), str("gfx/")) << "a prefix equal to the name does not apply";

    std::set<str> files = {"gfx/walk.xml", "gfx/walk0001.png", "gfx/walker.png", "gfx/e.png", "gfx/wal.png"};
    // walk.xml covers the files whose names begin with its own name less the extension,
    // "gfx/walk". That takes walk0001.png and walker.png, but not wal.png.
    DropCoveredFiles(files);
    EXPECT_EQ(Names(files), (Files{"gfx/e.png", "gfx/wal.png", "gfx/walk.xml"}));
}

TEST_F(AssetLoaderTest, ScriptTablesLoadAndBuildOneAtlasPerOutermostGroup) {
    TR50Test::LogCapture log;
    // The outermost AsAtlas has no name, and the groups inside it do not make atlases of their
    // own: their images join the outer one. Of the two names at the next level, the earlier,
    // "inner", is used. A leading "-" excludes, and nested plain lists are read like the list
    // around them.
    Put("lists/menu.lua", R"X(
menu = {
  "gfx/menu/*", "-gfx/menu/old",
  { "gfx/walk*", "gfx/bad.zzz" },
  AsAtlas{ "gfx/ui/", AsAtlas{ name = "inner", "gfx/e.png" }, AsAtlas{ name = "second" } },
}
notatable = 5
)X");
    Index();
    TAssetLoader loader;
    EXPECT_TRUE(loader.Run("lists/menu.lua", "menu"));
    EXPECT_EQ(loader.GetAtlasDepth(), 0);
    ASSERT_EQ(loader.GetAtlases().size(), 1u);
    EXPECT_EQ(manager->FindAsset("inner"), loader.GetAtlases().front()) << "named by the outermost group with a name";
    EXPECT_NE(TProxyTexture::FindTexture("gfx/e.png"), nullptr);
    EXPECT_NE(TProxyTexture::FindTexture("gfx/ui/b.png"), nullptr);
    EXPECT_TRUE(made.empty()) << "nothing loads before Start";
    // The files that went into the atlas are not loaded again one by one. A failed load is logged
    // and leaves the pending list like the others, so it does not hold up the files after it.
    loader.Start();
    Files loaded;
    for (const TAssetPtr& a : loader.GetLoadedAssets()) loaded.push_back(static_cast<Named&>(*a).name.c_str());
    EXPECT_EQ(loaded, (Files{"gfx/menu/a.png", "gfx/menu/b.png", "gfx/menu/sub/d.png", "gfx/walk.xml"}));
    EXPECT_TRUE(log.Contains("TAssetLoader Failed to load gfx/bad.zzz"));
    EXPECT_TRUE(loader.GetPendingFiles().empty());

    EXPECT_FALSE(loader.Run("lists/menu.lua", "notatable"));
    EXPECT_FALSE(loader.Run("lists/missing.lua", ""));
    EXPECT_TRUE(loader.Run("lists/menu.lua", ""));
}

// Options follow a "?" and must be cut off before names are compared. In the last case, taking
// ".xml" off the whole text would leave "gfx/e.png?x", which "gfx/e.png?x0" starts with, and that
// entry would be dropped by mistake.
TEST_F(AssetLoaderTest, CoveredFilesAreFoundWhateverOptionsTheNamesCarry) {
    const struct {
        const char* name;
        std::set<str> files;
        Files want;
    } cases[] = {
        {"every name with options",
         {"gfx/walk.xml?slow", "gfx/walk0001.png?slow", "gfx/walker.png?slow", "gfx/wal.png?slow"},
         {"gfx/wal.png?slow", "gfx/walk.xml?slow"}},
        {"only the description with options", {"gfx/walk.xml?slow", "gfx/walk0001.png", "gfx/walker.png"}, {"gfx/walk.xml?slow"}},
        {"only the covered files with options", {"gfx/walk.xml", "gfx/walk0001.png?a,b", "gfx/e.png?a"}, {"gfx/e.png?a", "gfx/walk.xml"}},
        {"option text that ends in .xml describes nothing", {"gfx/e.png?x.xml", "gfx/e.png?x0"}, {"gfx/e.png?x.xml", "gfx/e.png?x0"}},
    };
    for (const auto& c : cases) {
        std::set<str> files = c.files;
        DropCoveredFiles(files);
        EXPECT_EQ(Names(files), c.want) << c.name;
    }

    // Through a list, as the window script's groups load it.
    Put("lists/walk.lua", "SetFlags('gfx/', 'slow')\nwalk = { 'gfx/walk' }\n");
    Index();
    TAssetLoader loader;
    EXPECT_TRUE(loader.Run("lists/walk.lua", "walk"));
    loader.Start();
    // The prefix matches three files and each gets "?slow"; the two covered images are dropped
    // although their stored names carry options.
    EXPECT_EQ(made, (std::vector<str>{"gfx/walk.xml?slow"}));
}

// Whatever stops a script, the loader must come out with no open group and no pending atlas files,
// ready for another list. A group that already had images still becomes an atlas, so the count is
// 1 where gfx/ui/ or its b.png was added before the error and 0 elsewhere.
TEST_F(AssetLoaderTest, AScriptErrorFailsTheRunAndClosesItsAtlasGroups) {
    Put("lists/later.lua", "later = { 'gfx/e.png' }\n");
    const struct {
        const char* name;
        const char* script;
        size_t atlases;  // the open group is closed like any other
    } cases[] = {
        {"a boolean in a group", "list = { AsAtlas{ name = 'ui', 'gfx/ui/b.png', true } }", 1},
        {"an error two groups deep", "list = { AsAtlas{ AsAtlas{ 'gfx/ui/', {}, false } } }", 1},
        {"a group that holds itself", "list = {} list[1] = AsAtlas(list)", 0},
        {"a list that holds itself", "list = {} list[1] = list", 0},
        {"a group holding a list that holds the group", "inner = {} list = { AsAtlas(inner) } inner[1] = list", 0},
        {"a group left open by the script itself", "_StartAtlas('x') AddTree('gfx/ui/') error('stop')", 1},
        {"lists shared over and over", "list = { 'x' } for i = 1, 40 do list = { list, list } end", 0},
    };
    // The shared-list case has no cycle, so tracking open lists would not catch it: 40 doublings
    // make 2^40 visits, over a million million, and only a bound on the work ends it in time.
    for (const auto& c : cases) {
        Put("lists/bad.lua", c.script);
        Index();
        TR50Test::LogCapture log;
        TAssetLoader loader;
        EXPECT_FALSE(loader.Run("lists/bad.lua", "list")) << c.name;
        EXPECT_EQ(loader.GetAtlasDepth(), 0) << c.name;
        EXPECT_EQ(loader.GetAtlases().size(), c.atlases) << c.name;
        EXPECT_TRUE(loader.GetPendingAtlasFiles().empty()) << c.name;
        // A later list on the same loader loads as usual.
        made.clear();
        // Loading gfx/e.png as a file of its own, with the atlas count unchanged, shows that no
        // group was left open to swallow it.
        EXPECT_TRUE(loader.Run("lists/later.lua", "later")) << c.name;
        loader.Start();
        EXPECT_EQ(made, (std::vector<str>{"gfx/e.png"})) << c.name;
        EXPECT_EQ(loader.GetAtlases().size(), c.atlases) << c.name;
    }

    // The natives refuse a group deeper than the bound.
    TAssetLoader loader;
    for (int i = 0; i < kMaxAtlasDepth; ++i) ASSERT_TRUE(loader.StartAtlas("")) << "depth " << i;
    // The refused call leaves the depth as it was, so the open groups still match the starts that
    // succeeded.
    EXPECT_FALSE(loader.StartAtlas("deeper"));
    EXPECT_EQ(loader.GetAtlasDepth(), kMaxAtlasDepth);
}

TEST_F(AssetLoaderTest, ScriptThatStartsItself) {
    Put("lists/self.lua", R"X(
SetFlags("gfx/", "slow")
AddTree("gfx/menu/sub/")
Start()
late = { "gfx/e.png" }
)X");
    Index();
    TAssetLoader loader;
    // The script's own Start loads only what is pending at that point. The list "late" is read
    // after the script has finished, so its file waits for the next Start, and the folder options
    // set in the script still apply to it.
    EXPECT_TRUE(loader.Run("lists/self.lua", "late"));
    EXPECT_EQ(made, (std::vector<str>{"gfx/menu/sub/d.png?slow"}));
    EXPECT_EQ(Names(loader.GetPendingFiles()), (Files{"gfx/e.png?slow"}));
    loader.Start();
    EXPECT_EQ(made.size(), 2u);
}

TEST_F(AssetLoaderTest, WindowScriptGroupsLoadOnceAndRelease) {
    Put("lists/menu.lua", "menu = { \"gfx/menu/sub/\" }\n");
    Index();
    // Connects the window script's Load and Unload to the asset loader. The connection is global,
    // so the test takes it out again at the end.
    InstallAssetLoaderGroups();
    TWindowScript script;
    script.DoLuaString("Load('lists/menu.lua', 'menu'); Load('lists/menu.lua', 'menu')");
    EXPECT_EQ(script.GetAssetGroupCount(), 1u);
    // A weak pointer watches the asset without keeping it alive. It expires on Unload only if the
    // group was the last owner, which means the manager's own entry does not keep assets alive.
    std::weak_ptr<TAsset> held = manager->FindAsset("gfx/menu/sub/d.png");
    EXPECT_FALSE(held.expired()) << "kept alive by the group";
    script.DoLuaString("Unload('lists/menu.lua', 'menu')");
    EXPECT_EQ(script.GetAssetGroupCount(), 0u);
    EXPECT_TRUE(held.expired());
    SetAssetGroupMaker(nullptr);
}

}  // namespace
}  // namespace TR50
