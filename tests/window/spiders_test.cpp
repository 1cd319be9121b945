// Spiders: walks that survive removal of the visited child, fitting, the
// modal-popped notification order and the default/cancel button search.
#include <gtest/gtest.h>

#include "core/window/windowspiders.h"
#include "window/window_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Records the names it visits and optionally detaches each visited child.
class RecordingSpider : public TWindowSpider {
public:
    RecordingSpider(TWindow* parent, bool detach, const char* stopAt = nullptr)
        : m_parent(parent), m_detach(detach), m_stopAt(stopAt) {}
    // The name is recorded and the child detached before the stop test, so the window that ends
    // the walk is both listed and removed. The comparison is by content, since names holds
    // std::string.
    bool Visit(TWindow* window) override {
        names.push_back(window->GetName().c_str());
        if (m_detach) {
            m_parent->RemoveChild(window);
            detached.push_back(window);
        }
        return !(m_stopAt && names.back() == m_stopAt);
    }
    ~RecordingSpider() override {
        // A detached window no longer belongs to its parent, so the spider frees it. This happens
        // only when the spider goes out of scope, after RunSpider has returned and the checks are
        // done.
        for (TWindow* w : detached) delete w;
    }
    std::vector<std::string> names;
    std::vector<TWindow*> detached;

private:
    TWindow* m_parent;
    bool m_detach;
    const char* m_stopAt;
};

class SpiderTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        box = Add(screen, "box", TRect(0, 0, 100, 100));
        for (const char* n : {"a", "b", "c", "d"}) Add(box, n, TRect(0, 0, 10, 10));  // front: d
    }
    ProbeWindow* box = nullptr;
};

TEST_F(SpiderTest, WalkOrderAndRemovalOfVisitedChild)
{
    struct Case {
        bool reverse;
        bool detach;
        const char* stopAt;
        std::vector<std::string> want;
        size_t left;
    };
    // In the last row the reverse walk visits a and then b; both are detached before Visit returns
    // false, which leaves 2 of the 4 children.
    const Case cases[] = {
        {false, false, nullptr, {"d", "c", "b", "a"}, 4},
        {true, false, nullptr, {"a", "b", "c", "d"}, 4},
        {false, true, nullptr, {"d", "c", "b", "a"}, 0},
        {true, true, nullptr, {"a", "b", "c", "d"}, 0},
        {false, false, "c", {"d", "c"}, 4},
        {true, true, "b", {"a", "b"}, 2},
    };
    for (const Case& c : cases) {
        // Each case gets a parent of its own, because the detaching walks empty it.
        auto* fresh = Add(screen, "fresh", TRect(0, 0, 100, 100));
        for (const char* n : {"a", "b", "c", "d"}) Add(fresh, n, TRect(0, 0, 10, 10));
        RecordingSpider spider(fresh, c.detach, c.stopAt);
        fresh->RunSpider(&spider, c.reverse);
        EXPECT_EQ(spider.names, c.want) << "reverse=" << c.reverse << " detach=" << c.detach;
        EXPECT_EQ(fresh->GetChildList()->Size(), c.left);
    }
}

TEST_F(SpiderTest, FitToChildrenNeverShrinks)
{
    struct Case {
        int right1, right2, want;
    };
    // Only the width differs: the farthest right edge is 150 in the first case, so the window
    // grows from 100; in the second it is 90 and the 100 stays. The height comes from k2's bottom
    // edge, 120, both times.
    for (const Case& c : {Case{80, 150, 150}, Case{80, 90, 100}}) {
        auto* w = Add(screen, "w", TRect(0, 0, 100, 100));
        Add(w, "k1", TRect(0, 0, c.right1, 10));
        Add(w, "k2", TRect(10, 0, c.right2, 120));
        w->FitToChildren();
        EXPECT_EQ(w->GetWidth(), c.want);
        EXPECT_EQ(w->GetHeight(), 120);
    }
}

TEST_F(SpiderTest, DeleteChildrenDefersDeletion)
{
    int destroyed = 0;
    // The probes share one counter, which tells being taken off the list (still 0) apart from
    // being destroyed (4 once the manager has run its pending deletions).
    for (TWindow* child : box->GetChildList()->GetStorage()) static_cast<ProbeWindow*>(child)->destroyed = &destroyed;
    box->DeleteChildren();
    EXPECT_TRUE(box->GetChildList()->IsEmpty());
    EXPECT_EQ(destroyed, 0);
    manager->DestroyPendingWindows();
    EXPECT_EQ(destroyed, 4);
}

TEST_F(SpiderTest, FindDefaultAndCancel)
{
    auto* modal = Push("dlg");
    // The ok button sits one level below the dialog, so finding it proves that the search
    // descends.
    auto* panel = Add(modal, "panel", TRect(0, 0, 100, 100));
    auto* ok = AddButton(panel, "ok", TRect(0, 0, 10, 10), kWindowDefaultButton);
    auto* hiddenCancel = AddButton(modal, "hiddenCancel", TRect(0, 0, 10, 10), kWindowCancelButton);
    hiddenCancel->SetVisible(false);
    {
        FindDefault spider;
        modal->RunSpider(&spider, false);
        EXPECT_EQ(spider.defaultButton, ok);
        EXPECT_EQ(spider.cancelButton, nullptr) << "a hidden button is never chosen";
    }
    auto* cancel = AddButton(panel, "cancel", TRect(0, 0, 10, 10), kWindowCancelButton);
    {
        // The results stay in the spider's fields, so each search starts with a new one.
        FindDefault spider;
        modal->RunSpider(&spider, false);
        EXPECT_EQ(spider.defaultButton, ok);
        EXPECT_EQ(spider.cancelButton, cancel);
    }
    // A window that is not a button is searched below, even with the flag.
    SetButtonLink(TButtonLink());
    {
        FindDefault spider;
        modal->RunSpider(&spider, false);
        EXPECT_EQ(spider.defaultButton, nullptr);
    }
}

TEST_F(SpiderTest, LeaveSpiderTellsHoveringWindowsOfSubtree)
{
    // kid is a grandchild of box, and its parent "a" does not track hovering. The forward walk
    // reaches c before a, hence "c:Leave" comes before "kid:Leave".
    auto* kid = Add(static_cast<TWindow*>(box->FindChild("a", 1)), "kid", TRect(0, 0, 5, 5));
    kid->TrackHover(true);
    static_cast<ProbeWindow*>(box->FindChild("c", 1))->TrackHover(true);
    // Drops whatever the setup logged, so that the comparison below sees the walk's events alone.
    log.clear();
    TLeaveSpider spider(screen);
    box->RunSpider(&spider, false);
    EXPECT_EQ(log, (EventLog{"c:Leave", "kid:Leave"}));
}

}  // namespace
