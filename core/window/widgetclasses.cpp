/*
 * Lets script calls that hold a plain TWindow work on the concrete widget behind it. Each callback
 * casts the window to the type it needs and returns false when the cast fails, so its caller can
 * tell a window of the wrong kind from a finished call. RegisterWidgetClasses collects the
 * callbacks in one TWidgetScriptLink, installs it, and then gives the window script the creators
 * by which Lua class names become widgets.
 */
#include "core/window/widgetclasses.h"

#include "core/script/luawrappers.h"
#include "core/render/texture.h"
#include "core/window/button.h"
#include "core/window/image.h"
#include "core/window/slider.h"
#include "core/window/textedit.h"
#include "core/window/textwindow.h"
#include "core/window/windowscript.h"
#include "core/window/windowscriptlink.h"

namespace TR50 {

namespace {

bool GetLabel(TWindow* window, str* label)
{
    // A text window is tried first, then a button. For other kinds *label is left as it was, so
    // the caller must look at the result before using it.
    if (TText* text = WindowCast<TText>(window)) *label = text->GetText();
    else if (TButton* button = WindowCast<TButton>(window)) *label = button->GetLabel();
    else return false;
    return true;
}

bool SetLabel(TWindow* window, const str& label)
{
    if (TText* text = WindowCast<TText>(window)) text->SetText(label);
    else if (TButton* button = WindowCast<TButton>(window)) button->SetLabel(label);
    else return false;
    return true;
}

bool SetCommand(TWindow* window, TLuaFunction* command)
{
    TButton* button = WindowCast<TButton>(window);
    if (!button) return false;
    button->SetAction(new TButton::LuaAction(command));
    return true;
}

bool GetToggle(TWindow* window, bool* on)
{
    TButton* button = WindowCast<TButton>(window);
    if (!button) return false;
    *on = button->GetToggleState();
    return true;
}

bool SetToggle(TWindow* window, bool on)
{
    TButton* button = WindowCast<TButton>(window);
    if (!button) return false;
    button->SetToggleState(on);
    return true;
}

bool SetBitmap(TWindow* window, const str& image, double scale)
{
    TImage* target = WindowCast<TImage>(window);
    if (!target) return false;
    // An empty name passes a null texture instead of looking one up, which leaves ImageLoaded
    // answering from that null.
    target->SetImage(image.IsNotEmpty() ? TTexture::Get(image) : nullptr, float(scale));
    return true;
}

bool ImageLoaded(TWindow* window)
{
    TImage* image = WindowCast<TImage>(window);
    return image && image->GetTexture() != nullptr;
}

bool SelectLayer(TWindow* window, int layer)
{
    TLayeredWindow* layered = WindowCast<TLayeredWindow>(window);
    if (!layered) return false;
    layered->SelectLayer(layer);
    return true;
}

}  // namespace

void RegisterWidgetClasses(TWindowScriptLink* script)
{
    TButton::RegisterLink();
    TWidgetScriptLink link;
    link.getLabel = &GetLabel;
    link.setLabel = &SetLabel;
    link.setCommand = &SetCommand;
    link.getToggle = &GetToggle;
    link.setToggle = &SetToggle;
    link.setBitmap = &SetBitmap;
    link.imageLoaded = &ImageLoaded;
    link.selectLayer = &SelectLayer;
    SetWidgetScriptLink(link);
    // Without a window script the button link and the callbacks above are still installed; only
    // the Lua class names are left out.
    if (!script) return;
    script->RegisterWindowClass("Bitmap", TImage::GetCreator());
    script->RegisterWindowClass("Button", TButton::GetCreator());
    script->RegisterWindowClass("Text", TText::GetCreator());
    script->RegisterWindowClass("Slider", TSlider::GetCreator());
    script->RegisterWindowClass("TextEdit", TTextEdit::GetCreator());
}

}  // namespace TR50
