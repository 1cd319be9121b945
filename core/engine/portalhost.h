// The portal bridge's way out of the game: events go to the "-wnd=" host
// window as messages of our own through the display, and the cursor is
// handed to the host (the system arrow) and taken back through the platform
// object. A display that cannot reach other windows drops the events, with
// one log line.
#pragma once

#include <memory>

#include "core/services/portalbridge.h"

namespace TR50 {

class TTexture;

class TPlatformPortalHost : public TPortalHost {
public:
    void Post(uint32_t wParam, uint32_t lParam) override;
    void HandCursorToHost() override;
    void TakeCursorBack() override;
    void ReleaseMouseCapture() override;

private:
    bool m_loggedDrop = false;
    // The game's cursor while the host has the arrow.
    std::shared_ptr<TTexture> m_gameCursor;
    int m_hotX = 0, m_hotY = 0;
};

}  // namespace TR50
