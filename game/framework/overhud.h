// TOverhud: the window that the game's screen descriptions place above the
// HUD (type name "TOverhud"); it draws the active scene's over-HUD layer.
#pragma once

#include "game/framework/qzwindow.h"

namespace TR50 {

class TOverhud : public TGameWindowClass<TOverhud, qzWindow> {
public:
    static constexpr const char* kClassName = "TOverhud";

    // Inside a 2-D scope that began: the active scene's over-HUD pass.
    void Draw() override;
};

}  // namespace TR50
