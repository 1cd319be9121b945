// A display without a window system: it records what the framework asks of
// it and answers from fields a test sets (desktop size, supported
// multisampling, failures, queued input). Nothing is drawn.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/display.h"

namespace TR50 {

class TNullDisplay : public TDisplay {
public:
    // Its device is the null drawing device.
    bool HostsGl() const override { return false; }
    // Knobs a test sets before use.
    int desktopWidth = 1920;
    int desktopHeight = 1080;
    bool failCreateWindow = false;
    bool failDevice = false;
    bool refuseFullScreen = false;   // full-screen requests end in a window
    uint32_t maxMultiSample = 0;     // highest multisample type the "device" has
    std::vector<uint64_t> foreignWindows;  // handles IsForeignWindow accepts
    // Messages posted to host windows: window, first word, second word.
    struct THostMessage {
        uint64_t window;
        uint32_t wParam, lParam;
    };
    std::vector<THostMessage> hostMessages;

    // What happened.
    int windowsCreated = 0;
    int windowsDestroyed = 0;
    TWindowDesc lastWindow;
    std::vector<TDeviceSettings> applied;  // every ApplyDevice request, as asked
    int presents = 0;
    int clears = 0;
    uint32_t lastClearColor = 0;
    bool hidden = false;

    // Pointer, focus and clipboard.
    bool cursorShown = true;
    int cursorImages = 0;        // SetCursorImage calls that succeeded
    int systemCursors = 0;       // SetSystemCursor calls
    bool captured = false;
    int focusRequests = 0;
    bool clipboardAvailable = true;
    bool clipboardHasText = false;
    std::string clipboard;

    // Input the next PumpEvents hands out.
    std::deque<TWinMessage> pending;
    int mouseX = 0, mouseY = 0;
    std::vector<uint32_t> keysDown;

    bool CreateWindow(const TWindowDesc& desc) override;
    void DestroyWindow() override;
    bool HasWindow() const override { return m_window; }
    TWindowHandle GetWindowHandle() const override { return m_window ? 1 : 0; }
    void SetTitle(const std::string& title) override { lastWindow.title = title; }
    void HideWindow() override { hidden = true; }
    bool IsMinimized() const override { return false; }

    bool ApplyDevice(TDeviceSettings& settings) override;
    void ReleaseDevice() override { m_device = false; }
    bool HasDevice() const override { return m_device; }
    bool Clear(uint32_t argb) override;
    TPresentResult Present() override;
    bool ReadBackBuffer(std::vector<uint32_t>& pixels, int& width, int& height) override;

    void GetClientSize(int& width, int& height) const override;
    int GetAdapterCount() const override { return 1; }
    bool GetDesktopSize(int adapter, int& width, int& height) const override;
    int GetWindowAdapter() const override { return 0; }

    void PumpEvents(std::vector<TWinMessage>& out) override;
    void GetMousePosition(int& x, int& y) const override { x = mouseX; y = mouseY; }
    bool IsKeyDown(uint32_t virtualKey) const override;
    bool IsForeignWindow(uint64_t handle) const override;
    bool PostHostMessage(uint64_t window, uint32_t wParam, uint32_t lParam) override {
        hostMessages.push_back({window, wParam, lParam});
        return true;
    }

    void ShowCursor(bool visible) override { cursorShown = visible; }
    void SetSystemCursor() override { ++systemCursors; }
    bool SetCursorImage(const uint32_t* argb, int width, int height, int hotX, int hotY) override;
    void CaptureMouse(bool on) override { captured = on; }
    void TakeFocus() override { ++focusRequests; }
    bool SetClipboardText(const std::string& utf8) override;
    bool GetClipboardText(std::string& utf8) override;

private:
    bool m_window = false;
    bool m_device = false;
    int m_width = 0, m_height = 0;
};

}  // namespace TR50
