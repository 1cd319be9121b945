// The display service: one game window with a drawing device, its events and
// the desktop it sits on. TFramework drives it; the real backend is SDL2 with
// an OpenGL context (sdldisplay.cpp), and a recording backend without any
// window (nulldisplay.cpp) lets tests run the framework deterministically and
// make window or device failures happen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace TR50 {

// Behaviour flags and present flags the engine sets.
constexpr uint32_t kCreateMultithreaded = 0x4;
constexpr uint32_t kPresentFlagLockableBackBuffer = 0x1;
constexpr uint32_t kSwapEffectDiscard = 1;
// Presentation intervals: wait for the vertical blank, or present at once.
constexpr uint32_t kPresentIntervalDefault = 0;
constexpr uint32_t kPresentIntervalOne = 1;
constexpr uint32_t kPresentIntervalImmediate = 0x80000000u;

// What a device is created with. The engine fills it before creating a
// device; fields it does not name stay 0.
struct TDeviceSettings {
    uint32_t adapterOrdinal = 0;
    uint32_t deviceType = 0;
    uint32_t adapterFormat = 0;
    uint32_t behaviorFlags = 0;
    uint32_t backBufferWidth = 0;
    uint32_t backBufferHeight = 0;
    uint32_t backBufferFormat = 0;
    uint32_t backBufferCount = 0;
    uint32_t multiSampleType = 0;
    uint32_t multiSampleQuality = 0;
    uint32_t swapEffect = 0;
    TWindowHandle deviceWindow = 0;
    bool windowed = true;
    bool enableAutoDepthStencil = false;
    uint32_t depthStencilFormat = 0;
    uint32_t flags = 0;
    uint32_t fullScreenRefreshRate = 0;
    uint32_t presentationInterval = 0;
};

// How the window is made.
struct TWindowDesc {
    std::string className;   // identifies the program's windows
    std::string title;       // cut to 256 characters
    int clientWidth = 640;
    int clientHeight = 480;
};

// Result of a present.
enum class TPresentResult { Ok, DeviceLost };

class TDisplay {
public:
    virtual ~TDisplay() = default;

    // Creates the (hidden) window. False when it cannot be made.
    virtual bool CreateWindow(const TWindowDesc& desc) = 0;
    virtual void DestroyWindow() = 0;
    virtual bool HasWindow() const = 0;
    virtual TWindowHandle GetWindowHandle() const = 0;
    virtual void SetTitle(const std::string& title) = 0;
    // Hides the window without destroying it (a closed window).
    virtual void HideWindow() = 0;
    virtual bool IsMinimized() const = 0;

    // Makes the device match the settings: back-buffer size, windowed or full
    // screen, presentation interval. The first call creates the device. On
    // success the settings receive what was really made (multisample type,
    // back-buffer size). False leaves the previous device state.
    virtual bool ApplyDevice(TDeviceSettings& settings) = 0;
    virtual void ReleaseDevice() = 0;
    virtual bool HasDevice() const = 0;
    // Fills the whole back buffer with a colour (0xAARRGGBB).
    virtual bool Clear(uint32_t argb) = 0;
    virtual TPresentResult Present() = 0;
    // Reads the back buffer as top-down rows of 0xAARRGGBB pixels.
    virtual bool ReadBackBuffer(std::vector<uint32_t>& pixels, int& width, int& height) = 0;

    // The window's client size (0, 0 without a window).
    virtual void GetClientSize(int& width, int& height) const = 0;
    virtual int GetAdapterCount() const = 0;
    // Desktop resolution of an adapter; false for an adapter that does not exist.
    virtual bool GetDesktopSize(int adapter, int& width, int& height) const = 0;
    // The adapter that shows the window (0 without one).
    virtual int GetWindowAdapter() const = 0;

    // Turns waiting input and window events into messages, oldest first.
    virtual void PumpEvents(std::vector<TWinMessage>& out) = 0;
    // The pointer relative to the client area.
    virtual void GetMousePosition(int& x, int& y) const = 0;
    // Whether a virtual key (kVkShift, kVkControl, kVkMenu, ...) is held.
    virtual bool IsKeyDown(uint32_t virtualKey) const = 0;

    // Whether a handle names an existing window of the desktop (a host window).
    virtual bool IsForeignWindow(uint64_t handle) const = 0;
    // Sends a hosting portal's window one message of ours (two 32-bit
    // words). False when this display cannot reach other windows.
    virtual bool PostHostMessage(uint64_t /*window*/, uint32_t /*wParam*/, uint32_t /*lParam*/) { return false; }
    // Whether the drawing device made for this display draws with OpenGL.
    virtual bool HostsGl() const { return true; }

    // --- Pointer, focus and clipboard (the defaults do nothing) ---
    // Shows or hides the pointer over the window.
    virtual void ShowCursor(bool /*visible*/) {}
    // Makes the system arrow the window's pointer.
    virtual void SetSystemCursor() {}
    // Makes an image the window's pointer: top-down rows of 0xAARRGGBB
    // pixels, with the hot spot in image pixels. False when it cannot be made
    // (the pointer is then unchanged).
    virtual bool SetCursorImage(const uint32_t* /*argb*/, int /*width*/, int /*height*/, int /*hotX*/,
                                int /*hotY*/) {
        return false;
    }
    // Keeps pointer input coming to the window while a button is held
    // outside it (on), or ends that (off).
    virtual void CaptureMouse(bool /*on*/) {}
    // Gives the window the keyboard focus.
    virtual void TakeFocus() {}
    // The desktop clipboard, UTF-8 both ways. False when it cannot be used
    // (and, for reading, when it holds no text).
    virtual bool SetClipboardText(const std::string& /*utf8*/) { return false; }
    virtual bool GetClipboardText(std::string& /*utf8*/) { return false; }
};

// The SDL2 and OpenGL backend.
std::unique_ptr<TDisplay> CreateSdlDisplay();

}  // namespace TR50
