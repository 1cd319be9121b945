// The developer switches: process-wide views and modes that the top game
// window's developer keys change (only in cheat mode) and the world reads
// when it draws, walks and hit-tests. All are off at start. The world's
// actor-mode setter raises the mode-changed flag; the game window's update
// clears it and refreshes the hover.
#pragma once

namespace TR50 {

struct TDeveloperSwitches {
    bool stateView = false;      // F3: the scene's state (cheat-table) overlay
    bool actorOverlay = false;   // F4: read by the actors
    bool meshView = false;       // F5: the scene's drawing
    bool pathView = false;       // F6: the scene's drawing and hover test
    int textBoxOverlay = 0;      // F7: 0 and 1 in turn, read by the actors
    // F8: paths by the triangle-mesh search; off: the shortest route over the nav mesh.
    bool pathMethodTriangles = false;
    // Set by the actors' mode setter.
    bool modeChanged = false;
};

TDeveloperSwitches& GetDeveloperSwitches();
// Everything off again (a new run in the same process).
void ResetDeveloperSwitches();

}  // namespace TR50
