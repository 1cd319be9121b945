// The root screen and the manager inside the running engine: the screen made
// by the first display mode, the per-frame update and draw of the modal
// stack, the frame move, quitting, and the Lua-side calls of the manager.
#include <gtest/gtest.h>

#include "engine/application_fixture.h"
#include "core/script/luamessage.h"
#include "core/script/script.h"
#include "core/base/task.h"
#include "platform/framework.h"
#include "window/script_link_fake.h"
#include "window/window_fixture.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Notes the query value of every readiness check, which tells the two task passes of a frame
// apart: the frame move asks with 0 and the update with 1. The vector belongs to the test and must
// outlive the task.
class CountingTask : public TTask {
public:
    explicit CountingTask(std::vector<int>* passes) : m_passes(passes) {}
    bool Run() override { return true; }
    bool IsReady(int query) override {
        m_passes->push_back(query);
        return true;
    }

private:
    std::vector<int>* m_passes;
};

// Runs the window manager that the platform object makes inside a built application. The manager
// is fetched after Build because it does not exist earlier, and a failed assertion there keeps the
// test body from running with a null pointer.
class ScreenAppTest : public ApplicationFixture {
protected:
    void SetUp() override {
        ApplicationFixture::SetUp();
        Build("--multiple");
        manager = GetWindowManager();
        ASSERT_NE(manager, nullptr) << "the platform object makes the window manager";
    }
    TWindowManager* manager = nullptr;
    EventLog log;
};

TEST_F(ScreenAppTest, FirstDisplayModeMakesTheRootScreen)
{
    TPlatformImpl* platform = app->GetPlatformImpl();
    platform->SetDisplayModeImpl(640, 480, false, false, 0);
    // The cast gives null if the root window is of another type, so this also checks that the
    // display mode made a TScreen.
    auto* screen = WindowCast<TScreen>(manager->GetRootWindow());
    ASSERT_NE(screen, nullptr);
    // The root screen is the bottom of the modal stack and therefore its top as well while no
    // dialog is open.
    EXPECT_EQ(manager->GetTopModal(), screen);
    EXPECT_EQ(screen->GetRectRef(), TRect(0, 0, 640, 480));
    EXPECT_FALSE(screen->GetClock()->IsPaused()) << "attached: its clock runs";
    platform->SetDisplayModeImpl(800, 600, false, false, 0);
    EXPECT_EQ(manager->GetRootWindow(), screen);
    EXPECT_EQ(screen->GetRectRef(), TRect(0, 0, 640, 480)) << "later modes keep its size";
}

TEST_F(ScreenAppTest, UpdateDrawsModalStackBetweenBeginAndEnd)
{
    // The renderer is declared before the scope that installs it, so it is destroyed after the
    // scope has ended.
    RecordingRenderer renderer(TRect(0, 0, 800, 600));
    ScopedRenderer scope(&renderer);
    auto* screen = new TScreen();
    manager->SetRootWindow(screen);
    EXPECT_EQ(screen->GetRectRef(), TRect(0, 0, 800, 600)) << "sized to the renderer's viewport";
    screen->AddChild(new ProbeWindow(&log, "game", TRect(0, 0, 800, 600)), true);
    auto* dialog = new TModalWindow();
    manager->PushModal(dialog);
    dialog->SetSize(200, 100);
    dialog->AddChild(new ProbeWindow(&log, "dialogKid", TRect(0, 0, 10, 10)), true);
    auto* overlay = new ProbeWindow(&log, "overlay", TRect(0, 0, 5, 5));
    manager->AddOverlayWindow(overlay);

    manager->Update();
    EXPECT_EQ(renderer.calls.front(), "BeginDraw");
    EXPECT_EQ(renderer.calls[1], "ClearDepth");
    EXPECT_EQ(renderer.calls.back(), "EndDraw");
    // The stack is drawn from the bottom up, with the overlay after the topmost modal window.
    EXPECT_EQ(log, (EventLog{"game:Draw", "game:DrawAfter", "dialogKid:Draw", "dialogKid:DrawAfter", "overlay:Draw",
                             "overlay:DrawAfter"}));
    // Drawing clears the mark that asks for a new frame.
    EXPECT_FALSE(manager->IsChanged());

    // Top modal only: the lower modal windows are not drawn.
    manager->SetTopModalOnly(true);
    log.clear();
    manager->Update();
    EXPECT_EQ(log, (EventLog{"dialogKid:Draw", "dialogKid:DrawAfter", "overlay:Draw", "overlay:DrawAfter"}));
    manager->SetTopModalOnly(false);

    // An opaque full-screen modal window hides the ones below it.
    auto* cover = new TModalWindow();
    manager->PushModal(cover);
    cover->SetSize(800, 600);
    auto* fill = new ProbeWindow(&log, "fill", TRect(0, 0, 800, 600));
    cover->AddChild(fill, true);
    // The flag is set on the child but asked of the modal window: a child that covers it
    // completely makes the whole window opaque.
    fill->ChangeFlags(kWindowOpaque, true);
    ASSERT_TRUE(cover->HasFlags(kWindowOpaque));
    log.clear();
    renderer.calls.clear();
    manager->Update();
    EXPECT_EQ(log, (EventLog{"fill:Draw", "fill:DrawAfter", "overlay:Draw", "overlay:DrawAfter"}));
    // A root screen draws itself with a fill of the viewport, so a frame without one shows that
    // the walk started above it.
    EXPECT_TRUE(renderer.Matching("Fill").empty()) << "the screen below is not drawn";

    // A frame that cannot begin draws nothing.
    renderer.beginResult = false;
    log.clear();
    manager->Update();
    EXPECT_TRUE(log.empty());
    renderer.beginResult = true;

    // A lost device skips the drawing of the windows.
    app->GetPlatformImpl()->SetDeviceLost(true);
    log.clear();
    manager->Update();
    EXPECT_EQ(log, (EventLog{"overlay:Draw", "overlay:DrawAfter"}));
    app->GetPlatformImpl()->SetDeviceLost(false);
}

TEST_F(ScreenAppTest, PopDuringDrawingStopsTheWalk)
{
    RecordingRenderer renderer(TRect(0, 0, 800, 600));
    ScopedRenderer scope(&renderer);
    // Removes the top modal window from inside its own drawing, while the manager is walking the
    // stack. The window that goes is the second one, which has not been drawn yet.
    struct Popper : ProbeWindow {
        using ProbeWindow::ProbeWindow;
        void Draw() override {
            ProbeWindow::Draw();
            GetWindowManager()->PopModal();
        }
    };
    manager->SetRootWindow(new TScreen());
    auto* first = new TModalWindow();
    manager->PushModal(first);
    first->AddChild(new Popper(&log, "popper", TRect(0, 0, 5, 5)), true);
    auto* second = new TModalWindow();
    manager->PushModal(second);
    second->AddChild(new ProbeWindow(&log, "late", TRect(0, 0, 5, 5)), true);
    manager->Update();
    // The drawing already under way is finished, so popper still gets its DrawAfter. The late
    // window hears that it was popped and is not drawn.
    EXPECT_EQ(log, (EventLog{"popper:Draw", "late:ModalPopped", "popper:DrawAfter"}))
        << "skip-draw ends the walk before the next modal window";
}

TEST_F(ScreenAppTest, ScreenFillsTheCurrentViewport)
{
    RecordingRenderer renderer(TRect(0, 0, 1024, 768));
    ScopedRenderer scope(&renderer);
    TScreen screen;
    // The screen's own size must play no part: the fill covers the renderer's viewport, 1024 x
    // 768, and not 100 x 100.
    screen.SetSize(100, 100);
    screen.Draw();
    EXPECT_EQ(renderer.calls, (std::vector<std::string>{"Fill 0,0,1024,768"}));
}

TEST_F(ScreenAppTest, FrameMoveRunsTasksMessagesAndDestruction)
{
    FakeScriptLink script;
    manager->SetWindowScript(&script);
    manager->SetRootWindow(new TScreen());
    std::vector<int> platformPasses, modalPasses;
    app->AddTask(new CountingTask(&platformPasses));
    auto* dialog = new TModalWindow();
    manager->PushModal(dialog);
    dialog->AddTask(new CountingTask(&modalPasses));
    manager->PostMessage(new TMessage(kGeneric, "queued"));
    manager->PopModal();  // pending until the end of the frame move
    // The frame move destroys the popped dialog, so the pointer is dropped before it can dangle.
    dialog = nullptr;
    // With the pop pending the root screen is the top modal window again. Both windows now hold a
    // task that writes to the same vector, and the single entry expected below shows that just one
    // of them was asked.
    manager->GetTopModalWindow()->AddTask(new CountingTask(&modalPasses));

    EXPECT_TRUE(manager->FrameMove(0.016f));
    EXPECT_EQ(platformPasses, (std::vector<int>{0}));
    EXPECT_EQ(modalPasses, (std::vector<int>{0}));
    EXPECT_EQ(script.received, (std::vector<std::string>{"0:queued"}));
    // Destroying the dialog comes after the messages have been dispatched, so its closed message
    // waits for the next frame.
    ASSERT_EQ(manager->GetQueuedMessageCount(), 1u) << "the popped dialog's closed message";

    RecordingRenderer renderer(TRect(0, 0, 800, 600));
    ScopedRenderer scope(&renderer);
    manager->Update();
    // The update asks the tasks a second time, now with 1, for the platform's list and for the top
    // modal window's.
    EXPECT_EQ(platformPasses, (std::vector<int>{0, 1}));
    EXPECT_EQ(modalPasses, (std::vector<int>{0, 1}));
    // The script link is a local object, so the manager must let go of it before the test returns.
    manager->SetWindowScript(nullptr);
}

TEST_F(ScreenAppTest, QuitMessageEndsTheProgramWithZero)
{
    manager->SetRootWindow(new TScreen());
    auto* w = new ProbeWindow(&log, "w", TRect(0, 0, 10, 10));
    manager->GetRootWindow()->AddChild(w, true);
    TWinMessage drain;
    // Emptying the queue first ensures that a quit message found later comes from the message
    // posted here.
    while (TFramework::Get().PeekMessage(drain, true)) {}
    // The message names a window as its target, yet the manager acts on it before any window sees
    // it.
    manager->PostMessage(new TMessage(kQuitNow, "quit", w));
    manager->DispatchMessages();
    EXPECT_TRUE(log.empty()) << "never offered to a window";
    TWinMessage message;
    bool quit = false;
    while (TFramework::Get().PeekMessage(message, true))
        if (message.message == kWmQuit) {
            quit = true;
            // The wParam of the quit message is the exit code of the program.
            EXPECT_EQ(message.wParam, 0u);
        }
    EXPECT_TRUE(quit);
}

TEST_F(ScreenAppTest, ShutdownDestroysEverything)
{
    manager->SetRootWindow(new TScreen());
    int destroyed = 0;
    auto* w = new ProbeWindow(&log, "w", TRect(0, 0, 10, 10));
    // The probe window reports its destruction through this pointer, since the window itself can't
    // be asked afterwards.
    w->destroyed = &destroyed;
    manager->GetRootWindow()->AddChild(w, true);
    manager->PushModal(new TModalWindow());
    manager->DestroyAll();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(manager->GetTopModal(), nullptr);
    EXPECT_EQ(manager->GetRootWindow(), nullptr);
    // Closing windows can queue messages, as the frame move test shows; none may be left once the
    // windows they speak of are gone.
    EXPECT_EQ(manager->GetQueuedMessageCount(), 0u);
    manager->DestroyAll();  // a second run finds everything empty
}

// --- The manager's Lua-side calls, with a real script ---

class ManagerScriptTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        host = std::make_unique<TScript>();
        link.script = host.get();
        manager->SetWindowScript(&link);
    }
    void TearDown() override {
        // The order matters: the manager lets go of the link, the base class takes down the
        // windows, and the Lua state is closed last, when nothing can call into it any more.
        manager->SetWindowScript(nullptr);
        WindowFixture::TearDown();
        host.reset();
    }
    // Evaluates a Lua expression and returns its value as text. A value that has no string form,
    // such as nil, gives "nil". The result is popped again, because several tests check afterwards
    // that the Lua stack is empty.
    std::string Global(const char* expression) {
        lua_State* L = host->GetLuaState();
        std::string code = std::string("return ") + expression;
        if (luaL_dostring(L, code.c_str()) != 0) return "error";
        std::string value = lua_tostring(L, -1) ? lua_tostring(L, -1) : "nil";
        lua_pop(L, 1);
        return value;
    }

    std::unique_ptr<TScript> host;
    FakeScriptLink link;
};

TEST_F(ManagerScriptTest, DisplayDialogPassesTextsAsValues)
{
    // The Lua function receives a single table: the script name is its first array entry, and the
    // other texts are named fields.
    host->DoLuaString("function DisplayDialog(t) gScript, gBody, gTitle, gName = t[1], t.body, t.title, t.name end");
    manager->DisplayDialog("a.lua", "", "Title", "dlg");
    EXPECT_EQ(Global("gScript"), "a.lua");
    EXPECT_EQ(Global("gBody"), "");
    EXPECT_EQ(Global("gTitle"), "Title");
    EXPECT_EQ(Global("gName"), "dlg");

    // A text that would close a long bracket stays text and runs nothing.
    const char* hostile = "]=====], title=os.exit() --";
    manager->DisplayDialog("a.lua", hostile, "x]]y", "n");
    EXPECT_EQ(Global("gBody"), hostile);
    EXPECT_EQ(Global("gTitle"), "x]]y");
    EXPECT_EQ(lua_gettop(host->GetLuaState()), 0);
}

TEST_F(ManagerScriptTest, DisplayDialogWithoutLuaFunctionIsLogged)
{
    // No DisplayDialog was defined in this script, so the call has to come back with a log entry
    // and not a Lua error.
    manager->DisplayDialog("a.lua", "b", "t", "n");
    EXPECT_TRUE(logCapture.Contains("no DisplayDialog function"));
}

TEST_F(ManagerScriptTest, RunScriptInWindowAndTopModalOnly)
{
    auto* w = Add(screen, "w", TRect(0, 0, 1, 1));
    // The link starts from a known stack and zeroed counters, as the setup may already have pushed
    // windows.
    link.stack = {screen};
    link.pushes = link.pops = 0;
    // The script returns three values that nobody collects. They have to be removed, or the Lua
    // stack would grow with every call.
    manager->RunScriptInWindow(w, "gRan = 'yes'; return 1, 2, 3");
    EXPECT_EQ(Global("gRan"), "yes");
    EXPECT_EQ(lua_gettop(host->GetLuaState()), 0);
    EXPECT_EQ(link.pushes, 1);
    EXPECT_EQ(link.pops, 1);
    EXPECT_EQ(link.stack, (std::vector<TWindow*>{screen})) << "pushed and popped again";
    host->DoLuaString("SetTopModalOnly(true)");
    EXPECT_TRUE(manager->IsTopModalOnly());
    host->DoLuaString("SetTopModalOnly(false)");
    EXPECT_FALSE(manager->IsTopModalOnly());
}

TEST_F(ManagerScriptTest, LuaPostedMessageReachesFocusWindowAsItsHeldMessage)
{
    // Keeps the address of the message it is given and reports it as handled. It does not call the
    // base class, so it leaves no entry in the log.
    struct Catcher : ProbeWindow {
        using ProbeWindow::ProbeWindow;
        bool OnMessage(TMessage* m) override {
            got = m;
            return true;
        }
        TMessage* got = nullptr;
    };
    auto* dlg = Push("dlg");
    auto* catcher = new Catcher(&log, "catcher", TRect(0, 0, 1, 1));
    dlg->AddChild(catcher, true);
    // The focus lies on catcher while the wrapper below is addressed to inner, so the test can see
    // which window gets which message.
    dlg->SetFocusWindow(catcher);
    auto* inner = Add(dlg, "inner", TRect(0, 0, 1, 1));
    log.clear();
    lua_State* L = host->GetLuaState();
    auto* held = new TMessage(kButtonPress, "lua");
    // The message is put on the Lua stack, and the wrapper made next takes it from there, so the
    // order of these lines is fixed.
    PushLuaMessage(L, held);
    auto* wrapper = new TLuaMessageWrapper(L);
    wrapper->SetWindow(inner);
    manager->PostMessage(wrapper);
    manager->DispatchMessages();
    // The focus window receives the held message and not the wrapper around it. Only the addresses
    // are compared, as the message may already have been deleted by now.
    EXPECT_EQ(catcher->got, held);
    EXPECT_EQ(log, (EventLog{"inner:Message lua"})) << "the climb sees the wrapper itself";
    EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
