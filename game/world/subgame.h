// tSubGame: the window that shows the sub-scene of an open mini-game and
// hands it the mouse presses and moves it receives. Window descriptions
// create it by the type name "tSubGame". Without a sub-scene it draws
// nothing and refuses input. Main thread only.
#pragma once

#include "game/framework/qzwindow.h"

namespace TR50 {

class tSubGame : public TGameWindowClass<tSubGame, qzWindow> {
public:
    static constexpr const char* kClassName = "tSubGame";

    // Takes the sub-scene's screen position and size, then draws it inside
    // a 2-D drawing scope.
    void Draw() override;
    bool OnMouseDown(const TPoint* position) override;
    bool OnMouseMove(const TPoint* position) override;
};

}  // namespace TR50
