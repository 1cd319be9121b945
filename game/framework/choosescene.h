// TChooseScene: the scene-choice screen. Each new one binds the globals
// "GetCurrentSelectedScene" (to itself), "SetCurrentScene", "JumpToScene",
// "StartAtScene" and "JumpToActivity" (process-wide, scenecatalogue.h)
// and, once its children exist, calls the dialog's
// UpdateSceneList(current, count, names) with the catalogue's display
// names.
#pragma once

#include "game/framework/livehandle.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

class TChooseScene : public TGameWindowClass<TChooseScene, TWindow> {
public:
    static constexpr const char* kClassName = "TChooseScene";

    TChooseScene();
    void PostChildrenInit(TWindowStyle* style) override;

    void UpdateSceneList();
    // The first catalogue entry whose "button<i>" is toggled on, else 0.
    int GetCurrentSelectedScene();

private:
    TLiveHandle m_live;
};

}  // namespace TR50
