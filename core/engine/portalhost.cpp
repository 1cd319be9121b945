// The portal bridge's host on the platform (see portalhost.h).
#include "core/engine/portalhost.h"

#include "core/base/log.h"
#include "core/engine/platformimpl.h"
#include "platform/framework.h"

namespace TR50 {

// Without a platform object the window is 0, and PostHostMessage decides whether the event got
// out. A failure returns nothing to the caller; m_loggedDrop keeps repeated failures down to one
// log line for this object.
void TPlatformPortalHost::Post(uint32_t wParam, uint32_t lParam) {
    TPlatformImpl* platform = TPlatformImpl::Get();
    uint64_t window = platform ? platform->GetHostWindow() : 0;
    if (TFramework::Get().Display().PostHostMessage(window, wParam, lParam)) return;
    if (!m_loggedDrop) DebugOut("Portal events cannot reach the host window on this display: they are dropped");
    m_loggedDrop = true;
}

void TPlatformPortalHost::HandCursorToHost() {
    TPlatformImpl* platform = TPlatformImpl::Get();
    if (!platform) return;
    // The texture and hot spot must be saved before SetCursorImpl(nullptr, 0, 0), which replaces
    // what the platform stores. The shared pointer held here keeps the texture alive until
    // TakeCursorBack returns it.
    m_gameCursor = platform->GetCursorTexture();
    m_hotX = platform->GetCursorHotX();
    m_hotY = platform->GetCursorHotY();
    // No texture is the system arrow.
    platform->SetCursorImpl(nullptr, 0, 0);
    platform->ShowCursorImpl(true);
}

void TPlatformPortalHost::TakeCursorBack() {
    TPlatformImpl* platform = TPlatformImpl::Get();
    if (!platform) return;
    platform->SetCursorImpl(std::move(m_gameCursor), m_hotX, m_hotY);
    m_gameCursor.reset();
    platform->ShowCursorImpl(true);
}

void TPlatformPortalHost::ReleaseMouseCapture() { TFramework::Get().Display().CaptureMouse(false); }

}  // namespace TR50
