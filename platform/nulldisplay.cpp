// The recording display used by tests (see nulldisplay.h).
#include "platform/nulldisplay.h"

#include <algorithm>

namespace TR50 {

// Simulates a window and its device with two flags, a size and public counters. A window must
// exist before ApplyDevice can succeed, and a device before Clear or ReadBackBuffer can. The size
// starts as the requested client area and is replaced by the back buffer's when a device is
// applied. A second window is refused until the first is destroyed.
bool TNullDisplay::CreateWindow(const TWindowDesc& desc) {
    if (failCreateWindow || m_window) return false;
    m_window = true;
    hidden = false;
    ++windowsCreated;
    lastWindow = desc;
    m_width = desc.clientWidth;
    m_height = desc.clientHeight;
    return true;
}

void TNullDisplay::DestroyWindow() {
    if (!m_window) return;
    m_window = false;
    // The device goes with its window, so a new window needs ApplyDevice again.
    m_device = false;
    ++windowsDestroyed;
}

bool TNullDisplay::ApplyDevice(TDeviceSettings& settings) {
    // Recorded before the failure test and the adjustments below, so refused requests are listed
    // too, with their original values.
    applied.push_back(settings);
    if (failDevice || !m_window) return false;
    // The caller's settings are changed to what was granted: with maxMultiSample 4, a request for
    // 8 comes back as 4, while 2 stays 2.
    if (settings.multiSampleType > maxMultiSample) settings.multiSampleType = maxMultiSample;
    if (refuseFullScreen) settings.windowed = true;
    m_width = int(settings.backBufferWidth);
    m_height = int(settings.backBufferHeight);
    m_device = true;
    return true;
}

bool TNullDisplay::Clear(uint32_t argb) {
    if (!m_device) return false;
    ++clears;
    lastClearColor = argb;
    return true;
}

TPresentResult TNullDisplay::Present() {
    // Counted even without a device, unlike Clear.
    ++presents;
    return TPresentResult::Ok;
}

bool TNullDisplay::ReadBackBuffer(std::vector<uint32_t>& pixels, int& width, int& height) {
    if (!m_device) return false;
    width = m_width;
    height = m_height;
    // No pixels are stored, so the whole image is the last clear colour, or 0 before the first
    // Clear.
    pixels.assign(size_t(width) * size_t(height), lastClearColor);
    return true;
}

void TNullDisplay::GetClientSize(int& width, int& height) const {
    width = m_window ? m_width : 0;
    height = m_window ? m_height : 0;
}

bool TNullDisplay::GetDesktopSize(int adapter, int& width, int& height) const {
    if (adapter != 0) return false;
    width = desktopWidth;
    height = desktopHeight;
    return true;
}

void TNullDisplay::PumpEvents(std::vector<TWinMessage>& out) {
    while (!pending.empty()) {
        // Appends in queue order, keeping what out already holds and leaving pending empty.
        out.push_back(pending.front());
        pending.pop_front();
    }
}

bool TNullDisplay::IsKeyDown(uint32_t virtualKey) const {
    return std::find(keysDown.begin(), keysDown.end(), virtualKey) != keysDown.end();
}

bool TNullDisplay::IsForeignWindow(uint64_t handle) const {
    return handle != 0 &&
           std::find(foreignWindows.begin(), foreignWindows.end(), handle) != foreignWindows.end();
}

bool TNullDisplay::SetCursorImage(const uint32_t* argb, int width, int height, int /*hotX*/, int /*hotY*/) {
    if (!argb || width <= 0 || height <= 0) return false;
    ++cursorImages;
    return true;
}

bool TNullDisplay::SetClipboardText(const std::string& utf8) {
    if (!clipboardAvailable) return false;
    clipboard = utf8;
    clipboardHasText = true;
    return true;
}

bool TNullDisplay::GetClipboardText(std::string& utf8) {
    if (!clipboardAvailable || !clipboardHasText) return false;
    utf8 = clipboard;
    return true;
}

}  // namespace TR50
