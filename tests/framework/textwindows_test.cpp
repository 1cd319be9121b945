// The framework's text windows and buttons: "box_flags" placement, presses
// that qzText and qzTextX refuse, the outline prefix and the kept rotation
// of OutlineText, the mask and rollover cursor of tQZButton and the
// placement and state images of tRegButton.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "core/asset/assetmanager.h"
#include "core/file/path.h"
#include "core/render/animatedtexture.h"
#include "core/window/button.h"
#include "core/window/image.h"
#include "core/window/markuptext.h"
#include "core/window/windowstyle.h"
#include "framework/memtexture.h"
#include "game/framework/customcursor.h"
#include "game/framework/qzbutton.h"
#include "game/framework/sceneimagering.h"
#include "game/framework/textwindows.h"
#include "game/framework/windowclassregistrar.h"
#include "window/widget_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Base fixture for the text window and button tests. Windows are built with Make from a Lua table,
// as a dialog description would give them, and are then driven by direct calls or by mouse events
// through the window manager.
class FrameworkWidgetTest : public WidgetFixture {
protected:
    void SetUp() override
    {
        WidgetFixture::SetUp();
        TButton::RegisterLink();
    }
    // The window joins its parent before Init runs, so an Init that places the window against its
    // parent, as box_flags does, already has the parent's size. The style points into the Lua
    // table, and both end with this call. The returned pointer is for looking only, and no test
    // deletes it.
    template <class W>
    W* Make(TWindow* parent, const std::string& description)
    {
        auto* window = new W();
        parent->AddChild(window, true);
        auto table = lua.Table(description);
        EXPECT_NE(table, nullptr) << description;
        TWindowStyle style(table.get());
        window->Init(&style);
        window->PostChildrenInit(&style);
        return window;
    }
    // A point (window coordinates) over the link with the id.
    static bool FindLink(TText* text, const char* id, TPoint* out)
    {
        // The scan goes row by row, so the answer is the leftmost hit of the topmost row that
        // touches the link. When nothing matches, the output point stays as the caller left it.
        for (int y = 0; y < text->GetHeight(); ++y)
            for (int x = 0; x < text->GetWidth(); ++x)
                if (text->GetTextGraphic()->GetLinkAt(TVec2(float(x), float(y))) == str(id)) {
                    *out = TPoint(x, y);
                    return true;
                }
        return false;
    }
};

// The flags hold two fields of two bits: bits 0 and 1 place the text across, bits 2 and 3 down. In
// each field 0 is the near edge, 1 the middle, 2 the far edge, and 3 acts like 0. For a 50 x 20
// text in 200 x 100, flags 5 give (200-50)/2 = 75 and (100-20)/2 = 40, and flags 10 give 150 and
// 80. The x=33, y=44 of the style must never show.
TEST_F(FrameworkWidgetTest, BoxFlagsPlaceTheTextInsideItsParentWhateverTheStyleSays)
{
    TWindow* parent = Add(dlg, "parent", TRect(10, 10, 210, 110));  // 200 x 100
    const struct {
        int flags;
        TPoint at;
    } cases[] = {
        {0, {0, 0}},     {1, {75, 0}},    {2, {150, 0}},  {3, {0, 0}},   {4, {0, 40}},
        {5, {75, 40}},   {8, {0, 80}},    {10, {150, 80}}, {12, {0, 0}}, {15, {0, 0}},
        {16 + 5, {75, 40}},  // bits above the two fields are ignored
    };
    for (const auto& c : cases) {
        auto* text = Make<qzText>(parent, "{x=33, y=44, w=50, h=20, label='#t', box_flags=" +
                                                std::to_string(c.flags) + "}");
        EXPECT_EQ(text->GetPosition(), c.at) << "box_flags " << c.flags;
    }
    auto* odd = Make<qzText>(Add(dlg, "odd", TRect(0, 0, 51, 21)), "{w=50, h=20, box_flags=5}");
    EXPECT_EQ(odd->GetPosition(), TPoint(0, 0)) << "integer halves of 1";
    // Clipping is off unless the description asks for it.
    EXPECT_TRUE(Make<qzText>(parent, "{w=5, h=5, clipped=true}")->IsClipped());
    EXPECT_FALSE(Make<qzText>(parent, "{w=5, h=5}")->IsClipped());
}

TEST_F(FrameworkWidgetTest, LinksFireInAPlainTextButNotInTheFrameworkTexts)
{
    // The link's target stands far from the texts, which cover x 10 to 309 and y 10 to 49. No
    // click below can land on the button itself, so an "ok" message can only come through the
    // link.
    auto* ok = new TButton();
    ok->SetName("ok");
    ok->SetPosition(700, 500);
    dlg->AddChild(ok, true);
    const std::string text = "{x=10, y=10, w=300, h=40, label='#<a id=\"ok\">OK OK OK</a>'}";
    struct {
        TText* window;
        bool fires;
    } cases[] = {{Make<TText>(dlg, text), true}, {Make<qzText>(dlg, text), false}, {Make<qzTextX>(dlg, text), false}};
    // The rows are taken by reference because the visibility loop compares their addresses. A copy
    // would equal no row, and all three windows would be hidden.
    for (auto& c : cases) {
        SCOPED_TRACE(c.window->GetClassName());
        // The three texts lie at the same place, so only the row's own window may be visible when
        // the click arrives.
        for (auto& other : cases) other.window->SetVisible(&other == &c);
        TPoint onOk;
        const bool found = FindLink(c.window, "ok", &onOk);
        EXPECT_TRUE(found);
        if (!found)
            continue;
        // Empties the queue first, so the count below sees this row's click alone.
        Deliver();
        // FindLink answers in the text's own coordinates, while Click wants those of the dialog,
        // hence the window's position of 10, 10 on top.
        Click(10 + onOk.x, 10 + onOk.y);
        const std::vector<std::string> got = Deliver();
        EXPECT_EQ(std::count(got.begin(), got.end(), "3:ok"), c.fires ? 1 : 0) << c.window->GetClassName();
        // No pressed link may be left behind after the click, whether the link fired or was
        // refused.
        EXPECT_STREQ(c.window->GetPressedLink().c_str(), "");
    }
    // The display-only text keeps no hover either, and does not scroll.
    auto* x = static_cast<qzTextX*>(cases[2].window);
    TPoint onOk;
    ASSERT_TRUE(FindLink(x, "ok", &onOk));
    EXPECT_FALSE(x->OnMouseMove(&onOk));
    EXPECT_STREQ(x->GetTextGraphic()->GetHoveredLink().c_str(), "");
}

TEST_F(FrameworkWidgetTest, OutlineTextPrefixesItsMarkupAndKeepsItsRotation)
{
    // "Text" of window descriptions makes an OutlineText.
    TWindowCreator textCreator = nullptr;
    // The creator is looked up by its description name instead of being named directly, so a
    // changed registration of "Text" fails here.
    for (const WindowClassRegistrar* r : GetWindowClassRegistrars())
        if (std::string(r->GetTypeName()) == "Text") textCreator = r->GetCreateFunction();
    ASSERT_EQ(textCreator, OutlineText::GetCreator());
    // This window gets no parent, so the test has to own it.
    std::unique_ptr<TWindow> made(textCreator());
    EXPECT_STREQ(made->GetClassName(), "OutlineText");
    EXPECT_TRUE(made->IsA(TText::ClassId()));

    // An outline size of zero adds no prefix, and the text is the bare label.
    auto* plain = Make<OutlineText>(dlg, "{w=200, h=40, label='Hello', font={'__DEFAULT', 12, outline_size=0}}");
    EXPECT_STREQ(plain->GetText().c_str(), "Hello");
    // The size is cut to a whole number, 2.9 becoming 2, and the colour parts from 0 to 1 become
    // two hex digits each, so {1, 0, 0, 1} reads ff0000. The alpha is not written.
    auto* outlined = Make<OutlineText>(
        dlg, "{w=200, h=40, label='Hello', font={'__DEFAULT', 12, outline_color={1, 0, 0, 1}, outline_size=2.9}}");
    EXPECT_STREQ(outlined->GetText().c_str(), "<outline color=\"ff0000\" size='2'\\>Hello");
    // A colour of three parts works as well: {0, 1, 1} gives 00ffff.
    auto* mixed = Make<OutlineText>(
        dlg, "{w=200, h=40, label='#x', font={'__DEFAULT', 12, outline_color={0, 1, 1}, outline_size=1}}");
    EXPECT_STREQ(mixed->GetOutlinePrefix().c_str(), "<outline color=\"00ffff\" size='1'\\>");
    // A negative size counts as no outline, like zero.
    auto* negative = Make<OutlineText>(dlg, "{w=200, h=40, label='x', font={'__DEFAULT', 12, outline_size=-3}}");
    EXPECT_STREQ(negative->GetText().c_str(), "x");

    auto* turned = Make<OutlineText>(dlg, "{w=300, h=60, label='#Hi', textangle=90, font={'__DEFAULT', 20}}");
    TTextGraphic* graphic = turned->GetTextGraphic();
    ASSERT_NE(graphic, nullptr);
    // A quarter turn has a sine of 1, and the origin must be the middle of the text bounds. The
    // bounds are read anew on each call, so the second call compares with the middle of the longer
    // text and an origin kept from the first text would fail.
    auto expectTurnedAboutCentre = [&](const char* when) {
        TRect b;
        graphic->GetTextBounds(&b, 1.0f);
        EXPECT_NEAR(graphic->GetRotationSin(), 1.0f, 1e-5f) << when;
        EXPECT_EQ(graphic->GetRotationOriginX(), (b.left + b.right) / 2) << when;
        EXPECT_EQ(graphic->GetRotationOriginY(), (b.top + b.bottom) / 2) << when;
    };
    expectTurnedAboutCentre("after init");
    // New text has new bounds, so the turn has to be set up again around their middle. GetText
    // still returns the plain string, since this window has no outline.
    turned->SetText("A much longer line of text");
    EXPECT_STREQ(turned->GetText().c_str(), "A much longer line of text");
    expectTurnedAboutCentre("after SetText");
}

// Adds what image-backed buttons need: an asset manager, a "png" loader that makes the mask in
// memory, and file entries for the names used in descriptions. The loaders, the scene image ring
// and the current cursor are shared by the whole program, so both SetUp and TearDown put them in a
// known state.
class FrameworkButtonTest : public FrameworkWidgetTest {
protected:
    void SetUp() override
    {
        FrameworkWidgetTest::SetUp();
        assets = std::make_unique<TAssetManager>();
        // The loader keeps a pointer to this fixture, so TearDown must unregister it before the
        // fixture goes.
        TAssetManager::RegisterKind("png", [this](const str& name) -> TAssetPtr {
            auto t = std::make_shared<MemTexture>(40, 20, name);
            // Left half red 0 (but green and blue set), right half red 1.
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 40; ++x) t->At(x, y) = x < 20 ? 0xFF00FFFFu : 0x00010000u;
            maskTexture = t;
            return t;
        });
        // The content is a filler, because the loader above builds its texture without reading it.
        AddMemoryFile("masks/m.png", "-");
        ClearSceneImageRing();
        tCursorRegistry::Instance().SetCurrent("");
    }
    void TearDown() override
    {
        tCursorRegistry::Instance().SetCurrent("");
        ClearSceneImageRing();
        // Dropped while the fixture is still whole, since the loader writes to one of its members.
        TAssetManager::RegisterKind("png", nullptr);
        TAnimatedTexture::SetMaker(nullptr);
        maskTexture.reset();
        assets.reset();
        // Each name recorded by AddMemoryFile is registered again with no data, so the entries do
        // not carry over into later tests.
        for (const std::string& name : files) RegisterMemoryFile(str(name.c_str()), nullptr, 0);
        FrameworkWidgetTest::TearDown();
    }
    void AddMemoryFile(const std::string& name, const char* text)
    {
        // The length leaves out the closing zero. Callers here pass string literals, which live as
        // long as the program.
        RegisterMemoryFile(str(name.c_str()), text, strlen(text));
        files.push_back(name);
    }

    std::unique_ptr<TAssetManager> assets;
    // The texture the default loader made last, kept so that a test can look at its lock counts.
    // It is null until a mask is loaded.
    std::shared_ptr<MemTexture> maskTexture;
    std::vector<std::string> files;
};

// The mask is read in its own pixels and not stretched over the button. It is 40 x 20 on a button
// of 60 x 30, so (40, 5) and (25, 20) lie on the button but past the mask and are refused. The
// button without a mask takes both of its corners.
TEST_F(FrameworkButtonTest, TheMaskLimitsPressesToItsRedPixels)
{
    auto* open = Make<tQZButton>(dlg, "{name='open', x=100, y=100, w=40, h=20}");
    auto* masked = Make<tQZButton>(dlg, "{name='masked', x=100, y=200, w=60, h=30, mask='masks/m.png'}");
    EXPECT_EQ(masked->GetMaskWidth(), 40);
    EXPECT_EQ(masked->GetMaskHeight(), 20);
    ASSERT_NE(maskTexture, nullptr);
    // Reading the mask must give back every lock it takes.
    EXPECT_EQ(maskTexture->locks, maskTexture->unlocks);
    EXPECT_EQ(open->GetMaskWidth(), 0);

    const struct {
        TWindow* button;
        TPoint at;
        bool taken;
    } cases[] = {
        {open, {0, 0}, true},      {open, {39, 19}, true},    {masked, {5, 5}, false},  {masked, {19, 19}, false},
        {masked, {20, 0}, true},   {masked, {39, 19}, true},  {masked, {40, 5}, false}, {masked, {25, 20}, false},
        {masked, {-1, 5}, false},  {masked, {5, -1}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.button->OnMouseDown(&c.at), c.taken) << c.button->GetName().c_str() << " " << c.at.x << ","
                                                        << c.at.y;
        // Ends the row's press, so that the next row does not start with a button already held
        // down.
        c.button->OnMouseLeave();
    }
    // Through the window manager: only a right-half click fires.
    Deliver();
    // Local point (5, 5) is in the half without red, and the later click at (30, 5) is in the red
    // half.
    Click(100 + 5, 200 + 5);
    EXPECT_TRUE(Deliver().empty());
    Click(100 + 30, 200 + 5);
    const std::vector<std::string> fired = Deliver();
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "3:masked"), 1);
}

TEST_F(FrameworkButtonTest, AMaskThatCannotBeLockedLeavesTheButtonOpen)
{
    // Replaces the fixture's loader for this test, and TearDown removes whichever one is
    // registered. A mask width of 0 stands for "no mask", so the button takes presses as if none
    // had been named.
    TAssetManager::RegisterKind("png", [](const str& name) -> TAssetPtr {
        auto t = std::make_shared<MemTexture>(4, 4, name);
        t->lockFails = true;
        return t;
    });
    auto* button = Make<tQZButton>(dlg, "{w=40, h=20, mask='masks/m.png'}");
    EXPECT_EQ(button->GetMaskWidth(), 0);
    auto* missing = Make<tQZButton>(dlg, "{w=40, h=20, mask='masks/none.png'}");
    EXPECT_EQ(missing->GetMaskWidth(), 0);
    TPoint p(1, 1);
    EXPECT_TRUE(button->OnMouseDown(&p));
}

TEST_F(FrameworkButtonTest, TheNamedCursorIsSetOncePerRolloverEntry)
{
    tCursorRegistry& cursors = tCursorRegistry::Instance();
    auto* plain = Make<tQZButton>(dlg, "{name='plain', x=100, y=100, w=40, h=20}");
    auto* hand = Make<tQZButton>(dlg, "{name='hand', x=300, y=100, w=40, h=20, cursor='hand'}");
    // A button whose description names no cursor uses the name "cursor".
    EXPECT_STREQ(plain->GetCursorName().c_str(), "cursor");
    EXPECT_STREQ(hand->GetCursorName().c_str(), "hand");

    Mouse(kPlatformEventMove, 110, 105);
    EXPECT_STREQ(cursors.GetCurrent().c_str(), "cursor");
    // Moving inside the button sets nothing again.
    cursors.SetCurrent("elsewhere");
    // "elsewhere" is a marker that no button sets, so any further call from the button would
    // overwrite it and show up here.
    Mouse(kPlatformEventMove, 115, 106);
    Mouse(kPlatformEventMove, 120, 107);
    EXPECT_STREQ(cursors.GetCurrent().c_str(), "elsewhere");
    // Leaving and entering again does; so does entering another button.
    Mouse(kPlatformEventMove, 10, 10);
    // Leaving a button does not restore or clear the cursor; only entering one sets it.
    EXPECT_STREQ(cursors.GetCurrent().c_str(), "elsewhere");
    Mouse(kPlatformEventMove, 110, 105);
    EXPECT_STREQ(cursors.GetCurrent().c_str(), "cursor");
    Mouse(kPlatformEventMove, 310, 105);
    EXPECT_STREQ(cursors.GetCurrent().c_str(), "hand");
}

// An image set with a fixed registration point and frame-0 registration.
class RegisteredImage : public TAnimatedTexture {
public:
    // The button's place comes from the difference of the two registration points: 40 - 10 = 30
    // across and 30 - 10 = 20 down.
    explicit RegisteredImage(const str& name) : TAnimatedTexture(name)
    {
        Data().regX = 40;
        Data().regY = 30;
        TAnimationFrame frame;
        frame.regX = 10;
        frame.regY = 10;
        frame.w = 24;
        frame.h = 12;
        Data().frames.push_back(frame);
        Data().frameCount = 1;
        Data().width = 24;
        Data().height = 12;
        // The data is filled in by hand above, so the image set is marked as loaded at once.
        SetLoadState(kLoaded);
    }
    int GetWidth() const override { return 24; }
    int GetHeight() const override { return 12; }
};

TEST_F(FrameworkButtonTest, ARegButtonSitsAtTheRegistrationPointWithThreeStateImages)
{
    // The description says 'ui/play' without an ending, while the file entry carries ".xml".
    AddMemoryFile("ui/play.xml", "-");
    TAnimatedTexture::SetMaker([](const str& name) -> TAnimatedTexturePtr {
        return std::make_shared<RegisteredImage>(name);
    });
    auto* button = Make<tRegButton>(dlg, "{name='play', x=1, y=2, reggraphics={'ui/play'}}");
    EXPECT_STREQ(button->GetClassName(), "tRegButton");
    EXPECT_TRUE(button->IsA(tQZButton::ClassId()));
    // The registration point wins over the x=1, y=2 of the description, and the size, which the
    // description leaves out, comes from the frame.
    EXPECT_EQ(button->GetPosition(), TPoint(30, 20));
    EXPECT_EQ(button->GetWidth(), 24);
    EXPECT_EQ(button->GetHeight(), 12);
    // Layer 0, the one shown at rest, is dimmed to 0.7, and the other two are opaque.
    const float alphas[3] = {0.7f, 1.0f, 1.0f};
    for (int layer = 0; layer < 3; ++layer) {
        SCOPED_TRACE(testing::Message() << "layer " << layer);
        const std::vector<TWindow*> windows = button->GetLayer(layer);
        EXPECT_EQ(windows.size(), 1u) << layer;
        if (windows.size() != 1u)
            continue;
        auto* image = WindowCast<TImage>(windows[0]);
        EXPECT_NE(image, nullptr) << layer;
        if (!image)
            continue;
        EXPECT_FLOAT_EQ(image->GetAlpha(), alphas[layer]) << layer;
        EXPECT_EQ(image->GetPosition(), TPoint(0, 0));
        EXPECT_STREQ(image->GetTexture()->GetName().c_str(), "ui/play");
    }
    EXPECT_EQ(button->GetCurrentLayer(), 0);

    // A child of the description, added between Init and PostChildrenInit,
    // joins every layer, as after TButton::Init.
    auto* described = new tRegButton();
    dlg->AddChild(described, true);
    auto table = lua.Table("{reggraphics={'ui/play'}}");
    TWindowStyle style(table.get());
    // Init alone creates the three state images. With the child added next, each layer holds two
    // windows.
    described->Init(&style);
    described->AddChild(new TImage(), true);
    for (int layer = 0; layer < 3; ++layer) EXPECT_EQ(described->GetLayer(layer).size(), 2u) << layer;

    // Without the description, or without the table, no images and no move.
    auto* lost = Make<tRegButton>(dlg, "{x=1, y=2, w=5, h=5, reggraphics={'ui/none'}}");
    auto* bare = Make<tRegButton>(dlg, "{x=1, y=2, w=5, h=5}");
    for (tRegButton* b : {lost, bare}) {
        EXPECT_EQ(b->GetPosition(), TPoint(1, 2));
        EXPECT_TRUE(b->GetLayer(0).empty());
    }
}

}  // namespace
