// Image windows (sizes, asset names, autoscale, opacity) and layered
// windows (which children a layer shows, layer -1, removal).
#include <gtest/gtest.h>

#include "core/window/image.h"
#include "core/window/layeredwindow.h"
#include "core/window/windowstyle.h"
#include "window/widget_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Checks image windows and layered windows built under a fixture's dialog, and a flag-clearing
// pass over a bare window tree. This function reports a fixed 800 by 600 screen; ImageTest
// installs it before each test and puts the previous function back afterwards, so autoscale
// results don't depend on the real display. Image tests build windows from Lua table text and
// compare sizes, flags and the names asked of the shelf. Layer tests add probe windows while
// different layers are selected and read their visible flags.
void Screen800(int* w, int* h)
{
    *w = 800;
    *h = 600;
}

class ImageTest : public WidgetFixture {
protected:
    void SetUp() override {
        WidgetFixture::SetUp();
        previous = SetImageScreenSizeFunc(&Screen800);
    }
    void TearDown() override {
        SetImageScreenSizeFunc(previous);
        WidgetFixture::TearDown();
    }
    TImage* Make(const std::string& description) {
        auto* image = new TImage(true);
        dlg->AddChild(image, true);
        auto table = lua.Table(description);
        // The style gets a raw pointer, so the table is held in a local that lasts until Init has
        // read it.
        TWindowStyle style(table.get());
        image->Init(&style);
        return image;
    }
    TScreenSizeFunc previous = nullptr;
};

TEST_F(ImageTest, SizeFollowsTextureScaleTurnAndAutoscale)
{
    shelf.Put("wide", 100, 50);
    shelf.Put("bg", 512, 384);
    shelf.Put("huge", 1600, 1200);
    struct Case {
        const char* description;
        int w, h;
        float scale;
    };
    // The turn swaps the sides before scaling: 100x50 becomes 50x100, then 100x200 at scale 2. At
    // 0.33 the height of 16.5 comes out as 17, not cut to 16. Autoscale fits the screen height,
    // 600/384 for "bg" and 600/1200 for "huge", but an explicit scale wins over it. A missing
    // texture keeps the given w and h at scale 1.
    const Case cases[] = {
        {"{image='wide'}", 100, 50, 1.0f},
        {"{image='wide', scale=2, rotate=true}", 100, 200, 2.0f},
        {"{image='wide', scale=0.33}", 33, 17, 0.33f},
        {"{image='bg', autoscale=true}", 800, 600, 600.0f / 384.0f},
        {"{image='huge', autoscale=true}", 800, 600, 0.5f},
        {"{image='bg', autoscale=true, scale=2}", 1024, 768, 2.0f},
        {"{image='missing', autoscale=true, w=30, h=20}", 30, 20, 1.0f},
    };
    for (const Case& c : cases) {
        TImage* image = Make(c.description);
        EXPECT_EQ(image->GetWidth(), c.w) << c.description;
        EXPECT_EQ(image->GetHeight(), c.h) << c.description;
        EXPECT_FLOAT_EQ(image->GetScale(), c.scale) << c.description;
    }
}

TEST_F(ImageTest, OptionsAreAppendedToTheAssetName)
{
    struct Case {
        const char* description;
        const char* asked;
    };
    // Options follow one question mark, each with its own trailing comma; a mask is joined with a
    // bar instead.
    const Case cases[] = {
        {"{image='a'}", "a"},
        {"{image='a', alpha=true}", "a?alpha,"},
        {"{image='a', mipmap=true}", "a?mipmap,"},
        {"{image='a', alpha=true, mipmap=true}", "a?alpha,mipmap,"},
        {"{image='a', mask='m'}", "a|m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        // Names pile up across calls, so the list is emptied to leave only this case's request.
        shelf.asked.clear();
        Make(c.description);
        EXPECT_EQ(shelf.asked.size(), 1u) << c.description;
        // Skips to the next case instead of indexing a list that may be empty.
        if (shelf.asked.size() != 1u)
            continue;
        EXPECT_EQ(shelf.asked[0], c.asked) << c.description;
    }
    shelf.asked.clear();
    Make("{mask='m'}");
    EXPECT_TRUE(shelf.asked.empty()) << "no image name loads nothing";
}

TEST_F(ImageTest, OpacityAndFlipFlags)
{
    shelf.Put("solid", 10, 10, false);
    shelf.Put("clear", 10, 10, true);
    EXPECT_TRUE(Make("{image='solid'}")->HasFlags(kWindowOpaque));
    EXPECT_FALSE(Make("{image='clear'}")->HasFlags(kWindowOpaque));
    // Asking for alpha makes the window non-opaque even though the texture itself is solid.
    EXPECT_FALSE(Make("{image='solid', alpha=true}")->HasFlags(kWindowOpaque));
    TImage* image = Make("{image='solid'}");
    // The opaque flag must follow alpha both ways: lost at 0.5 and regained at 1.
    image->SetAlpha(0.5f);
    EXPECT_FALSE(image->HasFlags(kWindowOpaque));
    image->SetAlpha(1.0f);
    EXPECT_TRUE(image->HasFlags(kWindowOpaque));
    // The horizontal flip adds bit 0x01 and the vertical flip 0x02; bit 0x10 is set in all three
    // cases.
    EXPECT_EQ(Make("{image='solid', hflip=true}")->GetDrawFlags(), 0x11);
    EXPECT_EQ(Make("{image='solid', vflip=true}")->GetDrawFlags(), 0x12);
    EXPECT_EQ(Make("{image='solid', hflip=true, vflip=true}")->GetDrawFlags(), 0x13);
    EXPECT_TRUE(Make("{}")->HasFlags(kWindowMarked));
}

class LayerTest : public WidgetFixture {
protected:
    // The child joins whichever layer is selected at the time of the call, so tests pick a layer
    // first.
    ProbeWindow* Child(TLayeredWindow* parent, const char* name) {
        auto* w = new ProbeWindow(&log, name, TRect(0, 0, 5, 5));
        parent->AddChild(w, true);
        return w;
    }
    static bool Visible(TWindow* w) { return w->HasFlags(kWindowVisible); }
};

TEST_F(LayerTest, SelectShowsOneLayerAndMinusOneSharesLaterChildren)
{
    auto* layered = new TLayeredWindow(3);
    dlg->AddChild(layered, true);
    ProbeWindow* a = Child(layered, "a");
    layered->SelectLayer(1);
    ProbeWindow* b = Child(layered, "b");
    layered->SelectLayer(2);
    ProbeWindow* c = Child(layered, "c");
    EXPECT_FALSE(Visible(a));
    EXPECT_FALSE(Visible(b));
    EXPECT_TRUE(Visible(c));

    layered->SelectLayer(-1);
    EXPECT_TRUE(Visible(a)) << "layer -1 shows layer 0";
    EXPECT_FALSE(Visible(b));
    // Added while -1 is selected, this child belongs to all three layers, whereas b stays in layer
    // 1 alone.
    ProbeWindow* shared = Child(layered, "shared");
    // Ending on 0 matters: it makes the later SelectLayer(0) a repeat of the current layer.
    for (int n : {1, 2, 0}) {
        layered->SelectLayer(n);
        EXPECT_TRUE(Visible(shared)) << n;
        EXPECT_EQ(Visible(b), n == 1) << n;
    }

    // The current layer again, or a layer that does not exist: nothing.
    c->SetVisible(true);
    // c belongs to layer 2 but was just shown by hand, so it would be hidden again if this call
    // redid the switch.
    layered->SelectLayer(0);
    EXPECT_TRUE(Visible(c));
    // With three layers the accepted numbers run from -1 to 2; these two calls sit just outside
    // either end.
    layered->SelectLayer(3);
    layered->SelectLayer(-2);
    EXPECT_EQ(layered->GetCurrentLayer(), 0);
    EXPECT_TRUE(Visible(c));
    EXPECT_TRUE(logCapture.Contains("SelectLayer: layer 3"));
    EXPECT_TRUE(logCapture.Contains("SelectLayer: layer -2"));
}

TEST_F(LayerTest, RemovedChildLeavesEveryLayer)
{
    auto* layered = new TLayeredWindow(2);
    dlg->AddChild(layered, true);
    layered->SelectLayer(-1);
    ProbeWindow* shared = Child(layered, "shared");
    ASSERT_EQ(layered->GetLayer(0).size(), 1u);
    ASSERT_EQ(layered->GetLayer(1).size(), 1u);
    // Removal detaches the child without destroying it, so the test deletes it below.
    layered->RemoveChild(shared);
    EXPECT_TRUE(layered->GetLayer(0).empty());
    EXPECT_TRUE(layered->GetLayer(1).empty());
    EXPECT_EQ(shared->GetParent(), nullptr);
    // Deleted before the next layer switch, so that a pointer left behind in a layer would then
    // refer to a dead window.
    delete shared;
    layered->SelectLayer(1);  // no stale window is touched
}

TEST(ClearFlags, RecursiveClearsTheWholeSubtree)
{
    TWindow top;
    auto* child = new TWindow();
    auto* grandchild = new TWindow();
    top.AddChild(child, false);
    child->AddChild(grandchild, false);
    // The first argument is the mask of flags to keep, so the complement clears just the visible
    // flag. With false the pass reaches the direct child and leaves the grandchild alone.
    TWindowClearFlags flat(~uint32_t(kWindowVisible), false);
    top.RunSpider(&flat, false);
    EXPECT_FALSE(child->HasFlags(kWindowVisible));
    EXPECT_TRUE(grandchild->HasFlags(kWindowVisible));
    // The child's flag is already clear from the first pass, and the recursive pass must still go
    // through it to the grandchild.
    TWindowClearFlags deep(~uint32_t(kWindowVisible), true);
    top.RunSpider(&deep, false);
    EXPECT_FALSE(grandchild->HasFlags(kWindowVisible));
}

}  // namespace
