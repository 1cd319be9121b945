// Registers the widget classes with the window script: the Lua window
// classes "Bitmap", "Button", "Text", "Slider" and "TextEdit", the button as
// the window system's button, and the widget entries the Lua functions that
// address windows by name use (labels, commands, toggles, bitmaps, layers).
#pragma once

namespace TR50 {

class TWindowScriptLink;

void RegisterWidgetClasses(TWindowScriptLink* script);

}  // namespace TR50
