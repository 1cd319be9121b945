// Fuzzes the game's window classes as window descriptions build them: the
// input is Lua text evaluated with only the description builders in reach
// (the window library's, and the sliding, scrolled, text-entry, hover,
// click-catcher, menu-sprite and options classes of the game), so
// arbitrary keys and values (NaN, infinities, huge and negative speeds,
// sizes and snaps) reach their Init and PostChildrenInit inside a game
// dialog. The dialog's timers
// then run for 64 ticks of a hand-driven clock, the pointer moves and
// clicks over it, characters are typed, every scrolled window's slider is
// set, and the dialog is told "quickclose".
//
// Oracles: every scrolled window's content sits at x 0 and between its
// overhang and the top; a dialog whose first "transition" is a sliding
// window directly inside it is closed by "quickclose" within one tick
// whatever its speeds; afterwards the window stack is back to the screen
// alone.
//
// Bounds: inputs up to 4 KB; each input runs at most 200,000 Lua
// instructions, "on_finish" commands included (they run in the window
// script's own state, where the files, the process and the debug library
// are taken away first); strings have no methods; windows nest at most
// TWindowScript::kMaxCreationDepth deep; 64 timer ticks per input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <lua.hpp>

#include "core/base/log.h"
#include "core/base/message.h"
#include "core/base/timesource.h"
#include "core/script/script.h"
#include "core/window/screen.h"
#include "core/window/slider.h"
#include "core/window/widgetclasses.h"
#include "core/window/windowmanager.h"
#include "core/window/windowscript.h"
#include "game/framework/customtextedit.h"
#include "game/framework/gamewidgets.h"
#include "game/framework/motionwindows.h"
#include "game/framework/options.h"
#include "game/framework/qzmodalwindow.h"
#include "game/framework/scrolledwindow.h"
#include "support/fuzzdescription.h"

namespace {

using namespace TR50;

constexpr size_t kMaxInput = 4096;
constexpr int kTicks = 64;

int32_t s_now = 1000;

int32_t FuzzTime() { return s_now; }

const char kSandbox[] = R"lua(
local names = { "Window", "Group", "MakeDialog", "SetStyle", "AppendStyle", "ModifyStyle", "PopStyle",
  "FitToChildren", "SelectLayer", "BeginGroup", "SetDefault", "Color", "FColor", "DistributeX", "DistributeY",
  "kCenter", "kMax", "kHAlignCenter", "kVAlignCenter", "Bitmap", "Button", "Text", "Slider", "TextEdit",
  "tTransitionWindow", "tAnimatedWindow", "TScrolledWindow", "TCustomTextEdit", "RolloverWindow",
  "tIntercept", "tMenuSprite", "tAtlasImage", "qzWindow", "TOptions" }
local env = {}
for _, n in ipairs(names) do env[n] = _G[n] end
fuzzEnv = env
gCurrentDefaultStyle = {}
-- "on_finish" texts run in this state itself: nothing may reach outside.
os, io, debug, package, require, dofile, loadfile, ffi = nil, nil, nil, nil, nil, nil, nil, nil
)lua";

struct Setup {
    TWindowManager manager;
    TWindowScript* script = nullptr;

    Setup()
    {
        SetLogFolder(nullptr);
        SetEngineTimeSource(&FuzzTime);
        auto* screen = new TScreen();
        manager.SetRootWindow(screen);
        screen->SetSize(1024, 768);
        script = new TWindowScript();
        manager.SetWindowScript(script);
        RegisterWidgetClasses(script);
        manager.RegisterWindowClass("tTransitionWindow", tTransitionWindow::GetCreator());
        manager.RegisterWindowClass("tAnimatedWindow", tAnimatedWindow::GetCreator());
        manager.RegisterWindowClass("TScrolledWindow", TScrolledWindow::GetCreator());
        manager.RegisterWindowClass("TCustomTextEdit", TCustomTextEdit::GetCreator());
        manager.RegisterWindowClass("TextEdit", TCustomTextEdit::GetCreator());
        manager.RegisterWindowClass("RolloverWindow", TRolloverWindow::GetCreator());
        manager.RegisterWindowClass("tIntercept", tIntercept::GetCreator());
        manager.RegisterWindowClass("tMenuSprite", tMenuSprite::GetCreator());
        manager.RegisterWindowClass("tAtlasImage", tAtlasImage::GetCreator());
        manager.RegisterWindowClass("qzWindow", qzWindow::GetCreator());
        manager.RegisterWindowClass("TOptions", TOptions::GetCreator());
        lua_State* L = script->GetLuaState();
        DisableLuaJit(L);
        TR50Test::StripStringMethods(L);
        if (luaL_dostring(L, kSandbox) != 0) lua_pop(L, 1);
    }
};

void Collect(TWindow* window, std::vector<TWindow*>& out)
{
    out.push_back(window);
    if (TWindow::ChildList* children = window->GetChildList())
        for (TWindow* child : children->GetStorage())
            if (child) Collect(child, out);
}

TPlatformEvent Event(int kind, int x, int y, int code = 0)
{
    TPlatformEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.code = code;
    return e;
}

void CheckWindows(TWindow* dialog)
{
    std::vector<TWindow*> all;
    Collect(dialog, all);
    for (TWindow* w : all) {
        if (auto* scrolled = WindowCast<TScrolledWindow>(w)) {
            TWindow* content = scrolled->GetContent();
            if (!content || !scrolled->GetSlider()) continue;
            scrolled->GetSlider()->SetValue(0.37f, false);
            const TPoint p = content->GetPosition();
            const int64_t overhang = int64_t(content->GetHeight()) - int64_t(scrolled->GetHeight());
            if (p.x != 0 || p.y > 0 || (overhang <= 0 && p.y != 0) || (overhang > 0 && p.y < -overhang)) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return 0;
    static Setup* setup = new Setup();
    TWindowManager& manager = setup->manager;
    lua_State* L = setup->script->GetLuaState();
    TWindow* screen = manager.GetTopModal();

    auto* dialog = new qzModalWindow();
    dialog->SetName("fuzz");
    manager.PushModal(dialog);
    if (luaL_dostring(L, "gCurrentDefaultStyle = {}") != 0) lua_pop(L, 1);

    TR50Test::StartFuzzBudget(L);
    TR50Test::RunFuzzChunk(L, data, size);
    setup->script->EndDescription();

    if (manager.GetTopModal() == dialog) {
        for (int i = 0; i < kTicks; ++i) {
            s_now += 16;
            dialog->RunTasks(0);
            const int x = (i * 37) % 1024, y = (i * 53) % 768;
            manager.HandleEvent(Event(kPlatformEventMove, x, y));
            if (i % 8 == 0) {
                manager.HandleEvent(Event(kPlatformEventLeftDown, x, y));
                manager.HandleEvent(Event(kPlatformEventLeftUp, x, y));
                manager.HandleEvent(Event(kPlatformEventOtherButton, x, y, 7));
                manager.HandleEvent(Event(kPlatformEventChar, 0, 0, 'a' + i % 26));
            }
            if (manager.GetTopModal() != dialog) break;
        }
    }
    TR50Test::StopFuzzBudget(L);

    if (manager.GetTopModal() == dialog) {
        CheckWindows(dialog);
        auto* transition = WindowCast<tTransitionWindow>(dialog->FindChild("transition", -1));
        dialog->SendMessage(new TMessage(kGeneric, "quickclose"));
        if (transition) {
            s_now += 16;
            dialog->RunTasks(0);
            manager.DispatchMessages();
            if (manager.GetTopModal() == dialog && transition->GetParent() == dialog) std::abort();
        }
    }
    manager.DispatchMessages();
    if (manager.GetTopModal() == dialog) manager.PopModal();
    manager.DestroyPendingWindows();
    manager.DispatchMessages();
    if (manager.GetTopModal() != screen) std::abort();
    // Messages nobody waited for sit in the script's queues: dropped, and
    // collected, so that inputs do not pile them up.
    if (luaL_dostring(L, "gMessageQueue = {}; gCommandQueue = {}") != 0) lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
