// The inventory's icon strip and its icons: the strip made from a window
// description (icon names, places and sizes, bounded counts, the command
// generator, working and failing), the refresh (squeezed places, empty
// slots, the out text, icons beyond the items hidden, items without an
// image), the icon centre that scripts ask for, the rollover sound on the
// manual mixer, clicks, input refused in DIALOG mode, and what an icon
// hands its image texture to draw.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/render/renderer.h"
#include "core/script/luawrappers.h"
#include "core/window/windowstyle.h"
#include "framework/game_fixture.h"
#include "framework/stubtexture.h"
#include "game/framework/gamewindow.h"
#include "game/framework/storyplayer.h"
#include "game/world/iconstrip.h"
#include "game/world/inventory.h"
#include "platform/gpudevice.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// The asset's name without its extension; the tests that listen for the sound register it with
// ".ogg" appended.
constexpr const char* kRollover = "audio/sfx/inv_rollover";

// The search resumes one character past each hit, so overlapping matches count as well: "aa" in
// "aaa" gives 2. The log only has to be compared before and after a step, so callers take the
// difference of two counts.
int Occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Keeps every draw spec it is asked to draw with, and the viewport it was
// drawn in.
class RecordingTexture : public StubTexture {
public:
    RecordingTexture(int w, int h, std::string name) : StubTexture(w, h, std::move(name)) {}
    void Draw(const TDrawSpec& spec) override
    {
        // The spec is copied, so a test can look at it after the icon has gone on to its next
        // pass.
        draws.push_back(spec);
        // The viewport has to be read during the draw itself: the icon puts the previous one back
        // before it returns, and a later look would miss the change.
        viewports.push_back(TRenderer::Instance()->GetViewport());
    }
    // The two lists run in parallel, one entry in both per draw, so a test clears them together.
    std::vector<TDrawSpec> draws;
    std::vector<TRect> viewports;
};

// The renderer over a null device the size of the game's screen (the
// fixture already has the asset manager).
struct ScreenRenderer {
    // The device is made and set as the current one before the renderer is first asked for, and
    // the screen size is set before the viewport is pushed. The window tests then compare against
    // a whole screen of 1024 x 768.
    ScreenRenderer() : device(CreateNullGpuDevice(1024, 768))
    {
        SetCurrentGpuDevice(device.get());
        TRenderer* renderer = TRenderer::Instance();
        renderer->SetOption("width", "1024");
        renderer->SetOption("height", "768");
        renderer->Impl().SetScreenSize(1024, 768);
        renderer->PushViewport(renderer->GetViewport());
        device->SetRecording(true);
    }
    // Filled rectangles drawn since the calls were cleared.
    int Fills() const
    {
        // Counts the recorded DrawPrimitiveUP calls whose first argument is a triangle fan. The
        // check for empty arguments has to come before args[0] is read.
        int n = 0;
        for (const TGpuCall& call : device->Calls())
            if (call.name == "DrawPrimitiveUP" && !call.args.empty() && call.args[0] == kPrimTriangleFan) ++n;
        return n;
    }
    // The renderer goes first, while its device still exists. The global device pointer is cleared
    // next, and the device itself is freed after this body, when the member is destroyed.
    ~ScreenRenderer()
    {
        TRenderer::Destroy();
        SetCurrentGpuDevice(nullptr);
    }
    // Owns the device; the current-device pointer set in the constructor is a plain one and does
    // not keep it alive.
    std::unique_ptr<TGpuDevice> device;
};

// Replaces the inventory's hooks with lambdas over the fixture's own fields, so a test steers
// images, the item in use and the dialog mode by changing plain members. The hooks read those
// members when they are called, which lets a test change them after the strip is made.
class IconStripTest : public GameFixture {
protected:
    void SetUp() override
    {
        GameFixture::SetUp();
        tInventoryHooks hooks;
        hooks.findImage = [this](const str& name) -> std::shared_ptr<TTexture> {
            // A name nobody registered gives null. Erasing an entry from the map is therefore how
            // a test takes an item's picture away.
            auto it = images.find(name.c_str());
            return it == images.end() ? nullptr : it->second;
        };
        hooks.usageKey = [this] { return usage; };
        hooks.iconInputRefused = [this] { return dialogMode; };
        SetInventoryHooks(hooks);
    }
    void TearDown() override
    {
        // The rollover test leaves a movie queued, and the player is a singleton, so without the
        // reset it would still be active in the next test.
        TStoryPlayer::Get().Reset();
        // The lambdas hold this fixture's address and must be gone before the fixture is.
        SetInventoryHooks({});
        GameFixture::TearDown();
    }

    // Registers a texture under a name, replacing one already there, and returns it. The default
    // 40 x 30 is what the drawing test's corner sums rest on: half of it is 20 and 15.
    std::shared_ptr<RecordingTexture> Image(const std::string& name, int w = 40, int h = 30)
    {
        auto texture = std::make_shared<RecordingTexture>(w, h, name);
        images[name] = texture;
        return texture;
    }

    // A strip made from a description (Lua table fields) and put on the
    // screen, or under the given parent.
    tIconStrip* MakeStrip(const std::string& fields, TWindow* parent = nullptr)
    {
        // The fields are Lua source, so a description can hold nested tables and functions such as
        // a font or a command generator.
        Run("desc = {" + fields + "}");
        lua_getfield(L(), LUA_GLOBALSINDEX, "desc");
        TLuaTable table(L());
        TWindowStyle style(&table);
        auto* strip = new tIconStrip();
        (parent ? parent : static_cast<TWindow*>(screen))->AddChild(strip, true);
        // The strip is already in the window tree when it reads its description, and it gets its
        // bag afterwards. Init thus makes the icons without any items; those come with Refresh.
        strip->Init(&style);
        strip->SetInventory(&inventory);
        return strip;
    }
    // Ten icons, of which five are visible, 60 apart. Init puts icon i at 10 + 60 * i and makes
    // the strip 60 * 5 + 10 = 310 wide.
    static constexpr const char* kFiveOfTen =
        "name = 'BAG_INV_strip', x = 100, y = 700, h = 50, maxicons = 10, iconbase = 'BAG_INV_obj', "
        "ibase_x = 10, igap_x = 60, bag = 0, visibleicons = 5";

    // Finds an icon by the name that Init built from iconbase and the index, or null when there is
    // none. It works for strips whose iconbase is 'BAG_INV_obj', not for the bounded ones named
    // 'B'.
    static tIcon* Icon(tIconStrip* strip, int i)
    {
        return WindowCast<tIcon>(strip->FindChild(StrFormat("BAG_INV_obj_%d", i), -1));
    }
    // Adds k0, k1 and so on, each with a bar image of its own. The bag sorts keys by bytes, so
    // item i sits at index i only up to ten items: "k10" would come before "k2".
    void AddItems(int n)
    {
        for (int i = 0; i < n; ++i) {
            tInventoryItem item;
            item.text = StrFormat("Item %d", i);
            item.barAnim = StrFormat("bar%d", i);
            inventory.AddItem(StrFormat("k%d", i), item, false);
            Image(StrFormat("bar%d", i).c_str());
        }
    }

    // Whether the rollover sound started since the last question.
    bool RolloverPlayed()
    {
        const bool played = sound->GetInstanceCount() > 0;
        tSFXManager::GetInstance()->KillSFX();
        Pump(1024);
        EXPECT_EQ(sound->GetInstanceCount(), 0u);
        return played;
    }

    // Bag number 0 is the first argument the command generator gets, which is why a click on icon
    // 1 leaves "0:1".
    tInventory inventory{"BAG_INV", 0};
    std::map<std::string, std::shared_ptr<TTexture>> images;
    // The key of the item in use; empty means that none is.
    str usage;
    bool dialogMode = false;
};

// Covers Init alone: no item is added and Refresh is not called, so the positions are the
// unsqueezed ones.
TEST_F(IconStripTest, InitNamesAndPlacesTheIconsAndHoldsTheCountsToTheirBounds)
{
    tIconStrip* strip = MakeStrip(kFiveOfTen);
    EXPECT_EQ(strip->GetWidth(), 60 * 5 + 10);
    EXPECT_EQ(strip->GetHeight(), 50);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(testing::Message() << "icon " << i);
        tIcon* icon = Icon(strip, i);
        // EXPECT with a continue, not ASSERT, so one bad icon does not keep the others from being
        // checked. The null test still has to stand before the icon is used.
        EXPECT_NE(icon, nullptr) << i;
        if (!icon)
            continue;
        // The icons beyond the visible five are laid out on the same line: icon 9 lies at 550,
        // outside the strip's width of 310.
        EXPECT_EQ(icon->GetPosition(), TPoint(10 + 60 * i, 0)) << i;
        EXPECT_EQ(icon->GetWidth(), 60);
        EXPECT_EQ(icon->GetHeight(), 50);
        EXPECT_EQ(icon->GetOvertextSprite(), nullptr) << "no font table, no text sprites";
    }
    EXPECT_EQ(Icon(strip, 10), nullptr);

    // 256 itself is accepted without a message and 257 is cut to 256 with one. Negative counts
    // become 0 silently. The two counts are bounded separately, so 2 icons with 256 visible is a
    // valid outcome.
    struct Case {
        const char* fields;
        int maxIcons, visibleIcons;
        bool logged;
    } cases[] = {
        {"maxicons = 256, visibleicons = 256", 256, 256, false},
        {"maxicons = 257, visibleicons = 3", 256, 3, true},
        {"maxicons = 2, visibleicons = 100000", 2, 256, true},
        {"maxicons = -4, visibleicons = -1", 0, 0, false},
    };
    for (const Case& c : cases) {
        // The log keeps growing over the cases, so what counts is the number of messages added by
        // this strip.
        const int before = Occurrences(logCapture.Text(), "is more than 256");
        tIconStrip* bounded = MakeStrip(std::string("iconbase = 'B', igap_x = 2, h = 4, ") + c.fields);
        EXPECT_EQ(bounded->GetMaxIcons(), c.maxIcons) << c.fields;
        EXPECT_EQ(bounded->GetVisibleIcons(), c.visibleIcons) << c.fields;
        // With no ibase_x given the base is 0, and the width is the gap times the bounded count: 2
        // * 256 = 512 for a request of 100000.
        EXPECT_EQ(bounded->GetWidth(), 2 * c.visibleIcons) << c.fields;
        EXPECT_EQ(Occurrences(logCapture.Text(), "is more than 256") - before, c.logged ? 1 : 0) << c.fields;
    }
}

// The font table's outline keys give every caption its outline, as a
// room's label has one; a size from the description is held to 0..16 and a
// colour that is no table is black.
TEST_F(IconStripTest, TheFontTablesOutlineIsEveryCaptionsWithinBounds)
{
    // The size decides whether there is a tag at all: at 0 or below the caption stays bare. In Lua
    // 0/0 is NaN and 1e300 is far beyond an int, and neither has a defined conversion to int in
    // C++, so both check that the bounds hold before any such conversion.
    const struct {
        const char* font;
        const char* prefix;  // put before the caption text
    } cases[] = {
        {"outline_color = {1, 0, 0, 1}, outline_size = 2", "<outline color=\"ff0000\" size='2'\\>"},
        {"outline_size = 2", "<outline color=\"000000\" size='2'\\>"},
        {"outline_color = 'red', outline_size = 1", "<outline color=\"000000\" size='1'\\>"},
        {"outline_size = 1e300", "<outline color=\"000000\" size='16'\\>"},
        {"outline_size = 0/0", ""},
        {"outline_size = -3", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.font);
        tIconStrip* strip = MakeStrip(std::string(kFiveOfTen) + ", font = {'fonts/arial.mvec', 20, {1, 1, 1, 1}, " +
                                      c.font + "}");
        tIcon* icon = Icon(strip, 0);
        EXPECT_NE(icon, nullptr);
        if (!icon)
            continue;
        // The caption sprite comes with the font table, here one with a real font name, size and
        // colour ahead of the outline keys.
        EXPECT_NE(icon->GetCaptionSprite(), nullptr);
        if (!icon->GetCaptionSprite())
            continue;
        icon->SetCaption("Lantern");
        EXPECT_EQ(std::string(icon->GetCaptionSprite()->GetTextGraphic().GetText().c_str()),
                  std::string(c.prefix) + "Lantern");
    }
}

// Five slots of 60 give 300 pixels to share. Eight items get 300 / 8 = 37.5 each, while five or
// fewer keep the full 60.
TEST_F(IconStripTest, RefreshSqueezesTheIconsWhenMoreItemsThanSlotsAndHidesTheRest)
{
    struct Case {
        int items;
        float extent;
        // Each place is index times extent, cut to a whole number after the multiplication: 3 *
        // 37.5 = 112.5 gives 112. Adding up a truncated 37 would drift to 111. The row starts at 0
        // here, not at ibase_x.
        std::vector<int> xs;
    } cases[] = {
        {8, 37.5f, {0, 37, 75, 112, 150, 187, 225, 262}},
        {5, 60.0f, {0, 60, 120, 180, 240}},
        {1, 60.0f, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.items << " items");
        // The bag is shared by the cases, so the items of the one before have to go first.
        inventory.Reset();
        AddItems(c.items);
        tIconStrip* strip = MakeStrip(kFiveOfTen);
        EXPECT_FLOAT_EQ(strip->GetVisibleExtent(), c.extent) << c.items;
        // Refresh writes the text when it has an item to name and otherwise leaves the caller's
        // value alone; a marker shows the difference, which an empty string would not.
        str text = "unchanged";
        strip->Refresh(text);
        EXPECT_EQ(text, str("unchanged")) << "no item in use, none under the pointer";
        for (int i = 0; i < 10; ++i) {
            tIcon* icon = Icon(strip, i);
            if (i < c.items) {
                EXPECT_EQ(icon->GetPosition().x, c.xs[size_t(i)]) << c.items << " items, icon " << i;
                EXPECT_TRUE(icon->HasFlags(kWindowVisible)) << i;
                EXPECT_FALSE(icon->IsEmptySlot()) << i;
                EXPECT_NE(icon->GetImageSprite(), nullptr);
                if (!icon->GetImageSprite())
                    continue;
                EXPECT_EQ(icon->GetImageSprite()->GetTexture(), images[StrFormat("bar%d", i).c_str()]);
            } else {
                EXPECT_FALSE(icon->HasFlags(kWindowVisible)) << c.items << " items, icon " << i;
            }
        }
    }
}

TEST_F(IconStripTest, TheItemInUseAndHiddenItemsKeepEmptySlotsAndTheOutTextNamesTheOneInUse)
{
    AddItems(4);
    inventory.FindItem("k2")->visible = false;
    // The bar image is tried first and the "anim" image is the fallback.
    inventory.FindItem("k3")->anim = "plain";  // no "bar3" image: "anim" instead
    images.erase("bar3");
    Image("plain");
    inventory.FindItem("k3")->overtext = "x2";
    inventory.FindItem("k3")->overtextOutlineSize = 1;
    inventory.FindItem("k3")->flash = 2;
    // The font table is needed for the caption and overtext sprites read below; a strip without
    // one has no overtext sprite.
    tIconStrip* strip = MakeStrip(std::string(kFiveOfTen) + ", font = {'fonts/none.mvec', 18}");
    usage = "k1";
    str text;
    strip->Refresh(text);
    EXPECT_EQ(text, str("Item 1"));
    // Slot 0 is ordinary, slot 1 is in use, slot 2 is hidden and slot 3 shows its fallback image.
    // Empty slots stay visible windows, so the icons to their right don't move.
    struct Case {
        int icon;
        bool empty;
        const char* image;
    } cases[] = {{0, false, "bar0"}, {1, true, nullptr}, {2, true, nullptr}, {3, false, "plain"}};
    for (const Case& c : cases) {
        tIcon* icon = Icon(strip, c.icon);
        EXPECT_TRUE(icon->HasFlags(kWindowVisible)) << "the slot is kept: " << c.icon;
        EXPECT_EQ(icon->IsEmptySlot(), c.empty) << c.icon;
        // An empty slot may have no image sprite or one without a texture; both read as null here.
        const TTexturePtr shown = icon->GetImageSprite() ? icon->GetImageSprite()->GetTexture() : nullptr;
        EXPECT_EQ(shown, c.image ? images[c.image] : nullptr) << c.icon;
    }
    tIcon* third = Icon(strip, 3);
    EXPECT_EQ(third->GetFlash(), 2);
    EXPECT_EQ(third->GetCaptionSprite()->GetTextGraphic().GetText(), str("Item 3"));
    // The item's outline size of 1 puts the tag before its text, in the default black.
    EXPECT_EQ(third->GetOvertextSprite()->GetTextGraphic().GetText(), str("<outline color=\"000000\" size='1'\\>x2"));

    // The item loses every image: its slot empties instead of keeping the
    // picture it showed before.
    images.erase("plain");
    usage = str();
    text = "kept";
    strip->Refresh(text);
    EXPECT_EQ(text, str("kept"));
    EXPECT_TRUE(third->IsEmptySlot());
    EXPECT_EQ(third->GetImageSprite()->GetTexture(), nullptr);
    // The slot fills again from the item's own image, since the bag never lost the item.
    EXPECT_FALSE(Icon(strip, 1)->IsEmptySlot()) << "no longer in use";

    // The game window's step: only a strip answers.
    usage = "k0";
    EXPECT_EQ(RefreshInventoryStrip(screen, &inventory), str(""));
    // Besides returning the text, the call refreshes the strip, so the item now in use empties its
    // slot.
    EXPECT_EQ(RefreshInventoryStrip(strip, &inventory), str("Item 0"));
    EXPECT_TRUE(Icon(strip, 0)->IsEmptySlot());
}

TEST_F(IconStripTest, TheIconCentreIsFoundThroughTheGameWindowsStrip)
{
    AddItems(8);
    // The fallback is the middle of the bottom edge of a 1024 x 768 screen. It answers for a
    // missing game window, a missing strip and an unknown key alike.
    EXPECT_EQ(inventory.GetInventoryLocation("k3"), TVec2(512.0f, 768.0f)) << "no game window";
    auto* game = new TGame();
    screen->AddChild(game, true);
    ASSERT_EQ(GetGameInstance(), game);
    EXPECT_EQ(inventory.GetInventoryLocation("k3"), TVec2(512.0f, 768.0f)) << "no strip";
    // The strip has to be under the game window to be found. It is not refreshed: the centre is
    // worked out from the item's index, not from where the icon stands.
    MakeStrip(kFiveOfTen, game);
    // Icon 3 of 8 in 5 slots of 60: 3 x 37.5 + 18.75, at the strip's middle.
    EXPECT_EQ(inventory.GetInventoryLocation("k3"), TVec2(100.0f + 131.0f, 700.0f + 25.0f));
    // Half an extent, 18.75, is cut to 18 before the strip's left edge is added.
    EXPECT_EQ(inventory.GetInventoryLocation("k0"), TVec2(100.0f + 18.0f, 725.0f));
    EXPECT_EQ(inventory.GetInventoryLocation("absent"), TVec2(512.0f, 768.0f));
}

TEST_F(IconStripTest, TheRolloverSoundPlaysOncePerEntryAndNeverDuringAStoryMovie)
{
    AddOgg(std::string(kRollover) + ".ogg", 0.5);
    AddItems(1);
    tIcon* icon = Icon(MakeStrip(kFiveOfTen), 0);
    const TPoint inside(5, 5);

    // The first move onto the icon is the entry: it sets the hover icon and starts the sound.
    EXPECT_TRUE(icon->OnMouseMove(&inside));
    EXPECT_TRUE(icon->IsPointerOver());
    EXPECT_EQ(tIcon::GetHoverIcon(), icon);
    EXPECT_TRUE(RolloverPlayed());
    // The question above has emptied the mixer, so a sound found after these two moves could only
    // be a new one.
    EXPECT_TRUE(icon->OnMouseMove(&inside));
    EXPECT_TRUE(icon->OnMouseMove(&inside));
    EXPECT_FALSE(RolloverPlayed()) << "moves inside the icon are one entry";

    EXPECT_TRUE(icon->OnMouseLeave());
    EXPECT_FALSE(icon->IsPointerOver());
    EXPECT_EQ(tIcon::GetHoverIcon(), nullptr);
    icon->OnMouseMove(&inside);
    EXPECT_TRUE(RolloverPlayed()) << "a second entry";
    icon->OnMouseLeave();

    // An active story movie silences the entry but does not stop it: the icon still takes the move
    // and becomes the hover icon.
    TStoryPlayer::Get().Queue("intro");
    ASSERT_TRUE(TStoryPlayer::Get().IsActive());
    EXPECT_TRUE(icon->OnMouseMove(&inside));
    EXPECT_EQ(tIcon::GetHoverIcon(), icon);
    EXPECT_FALSE(RolloverPlayed());
    // The hover icon is static state, so the pointer leaves before the test ends.
    icon->OnMouseLeave();
}

TEST_F(IconStripTest, ClicksRunTheGeneratedCommandUnlessTheSceneIsInDialogMode)
{
    AddOgg(std::string(kRollover) + ".ogg", 0.5);
    AddItems(2);
    // The generator is called with the bag and the icon's index and returns the function to run on
    // a click, so every icon gets a closure over its own index.
    tIconStrip* strip = MakeStrip(std::string(kFiveOfTen) +
                                  ", icongen = function(bag, i) return function() clicked = bag .. ':' .. i end end");
    tIcon* icon = Icon(strip, 1);
    ASSERT_TRUE(icon->HasCommand());
    const TPoint inside(5, 5);
    // A click needs an entry first: the position alone does not count, though it lies inside the
    // icon.
    EXPECT_FALSE(icon->OnMouseUp(&inside)) << "the pointer is not over it";
    EXPECT_EQ(Global("clicked"), "nil");

    dialogMode = true;
    EXPECT_FALSE(icon->OnMouseMove(&inside));
    EXPECT_FALSE(icon->IsPointerOver());
    EXPECT_FALSE(RolloverPlayed());
    dialogMode = false;
    // The pointer enters while input is allowed and the mode changes afterwards, so the refusal
    // below comes from the mode and not from a missing entry.
    icon->OnMouseMove(&inside);
    RolloverPlayed();
    dialogMode = true;
    EXPECT_FALSE(icon->OnMouseUp(&inside));
    EXPECT_EQ(Global("clicked"), "nil");

    dialogMode = false;
    // No new move is needed: the refused click did not end the hover.
    EXPECT_TRUE(icon->OnMouseUp(&inside));
    EXPECT_EQ(Global("clicked"), "0:1");

    // A command that fails is shown under the icon's title.
    Run("failing = function() error('no way') end");
    lua_getfield(L(), LUA_GLOBALSINDEX, "failing");
    icon->SetCommand(new TLuaFunction(L()));
    // The click counts as taken even when its command raises an error; the error goes to the
    // message box, whose title and body the fixture keeps in globals.
    EXPECT_TRUE(icon->OnMouseUp(&inside));
    EXPECT_EQ(Global("gOkTitle"), "#tIcon::OnMouseUp");
    EXPECT_NE(Global("gOkBody").find("no way"), std::string::npos);
}

TEST_F(IconStripTest, AFailingGeneratorIsReportedOnceAndLeavesTheIconsWithoutCommands)
{
    AddItems(1);
    tIconStrip* strip = MakeStrip(std::string(kFiveOfTen) +
                                  ", maxicons = 3, icongen = function(bag, i) error('broken ' .. i) end");
    // The message names icon 0, and the count of 1 shows that the icons after it bring no further
    // boxes.
    EXPECT_EQ(Global("gOkRuns"), "1");
    EXPECT_EQ(Global("gOkTitle"), "#tIconStrip::init");
    EXPECT_NE(Global("gOkBody").find("broken 0"), std::string::npos);
    tIcon* icon = Icon(strip, 0);
    EXPECT_FALSE(icon->HasCommand());
    const TPoint inside(5, 5);
    icon->OnMouseMove(&inside);
    EXPECT_TRUE(icon->OnMouseUp(&inside)) << "taken, and nothing runs";
    EXPECT_EQ(Global("gOkRuns"), "1");
}

// Draws one icon in several states and compares each pass the texture received: its scale, alpha,
// grey, blend mode and the corners it covers.
TEST_F(IconStripTest, DrawingScalesUnderThePointerAndByFlashAndGreysRefusedIcons)
{
    ScreenRenderer renderer;
    ASSERT_TRUE(TRenderer::Instance()->BeginDraw());
    AddItems(1);
    inventory.FindItem("k0")->overtext = "2";
    // The plain static cast holds because Image puts nothing but RecordingTexture into the map.
    auto texture = std::static_pointer_cast<RecordingTexture>(images["bar0"]);
    // With a font: the caption and the overtext are drawn too.
    tIconStrip* strip = MakeStrip(std::string(kFiveOfTen) + ", font = {}");
    str text;
    strip->Refresh(text);
    tIcon* icon = Icon(strip, 0);
    const TPoint inside(5, 5);

    // What one draw of the image should carry; blend -1 is the value of an ordinary pass, and the
    // flash pass has 2.
    struct Pass {
        float scale, alpha, grey;
        int blend;
    };
    // The pointer and flash 1 both scale to 1.2, flash 2 to 1.4, and the pointer adds nothing on
    // top of a flash. A flash also brings a second, fainter pass over the first. Refusal greys a
    // still icon, but a flashing one keeps its full colour.
    struct Case {
        const char* name;
        bool over;
        int flash;
        bool refused;
        std::vector<Pass> passes;
    } cases[] = {
        {"plain", false, 0, false, {{1.0f, 1.0f, 1.0f, -1}}},
        {"under the pointer", true, 0, false, {{1.2f, 1.0f, 1.0f, -1}}},
        {"flash 1", false, 1, false, {{1.2f, 1.0f, 1.0f, -1}, {1.2f, 0.3f, 1.0f, 2}}},
        {"flash 2", true, 2, false, {{1.4f, 1.0f, 1.0f, -1}, {1.4f, 0.3f, 1.0f, 2}}},
        {"refused", false, 0, true, {{1.0f, 0.7f, 0.5f, -1}}},
        {"refused but flashing", false, 1, true, {{1.2f, 1.0f, 1.0f, -1}, {1.2f, 0.3f, 1.0f, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dialog mode still has the previous case's value when the pointer moves in, and a
        // refused move would not count as an entry. Cases with the pointer over the icon therefore
        // have to stand before the refused ones.
        icon->OnMouseLeave();
        if (c.over) icon->OnMouseMove(&inside);
        icon->SetFlash(c.flash);
        dialogMode = c.refused;
        texture->draws.clear();
        texture->viewports.clear();
        renderer.device->ClearCalls();
        // As the window tree draws it: in a viewport of its own rectangle,
        // which the icon's screen coordinates must not be offset by.
        TRenderer::Instance()->PushViewport(icon->GetGlobalRect());
        icon->Draw();
        // The icon switches to the whole screen for its image and must leave the caller's viewport
        // as it found it.
        EXPECT_EQ(TRenderer::Instance()->GetViewport(), icon->GetGlobalRect()) << c.name;
        TRenderer::Instance()->PopViewport();
        EXPECT_EQ(texture->draws.size(), c.passes.size()) << c.name;
        // The loop below indexes the draws by pass, so a wrong number of them ends the case here.
        if (texture->draws.size() != c.passes.size())
            continue;
        for (const TRect& viewport : texture->viewports)
            EXPECT_EQ(viewport, TRect(0, 0, 1024, 768)) << c.name << ": drawn in the whole screen";
        EXPECT_EQ(renderer.Fills(), c.over ? 5 : 0) << c.name << ": the caption box and its four edges";
        for (size_t p = 0; p < c.passes.size(); ++p) {
            const TDrawSpec& spec = texture->draws[p];
            const Pass& want = c.passes[p];
            EXPECT_FLOAT_EQ(spec.matrix.m[0][0], want.scale) << c.name << " pass " << p;
            EXPECT_FLOAT_EQ(spec.alpha, want.alpha) << c.name << " pass " << p;
            EXPECT_FLOAT_EQ(spec.color.r, want.grey) << c.name << " pass " << p;
            EXPECT_FLOAT_EQ(spec.color.a, 1.0f) << c.name << " pass " << p;
            EXPECT_EQ(spec.blendMode, want.blend) << c.name << " pass " << p;
            // Centred on the icon, (100 + 30, 700 + 25): the quad the
            // texture makes of that spec spans the scaled 40 x 30 image
            // about that point.
            TVec2 corners[4];
            // At scale 1.2 the image spans 106 to 154 across and 707 to 743 down: 24 and 18 either
            // side of (130, 725).
            texture->BuildQuad(spec, corners, nullptr);
            EXPECT_NEAR(corners[0].x, 130.0f - 20.0f * want.scale, 0.01f) << c.name;
            EXPECT_NEAR(corners[0].y, 725.0f - 15.0f * want.scale, 0.01f) << c.name;
            EXPECT_NEAR(corners[2].x, 130.0f + 20.0f * want.scale, 0.01f) << c.name;
            EXPECT_NEAR(corners[2].y, 725.0f + 15.0f * want.scale, 0.01f) << c.name;
        }
    }

    // An empty slot draws nothing.
    dialogMode = false;
    // The last case left the icon flashing, so this also shows that an empty slot draws no flash
    // pass.
    icon->SetEmptySlot(true);
    texture->draws.clear();
    icon->Draw();
    EXPECT_TRUE(texture->draws.empty());
    TRenderer::Instance()->EndDraw();
}

}  // namespace
