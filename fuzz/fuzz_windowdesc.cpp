// Fuzzes the window-description reader: the input is Lua text evaluated with
// only the window library's description builders in reach (window, group
// and widget constructors (Bitmap, Button, Text, Slider, TextEdit), style
// functions, colours, MakeDialog), so arbitrary nested tables of any keys
// and values go through the class constructors, GenericCreate, Init and
// PostChildrenInit into a modal window. The window script is built once per
// process; each input gets a fresh modal window and default style.
// fuzz/fuzz_windowdesc.dict holds the description keys.
//
// Oracles: after each input the modal window is gone again and the window
// stack is back to the screen alone.
//
// Bounds: inputs up to 4 KB; each input runs at most 200,000 Lua
// instructions (a count hook raises an error past that, so loops end);
// strings have no methods (no string.rep of a huge size); windows nest at
// most TWindowScript::kMaxCreationDepth deep.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <lua.hpp>

#include "core/base/log.h"
#include "core/script/script.h"
#include "core/window/modalwindow.h"
#include "core/window/screen.h"
#include "core/window/widgetclasses.h"
#include "core/window/windowmanager.h"
#include "core/window/windowscript.h"
#include "support/fuzzdescription.h"

namespace {

constexpr size_t kMaxInput = 4096;

// The environment the description runs in: the builders only.
const char kSandbox[] = R"lua(
local names = { "Window", "Group", "MakeDialog", "SetStyle", "AppendStyle", "ModifyStyle", "PopStyle",
  "FitToChildren", "SelectLayer", "BeginGroup", "SetDefault", "Color", "FColor", "DistributeX", "DistributeY",
  "GetTag", "kCenter", "kMax", "kHAlignCenter", "kVAlignCenter", "kAllLayers",
  "Bitmap", "Button", "Text", "Slider", "TextEdit", "kPush", "kToggle", "kRadio", "kNoWrap", "kHAlignRight",
  "kVAlignBottom" }
local env = {}
for _, n in ipairs(names) do env[n] = _G[n] end
fuzzEnv = env
gCurrentDefaultStyle = {}
)lua";

struct Setup {
    TR50::TWindowManager manager;
    TR50::TWindowScript* script = nullptr;

    Setup()
    {
        using namespace TR50;
        SetLogFolder(nullptr);
        auto* screen = new TScreen();
        manager.SetRootWindow(screen);
        screen->SetSize(800, 600);
        script = new TWindowScript();
        manager.SetWindowScript(script);
        RegisterWidgetClasses(script);
        lua_State* L = script->GetLuaState();
        DisableLuaJit(L);
        TR50Test::StripStringMethods(L);
        if (luaL_dostring(L, kSandbox) != 0) lua_pop(L, 1);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace TR50;
    if (size > kMaxInput) return 0;
    static Setup* setup = new Setup();
    TWindowManager& manager = setup->manager;
    lua_State* L = setup->script->GetLuaState();
    TWindow* screen = manager.GetTopModal();

    auto* modal = new TModalWindow();
    modal->SetName("fuzz");
    manager.PushModal(modal);
    if (luaL_dostring(L, "gCurrentDefaultStyle = {}") != 0) lua_pop(L, 1);

    TR50Test::StartFuzzBudget(L);
    TR50Test::RunFuzzChunk(L, data, size);
    TR50Test::StopFuzzBudget(L);

    // The description may have renamed it: the top one is popped.
    manager.PopModal();
    manager.DestroyPendingWindows();
    setup->script->EndDescription();
    if (manager.GetTopModal() != screen) std::abort();
    return 0;
}
