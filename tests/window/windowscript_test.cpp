// The window script: dialogs described in Lua opened with DoModal and closed
// by a click, the message handshake with the waiting dialog coroutine,
// nested dialogs from a button's command, refused waits, and the window
// library's helpers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "core/base/log.h"
#include "core/file/path.h"
#include "core/script/luamessage.h"
#include "core/script/script.h"
#include "core/window/windowscript.h"
#include "core/window/windowstyle.h"
#include "core/asset/assetmanager.h"
#include "core/sound/oggdatasource.h"
#include "core/sound/sound.h"
#include "core/sound/sounddatasource.h"
#include "core/sound/soundmanager.h"
#include "platform/mixer.h"
#include "sound/sound_fixtures.h"
#include "window/window_fixture.h"
#include "support/luaglobal.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// A test-only closing button: a left press fires it. With "close" it posts
// kCloseWindow named after its modal window and makes its name the dialog's
// result; with "command" it hands that Lua function to the window script
// with a kCommandOnly message "LuaAction:<name>".
class CloseButton : public TWindow {
public:
    static TWindow* Create() { return new CloseButton(); }
    static const void* ClassId() { return reinterpret_cast<const void*>(&CloseButton::Create); }
    bool IsA(const void* id) const override { return id == ClassId() || TWindow::IsA(id); }

    void Init(TWindowStyle* style) override
    {
        TWindow::Init(style);
        m_close = style->GetBool("close", false);
        m_command.reset(style->GetFunction("command"));
    }
    bool OnMouseDown(const TPoint*) override { return true; }
    bool OnMouseUp(const TPoint*) override
    {
        TWindowManager* manager = GetWindowManager();
        TWindowScript* script = static_cast<TWindowScript*>(manager->GetWindowScript());
        TModalWindow* modal = GetModalParent();
        if (m_close && modal) {
            manager->PostMessage(new TMessage(kCloseWindow, modal->GetName()));
            lua_State* L = script->GetLuaState();
            LuaPushStr(L, GetName());
            lua_setfield(L, LUA_GLOBALSINDEX, "gReturnValue");
        }
        if (m_command) {
            m_command->Push();
            manager->OnScriptMessage(new TMessage(kCommandOnly, str("LuaAction:") + GetName()),
                                     new TLuaFunction(script->GetLuaState()));
        }
        return true;
    }

private:
    bool m_close = false;
    std::unique_ptr<TLuaFunction> m_command;
};

class WindowScriptTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        script = new TWindowScript();
        manager->SetWindowScript(script);
        // A class registered after the library ran.
        manager->RegisterWindowClass("CloseButton", &CloseButton::Create);
        lua_State* L = script->GetLuaState();
        TWindowScript* self = script;
        LuaRegisterNative(
            L, "Deliver",
            [](lua_State* L, void* data) {
                TWindowScript* s = *static_cast<TWindowScript**>(data);
                s->ReceiveMessage(new TMessage(kGeneric, LuaToStrState(L, 1)), nullptr);
                return 0;
            },
            &self, sizeof self);
    }
    void TearDown() override
    {
        delete script;
        WindowFixture::TearDown();
        for (auto& file : files) RegisterMemoryFile(str(file->first.c_str()), nullptr, 0);
    }

    // Runs Lua text on the main thread (a returned function starts the
    // dialog coroutine).
    void Run(const std::string& text) { ASSERT_EQ(script->DoLuaString(str(text.c_str())), 0) << text; }
    std::string Global(const char* name) { return LuaGlobalText(script->GetLuaState(), name); }
    // A dialog file held in memory under "dialogs/<name>".
    std::string Write(const std::string& name, const std::string& text)
    {
        std::string path = "dialogs/" + name;
        files.push_back(std::make_unique<std::pair<std::string, std::string>>(path, text));
        RegisterMemoryFile(str(files.back()->first.c_str()), files.back()->second.data(), files.back()->second.size());
        return path;
    }
    void Pump()
    {
        for (int i = 0; i < 8; ++i) {
            manager->DispatchMessages();
            manager->DestroyPendingWindows();
        }
    }
    void Click(int x, int y)
    {
        manager->HandleEvent(Event(kPlatformEventLeftDown, x, y));
        manager->HandleEvent(Event(kPlatformEventLeftUp, x, y));
        Pump();
    }
    int Depth()
    {
        int depth = 0;
        for (TWindow* w = manager->GetTopModal(); w; w = w->GetParent()) ++depth;
        return depth;
    }

    std::vector<std::unique_ptr<std::pair<std::string, std::string>>> files;
    TWindowScript* script = nullptr;
};

TEST_F(WindowScriptTest, DoModalReturnsTheNameOfTheClosingButtonClicked)
{
    std::string path = Write("ask.lua", R"(
MakeDialog {
  Window { name = "panel", x = 10, y = 10, w = 300, h = 200,
    CloseButton { name = "ok", x = 20, y = 20, w = 50, h = 30, close = true },
    CloseButton { name = "cancel", x = 100, y = 20, w = 50, h = 30, close = true },
  },
}
)");
    // DoModal and DisplayDialog both return when their dialog closes.
    const std::string openers[] = {"DoModal([[" + path + "]])", "DisplayDialog({[[" + path + "]], body = 'b'})"};
    for (const std::string& opener : openers) {
        SCOPED_TRACE(opener);
        Run("result = 'none'; return function() result = " + opener + " end");
        EXPECT_EQ(script->GetState(), 3) << opener;
        EXPECT_EQ(Depth(), 2) << opener;
        if (Depth() != 2)
            continue;
        TWindow* top = manager->GetTopModal();
        EXPECT_EQ(std::string(top->GetName().c_str()), path);
        TWindow* ok = top->FindChild("ok", -1);
        EXPECT_NE(ok, nullptr);
        if (!ok)
            continue;
        EXPECT_EQ(ok->GetParent()->GetName(), str("panel"));
        EXPECT_EQ(ok->GetGlobalRect().left, 30);
        EXPECT_FALSE(ok->HasFlags(kWindowInitPending));

        Click(35, 35);
        EXPECT_EQ(Global("result"), "ok") << opener;
        EXPECT_EQ(Global("gReturnValue"), "nil");
        EXPECT_EQ(Depth(), 1);
        EXPECT_EQ(script->GetState(), 0);
    }
    Run("bodyText = gDialogTable.body");
    EXPECT_EQ(Global("bodyText"), "b");

    // An empty dialog script opens nothing.
    Run("return function() result = DisplayDialog({}) end");
    EXPECT_EQ(Global("result"), "nil");
    EXPECT_EQ(Depth(), 1);
}

TEST_F(WindowScriptTest, MessagesResumeTheWaitingCoroutineOrQueueNewestFirst)
{
    // While waiting: HandleGetMessage returns (message, nil) at once.
    Run("return function() local m, c = HandleGetMessage(); got = m.name .. ':' .. m.type .. ':' .. type(c) end");
    ASSERT_EQ(script->GetState(), 3);
    script->ReceiveMessage(new TMessage(kButtonPress, "hello"), nullptr);
    EXPECT_EQ(Global("got"), "hello:3:nil");

    // While running: queued, and WaitForMessage gives the newest first.
    Run("return function() Deliver('first'); Deliver('second'); queued = #gMessageQueue; "
        "a = WaitForMessage().name; b = WaitForMessage().name end");
    EXPECT_EQ(Global("queued"), "2");
    EXPECT_EQ(Global("a"), "second");
    EXPECT_EQ(Global("b"), "first");

    // A button's command: (kCommandOnly message, function), and
    // WaitForMessage runs the command and waits on.
    Run("return function() msg = WaitForMessage() end");
    Run("function cmd() ran = coroutine.running() ~= nil; return 'r' end");
    lua_State* L = script->GetLuaState();
    lua_getfield(L, LUA_GLOBALSINDEX, "cmd");
    script->ReceiveMessage(new TMessage(kCommandOnly, "LuaAction:b"), new TLuaFunction(L));
    EXPECT_EQ(Global("ran"), "true");
    EXPECT_EQ(Global("gYieldResult"), "r");
    EXPECT_EQ(script->GetState(), 3);

    // Lua run from C++ while the coroutine waits is injected into it: (nil,
    // function).
    Run("injected = coroutine.running() ~= nil");
    EXPECT_EQ(Global("injected"), "true");
    EXPECT_EQ(script->GetState(), 3);
    script->ReceiveMessage(new TMessage(kGeneric, "last"), nullptr);
    EXPECT_EQ(script->GetState(), 0);
    EXPECT_EQ(Global("msg"), "userdata: " + Global("msg").substr(10));

    // Nothing waits now: a message and a command are queued.
    lua_getfield(L, LUA_GLOBALSINDEX, "cmd");
    script->ReceiveMessage(new TMessage(kGeneric, "later"), new TLuaFunction(L));
    Run("queued = #gMessageQueue .. '/' .. #gCommandQueue .. '/' .. gMessageQueue[#gMessageQueue].name");
    EXPECT_EQ(Global("queued"), "1/1/later");
}

TEST_F(WindowScriptTest, TimedWaitsAndFlushMessages)
{
    Run("return function() Deliver('x'); Deliver('y'); FlushMessages(); flushed = #gMessageQueue .. #gCommandQueue; "
        "timed = tostring(WaitForMessage(0)) end");
    EXPECT_EQ(script->GetState(), 3);
    EXPECT_NE(script->GetNextTime(), TAnimTask::Unscheduled);
    script->Step();  // the timer of HandleGetMessage(1) ran out
    EXPECT_EQ(Global("flushed"), "00");
    script->Step();  // WaitForMessage(0): nothing came
    EXPECT_EQ(Global("timed"), "nil");
    EXPECT_EQ(script->GetState(), 0);

    // Without a timeout only a message wakes it.
    Run("return function() WaitForMessage() end");
    EXPECT_EQ(script->GetNextTime(), TAnimTask::Unscheduled);
}

TEST_F(WindowScriptTest, AButtonCommandOpensANestedDialog)
{
    std::string inner = Write("inner.lua", R"(
MakeDialog { CloseButton { name = "innerok", x = 400, y = 400, w = 40, h = 40, close = true } }
)");
    std::string outer = Write("outer.lua", R"(
MakeDialog {
  CloseButton { name = "open", x = 10, y = 10, w = 40, h = 40,
    command = function() innerResult = DoModal([[)" + inner + R"(]]) end },
  CloseButton { name = "done", x = 100, y = 10, w = 40, h = 40, close = true },
}
)");
    Run("return function() outerResult = DoModal([[" + outer + "]]) end");
    ASSERT_EQ(Depth(), 2);
    Click(20, 20);
    EXPECT_EQ(Depth(), 3);
    EXPECT_EQ(script->GetState(), 3);
    Click(410, 410);
    EXPECT_EQ(Global("innerResult"), "innerok");
    EXPECT_EQ(Depth(), 2);
    EXPECT_EQ(Global("outerResult"), "nil");
    Click(110, 20);
    EXPECT_EQ(Global("outerResult"), "done");
    EXPECT_EQ(Depth(), 1);
}

TEST_F(WindowScriptTest, AWaitInsideACRunCallbackIsRefusedWithAClearError)
{
    const char* cases[] = {
        "return function() ok, err = pcall(table.sort, {3, 1, 2}, function(a, b) WaitForMessage() return a < b end) end",
        "ok, err = pcall(WaitForMessage)",
        "return function() ok, err = pcall(string.gsub, 'ab', '.', function() Pause(10) end) end",
    };
    for (const char* text : cases) {
        Run("ok, err = nil, nil");
        Run(text);
        EXPECT_EQ(Global("ok"), "false") << text;
        EXPECT_NE(Global("err").find(TScript::kCannotWaitMessage), std::string::npos) << Global("err");
        EXPECT_NE(script->GetState(), 3) << text;
    }
}

TEST_F(WindowScriptTest, LibraryHelpersAndStyles)
{
    Push("dlg");
    struct Case {
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"gDialogWidth = 400; return table.concat(DistributeX(3), ',')", "100,200,300"},
        {"gDialogHeight = 300; return table.concat(DistributeY(2), ',')", "100,200"},
        {"return table.concat(Color(255, 0, 0), ',')", "1,0,0,1"},
        {"return table.concat(Color(0, 0, 255, 51), ',')", "0,0,1,0.2"},
        {"return table.concat(FColor(0.5, 0, 0), ',')", "0.5,0,0,1"},
        {"SetDefaultStyle({a = 1, b = 1}); AppendStyle({b = 2})(); return GetTag({}, 'b') .. GetTag({}, 'a')", "21"},
        {"SetDefaultStyle({a = 1}); return tostring(GetTag({a = 5}, 'a')) .. tostring(GetTag({}, 'zz'))", "5nil"},
        {"SetDefaultStyle({a = 1}); ModifyStyle({c = 3})(); return gCurrentDefaultStyle.c + gCurrentDefaultStyle.a", "4"},
        {"local s = {}; SetDefaultStyle(s); AppendStyle({x = 1})(); PopStyle()(); return tostring(gCurrentDefaultStyle == s)",
         "true"},
        // Each closure keeps its own arguments.
        {"local f = GetClosure(function(a, b) return a .. b end, 'x', 'y'); "
         "local g = GetClosure(function(a) return a end, 'z'); return f() .. g()",
         "xyz"},
        {"local l, k = StripKeyFromLabel('&Save'); return l .. '|' .. k", "Save|@S"},
        {"local l, k = StripKeyFromLabel('Save'); return l .. '|' .. k", "Save|"},
        {"local l, k = StripKeyFromLabel('Caf&\xC3\xA9'); return l .. '|' .. k", "Caf\xC3\xA9|"},
        {"return TagHotKey('@s', 'Save')", "<u>S</u>ave"},
        {"return TagHotKey('', 'Save') .. TagHotKey('@z', 'Save')", "SaveSave"},
        {"return GetLabel('nothing')", "nothing_is_not_found"},
        {"return GetLabel('dlg')", "dlg_is_not_a_TText_window_or_TButton"},
        {"return GetWindowDepth()", "2"},
        {"return GetString('#plain', 1, nil)", "plain"},
        {"return kTimePause .. kTimeDefault .. kModalClosed .. kLowMemoryWarning .. kCenter", "-1-261380000"},
        {"gClosedWindows.a = true; gMessageQueue = {CreateNamedMessage(0, 'x')}; WaitForCloseMessage('a'); "
         "return tostring(gClosedWindows.a)",
         "nil"},
        {"MakeDialog { name = '' }; return GetLabel('dlg')", "dlg_is_not_a_TText_window_or_TButton"},
        {"thisAnim = {current = {a = 't1', kf = 4}, stack = {}}; Gosub('t2', 3); "
         "return thisAnim.switchtotimeline .. thisAnim.jumpto .. #thisAnim.stack",
         "t231"},
        {"Returnsub(); return thisAnim.switchtotimeline .. thisAnim.jumpto .. #thisAnim.stack", "t150"},
        {"Returnsub(); GotoTimeline('t9', 7); GotoFrame(8); return thisAnim.switchtotimeline .. thisAnim.jumpto", "t98"},
    };
    for (const Case& c : cases) {
        Run(std::string("value = (function() ") + c.expression + " end)()");
        EXPECT_EQ(Global("value"), c.expected) << c.expression;
    }
}

TEST_F(WindowScriptTest, DescriptionsBuildWindowsOfRegisteredClasses)
{
    Push("dlg");
    Run("MakeDialog { name = 'renamed', Window { name = 'a', w = 30, h = 20, Group { Window { name = 'b', x = 5 } } }, "
        "Window { name = 'c' } }; width = gDialogWidth");
    TWindow* top = manager->GetTopModal();
    EXPECT_EQ(top->GetName(), str("renamed"));
    TWindow* a = top->FindChild("a", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Global("width"), "0");  // the last window created was "c"
    ASSERT_NE(a->FindChild("b", 1), nullptr);
    EXPECT_EQ(a->FindChild("b", 1)->GetPosition().x, 5);
    EXPECT_FALSE(a->HasFlags(kWindowPostInitPending));
    EXPECT_EQ(script->GetCreationStack().size(), 1u);

    // Type names that are not Lua names are refused.
    script->RegisterWindowClass("X = 1 --", &TWindow::Create);
    EXPECT_FALSE(script->HasWindowClass("X = 1 --"));
    EXPECT_TRUE(script->HasWindowClass("CloseButton"));
}

TEST_F(WindowScriptTest, FunctionsThatAddressWindowsByName)
{
    RecordingRenderer renderer;
    ScopedRenderer scoped(&renderer);
    Push("dlg");
    Run("MakeDialog { Window { name = 'a', w = 100, h = 50, Window { name = 'b', w = 10, h = 10 } } }");
    TWindow* top = manager->GetTopModal();
    TWindow* a = top->FindChild("a", -1);
    ASSERT_NE(a, nullptr);

    Run("hidden = SetWindowVisible('a', false); missing = SetWindowVisible('zz', true)");
    EXPECT_EQ(Global("hidden") + Global("missing"), "truefalse");
    EXPECT_FALSE(a->HasFlags(kWindowVisible));

    Run("SetPosition('a', kCenter, 10)");
    EXPECT_EQ(a->GetPosition().x, 350);
    EXPECT_EQ(a->GetPosition().y, 10);

    Run("toggle = GetButtonToggleState('a')");
    EXPECT_EQ(Global("toggle"), "false");

    Run("FillRect({-10, -10, 50, 2000}, Color(255, 0, 0))");
    EXPECT_EQ(renderer.Matching("Fill"), (std::vector<std::string>{"Fill 0,0,50,600"}));

    // A modal window is not destroyed behind the modal stack's back.
    Run("DestroyWindow('dlg')");
    EXPECT_EQ(manager->GetTopModal(), top);
    EXPECT_FALSE(manager->IsPendingDestruction(top));
    Run("DestroyWindow('b')");
    EXPECT_EQ(a->FindChild("b", -1), nullptr);
    manager->DestroyPendingWindows();

    Run("ClearModalChildren()");
    EXPECT_EQ(top->FindChild("a", -1), nullptr);
    EXPECT_EQ(top->GetWidth(), 0);
    Pump();

    // CloseWindow posts the close message of the current window (the top
    // modal window) and stores the result.
    Run("CloseWindow('v')");
    Pump();
    EXPECT_EQ(Depth(), 1);
    EXPECT_EQ(Global("gReturnValue"), "v");
}

TEST_F(WindowScriptTest, DeferredCommandsAndASplashWithNothingToShow)
{
    Run("return function() gDeferredCommand = function() return coroutine.running() == nil end; deferred = Yield() end");
    EXPECT_EQ(Global("deferred"), "true");
    // No movie plays and there is no image: the splash modal goes again.
    Run("return function() DisplaySplash('intro', nil, 100); depth = GetWindowDepth() end");
    Pump();
    EXPECT_EQ(Global("depth"), "1");
    EXPECT_EQ(Depth(), 1);
    EXPECT_EQ(script->GetState(), 0);
}

TEST_F(WindowScriptTest, PlaySoundStartsTheNamedSoundOnce)
{
    ClearSoundDataSourceBuilders();
    RegisterOggDataSource();
    SetSoundBackend(TSoundBackend::Manual);
    {
        MemoryFiles sounds;
        sounds.Add("sfx/click.ogg", EncodeVorbis(Tone(0.2, 22050, 1), 1, 22050));
        auto assets = std::make_unique<TAssetManager>();
        auto soundManager = std::make_unique<TSoundManager>();
        struct Case {
            const char* text;
            size_t instances;
        } cases[] = {
            {"PlaySound('sfx/click.ogg')", 1},
            {"PlaySound('sfx/click')", 2},  // the standard extensions are tried
            {"PlaySound('sfx/none.ogg'); PlaySound(''); PlaySound(nil)", 2},
        };
        for (const Case& c : cases) {
            Run(c.text);
            EXPECT_EQ(soundManager->GetInstanceCount(), c.instances) << c.text;
        }
        soundManager.reset();
        assets.reset();
    }
    SetSoundBackend(TSoundBackend::Sdl);
    ClearSoundDataSourceBuilders();
}

TEST_F(WindowScriptTest, DisplayDialogFromCppWaitsInTheDialogCoroutine)
{
    std::string outer = Write("outer.lua", R"(
MakeDialog { CloseButton { name = "done", x = 10, y = 10, w = 40, h = 40, close = true } }
)");
    std::string inner = Write("inner.lua", R"(
MakeDialog { CloseButton { name = "innerok", x = 400, y = 400, w = 40, h = 40, close = true } }
)");
    const char* hostile = "]], os.exit() --";
    manager->DisplayDialog(str(outer.c_str()), str(hostile), "Title", "outer");
    ASSERT_EQ(Depth(), 2);
    EXPECT_EQ(script->GetState(), 3);
    EXPECT_EQ(Global("gDialogTable"), "table: " + Global("gDialogTable").substr(7));
    Run("body, title = gDialogTable.body, gDialogTable.title");
    EXPECT_EQ(Global("body"), hostile);
    EXPECT_EQ(Global("title"), "Title");

    // While that dialog waits, a second one opens on top of it.
    manager->DisplayDialog(str(inner.c_str()), "", "", "inner");
    ASSERT_EQ(Depth(), 3);
    EXPECT_EQ(script->GetState(), 3);
    Click(410, 410);
    EXPECT_EQ(Depth(), 2);
    EXPECT_EQ(script->GetState(), 3);
    Click(20, 20);
    EXPECT_EQ(Depth(), 1);
    EXPECT_EQ(script->GetState(), 0);
    EXPECT_EQ(lua_gettop(script->GetLuaState()), 0);
    EXPECT_FALSE(logCapture.Contains(TScript::kCannotWaitMessage));
}

TEST_F(WindowScriptTest, AnErrorInTheDialogCoroutineIsLoggedOnce)
{
    // Lines that end with the text.
    auto count = [&](const std::string& text) {
        std::string log = logCapture.Text();
        int n = 0;
        for (size_t at = log.find(text + "\n"); at != std::string::npos; at = log.find(text + "\n", at + 1)) ++n;
        return n;
    };
    std::string path = Write("broken.lua", R"(
MakeDialog {
  CloseButton { name = "bad", x = 10, y = 10, w = 40, h = 40, close = true,
    command = function() error("boom in command") end },
}
)");
    // Raised by the coroutine's own code, by a command a button hands over
    // while the dialog waits (contained in the command: the dialog still
    // closes with the button's result), and by Lua text injected while it
    // waits.
    Run("return function() error('boom at start') end");
    EXPECT_EQ(script->GetState(), 0);
    EXPECT_EQ(count("boom at start"), 1) << logCapture.Text();

    Run("return function() DoModal([[" + path + "]]) end");
    ASSERT_EQ(script->GetState(), 3);
    Click(20, 20);
    EXPECT_EQ(script->GetState(), 0);
    EXPECT_EQ(count("boom in command"), 1);

    Run("return function() WaitForMessage() end");
    ASSERT_EQ(script->GetState(), 3);
    Run("error('boom injected')");
    // Contained like a command's: the wait goes on until a message comes.
    EXPECT_EQ(script->GetState(), 3);
    Run("Deliver('wake')");
    EXPECT_EQ(script->GetState(), 0);
    EXPECT_EQ(count("boom injected"), 1) << logCapture.Text();
    EXPECT_EQ(logCapture.LineCount(), 3) << logCapture.Text();
}

// Errors in a dialog's code end only the code that raised them: a button's
// command (DoModal then returns as if the command had ended) or the dialog
// file's top level (the modal pushed for it is popped again). Each error is
// logged once and the code after DoModal or DisplayDialog runs.
TEST_F(WindowScriptTest, ScriptErrorsEndOnlyTheFailingCode)
{
    auto count = [&](const std::string& text) {
        std::string log = logCapture.Text();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    std::string commandFails = Write("commandfails.lua", R"(
MakeDialog {
  CloseButton { name = "bad", x = 10, y = 10, w = 40, h = 40, command = function() error("command boom") end },
  CloseButton { name = "ok", x = 100, y = 10, w = 40, h = 40, close = true },
}
)");
    std::string fileFails = Write("filefails.lua", R"(
MakeDialog { CloseButton { name = "ok", x = 100, y = 10, w = 40, h = 40, close = true } }
error("file boom")
)");
    struct Case {
        const char* name;
        std::string opener;
        bool clickBadFirst;  // then the dialog must still wait for "ok"
        const char* error;
        const char* result;  // after the run
    } cases[] = {
        {"command, DoModal", "DoModal([[" + commandFails + "]])", true, "command boom", "ok"},
        {"command, DisplayDialog", "DisplayDialog({[[" + commandFails + "]]})", true, "command boom", "ok"},
        {"file, DoModal", "DoModal([[" + fileFails + "]])", false, "file boom", "nil"},
        {"file, DisplayDialog", "DisplayDialog({[[" + fileFails + "]]})", false, "file boom", "nil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlushLog();  // each run's error is written, even one that repeats the last
        int before = count(c.error);
        Run("after = 'not reached'; return function() result = " + c.opener + "; after = 'reached' end");
        if (c.clickBadFirst) {
            EXPECT_EQ(Depth(), 2);
            Click(20, 20);
            EXPECT_EQ(count(c.error), before + 1) << logCapture.Text();
            EXPECT_EQ(script->GetState(), 3);
            EXPECT_EQ(Depth(), 2);
            Click(110, 20);
        }
        EXPECT_EQ(count(c.error), before + 1) << logCapture.Text();
        EXPECT_EQ(Global("result"), c.result);
        EXPECT_EQ(Global("after"), "reached");
        EXPECT_EQ(Depth(), 1);
        EXPECT_EQ(script->GetState(), 0);
    }
}

// With a reporter set (the game's opens its message dialog, as here), a
// screen's error goes to it, naming the dialog file or a command: a file's
// after its screen has gone, a command's over the screen that goes on. The
// dialog it opens is waited for, and an error of that dialog's own is only
// logged (a broken message dialog never reports itself again).
TEST_F(WindowScriptTest, AScreensErrorGoesToTheReporterAfterTheFailingScreenHasGone)
{
    struct Report {
        std::string where, text;
        int depth;
    };
    static std::vector<Report> reports;
    static std::string messageDialog;
    reports.clear();
    // The reporter goes with the test, however it ends.
    struct Unset {
        ~Unset() { SetScreenErrorReporter(nullptr); }
    } unset;
    SetScreenErrorReporter([](const str& where, const str& text) {
        int depth = 0;
        for (TWindow* w = GetWindowManager()->GetTopModal(); w; w = w->GetParent()) ++depth;
        reports.push_back({where.c_str(), text.c_str(), depth});
        GetWindowManager()->DisplayDialog(str(messageDialog.c_str()), text, where, str());
    });
    std::string commandFails = Write("reportcommand.lua", R"(
MakeDialog {
  CloseButton { name = "bad", x = 10, y = 10, w = 40, h = 40, command = function() error("command boom", 0) end },
  CloseButton { name = "ok", x = 100, y = 10, w = 40, h = 40, close = true },
}
)");
    std::string fileFails = Write("reportfile.lua", R"(
MakeDialog { CloseButton { name = "ok", x = 100, y = 10, w = 40, h = 40, close = true } }
error("file boom", 0)
)");
    std::string message = Write("message.lua", R"(
MakeDialog { CloseButton { name = "ok", x = 300, y = 300, w = 40, h = 40, close = true } }
)");
    std::string brokenMessage = Write("brokenmessage.lua", "error('message boom', 0)\n");

    // The file's error: its screen is gone when the message opens; OK on
    // the message ends the run.
    messageDialog = message;
    Run("after = 'not reached'; return function() result = DoModal([[" + fileFails + "]]); after = 'reached' end");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].where, fileFails);
    EXPECT_EQ(reports[0].text, "file boom");
    EXPECT_EQ(reports[0].depth, 1) << "the failed screen went first";
    EXPECT_EQ(Depth(), 2) << "the message is open";
    EXPECT_EQ(Global("after"), "not reached") << "the message is waited for";
    Click(310, 310);
    EXPECT_EQ(Global("after"), "reached");
    EXPECT_EQ(Depth(), 1);

    // A command's error: the message over the screen, which goes on after.
    Run("return function() result = DoModal([[" + commandFails + "]]) end");
    Click(20, 20);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].where, "a command on the screen");
    EXPECT_EQ(reports[1].text, "command boom");
    EXPECT_EQ(reports[1].depth, 2);
    EXPECT_EQ(Depth(), 3);
    Click(310, 310);
    EXPECT_EQ(Depth(), 2) << "the screen goes on";
    Click(110, 20);
    EXPECT_EQ(Global("result"), "ok");
    EXPECT_EQ(Depth(), 1);

    // A message dialog that fails itself: its error is logged, not reported.
    messageDialog = brokenMessage;
    Run("after = 'not reached'; return function() DoModal([[" + fileFails + "]]); after = 'reached' end");
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_TRUE(logCapture.Contains("message boom")) << logCapture.Text();
    EXPECT_EQ(Global("after"), "reached");
    EXPECT_EQ(Depth(), 1);
    EXPECT_EQ(script->GetState(), 0);
}

// A style whose parents lead back to itself ends its look-up with a line;
// the library's own lines reach the log.
TEST_F(WindowScriptTest, LoopingStylesEndAndLibraryLinesAreLogged)
{
    Run("a = {}; b = { parent = a }; a.parent = b; SetDefaultStyle(a); found = tostring(GetTag({}, 'missing'))");
    EXPECT_EQ(Global("found"), "nil");
    EXPECT_TRUE(logCapture.Contains("GetTag: style parents chained more than 64 deep looking up missing"))
        << logCapture.Text();
    // Found within the cap, and t's own parents followed when recursive.
    Run("c = { colour = 'red' }; d = { parent = c }; SetDefaultStyle(d); "
        "near = GetTag({}, 'colour'); own = GetTag({ parent = c }, 'colour', true)");
    EXPECT_EQ(Global("near"), "red");
    EXPECT_EQ(Global("own"), "red");

    Run("return function() DisplayDialog({}) end");
    EXPECT_TRUE(logCapture.Contains("DisplayDialog called with empty script; aborting")) << logCapture.Text();
}

// Numbers a script hands over where an int is wanted: NaN and values out of
// range are refused or clamped with a line naming the call, never cast.
TEST_F(WindowScriptTest, ScriptNumbersAreConvertedWithChecks)
{
    struct Case {
        const char* lua;
        const char* logged;  // null: nothing logged
    } cases[] = {
        {"m = CreateNamedMessage(1e12, 'x')", "CreateNamedMessage: 1e+12 is out of range"},
        {"m = CreateNamedMessage(0/0, 'x')", "CreateNamedMessage: a number that is not a number (NaN) was refused"},
        {"m = CreateNamedMessage(-1e10, 'x')", "CreateNamedMessage: -1e+10 is out of range"},
        {"m = CreateNamedMessage(3.9, 'x')", nullptr},
        {"r = RandRange(-1/0, 1/0)", "RandRange: -inf is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lua);
        size_t before = logCapture.Text().size();
        Run(c.lua);
        std::string added = logCapture.Text().substr(before);
        if (c.logged) {
            EXPECT_NE(added.find(c.logged), std::string::npos) << added;
        } else {
            EXPECT_EQ(added, "");
        }
    }
    EXPECT_EQ(ScriptNumberToInt(1e9, "t", 0, 0, 1000), 1000);
    EXPECT_EQ(ScriptNumberToInt(-2.7, "t"), -2);
}

// A description nested too deeply says so once, with the number refused.
TEST_F(WindowScriptTest, TooDeepDescriptionsAreLoggedOnce)
{
    std::string path = Write("deep.lua", "local inner = Window { w = 10, h = 10 }\n"
                                         "for i = 1, " + std::to_string(TWindowScript::kMaxCreationDepth + 40) +
                                             " do inner = Window { w = 10, h = 10, inner } end\n"
                                             "MakeDialog { inner }\n");
    Run("return function() DoModal([[" + path + "]]) end");
    std::string log = logCapture.Text();
    size_t first = log.find("GenericCreate: windows nested deeper than 256;");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("GenericCreate: windows nested deeper than", first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("windows of the description are not created"), std::string::npos) << log;
}

}  // namespace
