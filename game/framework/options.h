// TOptions: the options area of the options dialog. When built it fills the
// dialog's controls from the current player's stored settings (the full
// screen, custom cursor and mute check boxes, and five sliders: effects,
// music and voice levels, walking and talking speeds); while a volume
// slider moves it sets its sound groups live, and when one is let go it
// plays a sample in that group. The dialog's script calls "SaveVolumes" to
// store the five sliders for the player. The check boxes get their first
// state here and the script acts on them; the full-screen box goes on
// showing whether the game runs full screen (Alt+Enter switches too), and
// the Game cursors and Mute boxes what is stored for the player. While it
// is open no write waits for another copy holding the players' file: a
// write the file cannot take now is refused at once and held by the store
// until its retry saves it, so the screen never freezes.
#pragma once

#include "core/data/prefsdb.h"
#include "core/window/window.h"
#include "game/framework/livehandle.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

class TOptions : public TGameWindowClass<TOptions, TWindow> {
public:
    static constexpr const char* kClassName = "TOptions";

    // Binds the Lua global "SaveVolumes" to this window (newest wins; it
    // does nothing once this window is gone).
    TOptions();

    // Check boxes and sliders from the stored settings; the sliders notify,
    // so the volumes apply at once.
    void PostChildrenInit(TWindowStyle* style) override;
    // Keeps the boxes showing the game's present state and the stored one.
    void Draw() override;
    // Slider changes of the three volume sliders set their groups
    // (handled); their release plays the sample and goes on to the script.
    bool OnMessage(TMessage* message) override;

    // Stores each slider present as thousandths for the current player,
    // rewrites the Flash volume file and applies the new walking speed.
    void SaveVolumes();

private:
    // For the window's life no write waits for the players' file (Mute,
    // Game cursors and Full screen as they are clicked, the sliders at
    // Back): one the file cannot take now is refused at once, told, and
    // held by the store, whose once-a-second retry saves it.
    TPrefsDB::WaitLimit m_noWait{0};
    TLiveHandle m_live;
};

}  // namespace TR50
