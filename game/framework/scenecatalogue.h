// The scene catalogue: every scene's display name, scene name and folder,
// read once at start-up from "quest/scenelist.lua" (which also lists the
// named cursors and the awards), the current scene index, and the jumps
// into scenes that the scene-choice screen and the start modes make
// through the game world.
//
// The catalogue script is outside input, run in a Lua state of its own:
// at most kMaxSceneListBytes of source and kMaxSceneListInstructions
// Lua instructions (compiled code off), at most kMaxScenes scenes and
// kMaxCursors cursors; names are taken as Lua values, byte for byte. Main
// thread only.
#pragma once

#include <vector>

#include "core/base/str.h"

namespace TR50 {

struct tSceneDesc {
    str name;    // the display name
    str scene;   // the scene's name, matched by the scene loader
    str folder;  // the folder of the scene script, with a trailing "/"
    // Where the catalogue names it: the catalogue's file and the line of
    // the first quoted occurrence of the scene's name (0 when not found).
    str sourceFile;
    int sourceLine = 0;
};

inline constexpr int kMaxSceneListBytes = 1 << 20;
inline constexpr int kMaxSceneListInstructions = 20000000;
inline constexpr int kMaxScenes = 4096;
inline constexpr int kMaxCursors = 256;

// Runs the catalogue script and reads "scenelist", the award list and
// "cursorlist"; sets "kSceneCount" in the window script. A script that is
// missing, too large or fails changes nothing. False then.
bool LoadSceneCatalogue();
// The same from the script text (nameForLog names it in log lines).
bool LoadSceneCatalogueFromText(const char* text, size_t size, const char* nameForLog);

const std::vector<tSceneDesc>& GetSceneCatalogue();
// Empties the catalogue and sets the current index to 0 (tests).
void ClearSceneCatalogue();
int GetCurrentSceneIndex();
void SetCurrentScene(int index);

// Makes the entry current, records its scene in the game state and loads
// it; false when the index is outside the catalogue (nothing changes) or
// the scene cannot be loaded (the index has changed).
bool JumpToSceneIndex(int index);
// Loads the current player's saved game in full, then JumpToSceneIndex;
// false with nothing loaded for an index outside the catalogue. Each start
// below is false, nothing started, when the saved game cannot be read now
// (TGameWorld::LoadGame).
bool StartAtScene(int index);
// Loads the scene of that name.
bool JumpToActivity(const str& scene);
// A new game from the first scene, saved at once when it loads.
bool StartNewGame();
// The saved game in full, out of any activity, at its current scene.
bool ResumeSavedGame();
// The saved game in full; the scripts then choose the activity.
bool LoadGameForActivity();
// Start modes 1 (new game), 2 and 3 (the saved game) and 4 (an activity);
// false for any other value.
bool SetStartMode(int mode);

}  // namespace TR50
