// A dialog described in Lua builds real widgets through the window library,
// takes typed text and a click, and answers the name of its closing button.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "core/file/path.h"
#include "core/window/button.h"
#include "core/window/image.h"
#include "core/window/slider.h"
#include "core/window/textedit.h"
#include "core/window/widgetclasses.h"
#include "core/window/windowscript.h"
#include "window/widget_fixture.h"
#include "support/luaglobal.h"

using namespace TR50;
using namespace TR50Test;

namespace {

// Builds on WindowFixture directly, since a real TWindowScript takes the place of the recording
// link that WidgetFixture installs.
class WidgetDialogTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        script = new TWindowScript();
        RegisterWidgetClasses(script);
        manager->SetWindowScript(script);
        shelf.Put("up", 60, 30);
        shelf.Put("down", 60, 30);
        shelf.Put("hover", 60, 30);
    }
    void TearDown() override {
        delete script;
        WindowFixture::TearDown();
        SetWidgetScriptLink(TWidgetScriptLink());
        // Null data withdraws the file. Its bytes belong to the member text, which outlives the
        // test body, so they stay in place until here.
        RegisterMemoryFile(str(path.c_str()), nullptr, 0);
    }
    // A failed ASSERT leaves only this helper; the test body carries on after it.
    void Run(const std::string& text) { ASSERT_EQ(script->DoLuaString(str(text.c_str())), 0) << text; }
    std::string Global(const char* name) { return LuaGlobalText(script->GetLuaState(), name); }
    // Handling one message may queue another or leave a window to destroy, so one round may not
    // do. The fixed count ends the loop even if messages keep coming.
    void Pump() {
        for (int i = 0; i < 8; ++i) {
            manager->DispatchMessages();
            manager->DestroyPendingWindows();
        }
    }

    TextureShelf shelf;
    TWindowScript* script = nullptr;
    std::string path = "dialogs/name.lua";
    std::string text;
};

TEST_F(WidgetDialogTest, LuaDialogBuildsWidgetsTakesInputAndAnswers)
{
    // The button gives no size and takes it from its 60 x 30 textures; its label comes from the
    // Text child.
    text = R"(
MakeDialog {
  Window { name = "panel", x = 0, y = 0, w = 400, h = 300,
    Bitmap { name = "pic", image = "up", x = 300, y = 0 },
    TextEdit { name = "who", x = 10, y = 10, w = 200, h = 30, length = 4, label = "Al" },
    Slider { name = "vol", x = 10, y = 200, w = 200, h = 20, value = 0.25 },
    Button { name = "ok", x = 10, y = 100, close = true, graphics = { "up", "down", "hover" },
      command = function() gTyped = GetLabel("who") .. ":" .. GetButtonName() end,
      Text { name = "label", x = 0, y = 0, w = 60, h = 30, label = "OK" },
    },
  },
}
)";
    RegisterMemoryFile(str(path.c_str()), text.data(), text.size());
    // DoModal sits in a returned function, so the dialog is open while Run has already come back
    // to the test. The global result stays 'none' until the dialog closes.
    Run("result = 'none'; return function() result = DoModal([[" + path + "]]) end");
    TWindow* top = manager->GetTopModal();
    ASSERT_NE(top, nullptr);
    auto* ok = WindowCast<TButton>(top->FindChild("ok", -1));
    auto* who = WindowCast<TTextEdit>(top->FindChild("who", -1));
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(who, nullptr);
    ASSERT_NE(WindowCast<TImage>(top->FindChild("pic", -1)), nullptr);
    ASSERT_NE(WindowCast<TSlider>(top->FindChild("vol", -1)), nullptr);
    EXPECT_EQ(ok->GetWidth(), 60);
    EXPECT_STREQ(ok->GetLabel().c_str(), "OK");
    EXPECT_STREQ(who->GetText().c_str(), "Al");

    // Typed characters go to the focused window. The length of 4 leaves room for two more after
    // "Al", so the "e" is dropped.
    manager->SetFocus(who);
    for (char c : std::string("ice"))
        manager->HandleEvent(Event(kPlatformEventChar, 0, 0, c));
    EXPECT_STREQ(who->GetText().c_str(), "Alic");

    // (20, 110) lies inside the button, which covers (10, 100)-(70, 130).
    manager->HandleEvent(Event(kPlatformEventMove, 20, 110));
    manager->HandleEvent(Event(kPlatformEventLeftDown, 20, 110));
    manager->HandleEvent(Event(kPlatformEventLeftUp, 20, 110));
    Pump();
    EXPECT_EQ(Global("result"), "ok");
    // The command could still read the edit's text, so it ran before the dialog's widgets were
    // gone.
    EXPECT_EQ(Global("gTyped"), "Alic:ok");
    // The dialog may be destroyed by now: top is only compared as an address, and ok and who must
    // not be used after Pump.
    EXPECT_NE(manager->GetTopModal(), top);
}

}  // namespace
