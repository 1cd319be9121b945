// The framework's buttons. tQZButton is the engine's TButton plus a named
// cursor shown when the pointer enters it and a hit mask taken from an
// image of the scene image ring (presses count only where the image's red
// is not 0). tRegButton builds its three state images from one animated
// image named in "reggraphics" and is placed by its registration point.
#pragma once

#include <vector>

#include "core/window/button.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

class tQZButton : public TGameWindowClass<tQZButton, TButton> {
public:
    static constexpr const char* kClassName = "tQZButton";

    // The button keys, then "cursor" (default "cursor") and "mask" (an
    // image name of the scene image ring, loaded with "?simple").
    void Init(TWindowStyle* style) override;
    // Outside the mask, or on a mask byte of 0, the press is not taken.
    bool OnMouseDown(const TPoint* position) override;
    // On entering the rollover state, switches to the named cursor.
    void SetButtonState(int newState, int oldState) override;

    const str& GetCursorName() const { return m_cursorName; }
    int GetMaskWidth() const { return m_maskWidth; }
    int GetMaskHeight() const { return m_maskHeight; }

private:
    str m_cursorName;
    std::vector<uint8_t> m_mask;
    int m_maskWidth = 0;
    int m_maskHeight = 0;
};

class tRegButton : public TGameWindowClass<tRegButton, tQZButton> {
public:
    static constexpr const char* kClassName = "tRegButton";

    // The tQZButton keys, then "reggraphics" = { image name }.
    void Init(TWindowStyle* style) override;
};

}  // namespace TR50
