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

// Where the window shows the back buffer, in the window's pixels (rows
// top-down). The window's size need not be the back buffer's: a full-screen
// window covers a display of any size, and a window may be resized from
// outside. A back buffer that fits is shown at its own size, centred; a
// larger one is scaled down to fit, its shape kept, and centred. Black
// fills the rest of the window.
struct TPresentRect {
    int x = 0, y = 0, width = 0, height = 0;
};

inline TPresentRect FitBackBuffer(int backWidth, int backHeight, int windowWidth, int windowHeight) {
    TPresentRect r;
    if (backWidth <= 0 || backHeight <= 0 || windowWidth <= 0 || windowHeight <= 0) return r;
    r.width = backWidth;
    r.height = backHeight;
    if (backWidth > windowWidth || backHeight > windowHeight) {
        // The smaller of the two scales, in integers: the side it comes
        // from fills the window exactly.
        if (int64_t(windowWidth) * backHeight <= int64_t(windowHeight) * backWidth) {
            r.width = windowWidth;
            r.height = int((int64_t(backHeight) * windowWidth + backWidth / 2) / backWidth);
        } else {
            r.height = windowHeight;
            r.width = int((int64_t(backWidth) * windowHeight + backHeight / 2) / backHeight);
        }
        if (r.width < 1) r.width = 1;
        if (r.height < 1) r.height = 1;
    }
    r.x = (windowWidth - r.width) / 2;
    r.y = (windowHeight - r.height) / 2;
    return r;
}

// A position in the window (pixels, top-down) as the back-buffer pixel
// shown there; positions beside the shown rectangle map outside the back
// buffer, as a pointer outside the window does.
inline void WindowToBackBuffer(const TPresentRect& shown, int backWidth, int backHeight, int& x, int& y) {
    if (shown.width <= 0 || shown.height <= 0) return;
    auto map = [](int at, int start, int shownSize, int backSize) {
        int64_t d = int64_t(at - start) * backSize;
        // Rounded down, also left of and above the rectangle.
        int64_t q = d / shownSize;
        if (d % shownSize != 0 && d < 0) --q;
        return int(q);
    };
    x = map(x, shown.x, shown.width, backWidth);
    y = map(y, shown.y, shown.height, backHeight);
}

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
    // success the settings receive what was really made (multisample type;
    // windowed when full screen could not be had: the game then goes on in
    // a window). The back buffer keeps the size asked for whatever size the
    // window gets; the window shows it fitted (FitBackBuffer). False leaves
    // the previous device state.
    virtual bool ApplyDevice(TDeviceSettings& settings) = 0;
    virtual void ReleaseDevice() = 0;
    virtual bool HasDevice() const = 0;
    // Fills the whole back buffer with a colour (0xAARRGGBB).
    virtual bool Clear(uint32_t argb) = 0;
    virtual TPresentResult Present() = 0;
    // Reads the window's own picture, the one its next present shows, at
    // the window's real size (GetClientSize): the back buffer as the device
    // copied it there (fitted, with black around it), as top-down rows of
    // 0xAARRGGBB pixels. Draws the device has not yet copied to the window
    // are not in it (TFramework::ReadBackBuffer copies them first).
    virtual bool ReadBackBuffer(std::vector<uint32_t>& pixels, int& width, int& height) = 0;

    // The window's client size as the window really has it, in pixels (0, 0
    // without a window): the area the back buffer is fitted into.
    virtual void GetClientSize(int& width, int& height) const = 0;
    virtual int GetAdapterCount() const = 0;
    // Desktop resolution of an adapter; false for an adapter that does not exist.
    virtual bool GetDesktopSize(int adapter, int& width, int& height) const = 0;
    // The adapter that shows the window (0 without one).
    virtual int GetWindowAdapter() const = 0;

    // Turns waiting input and window events into messages, oldest first.
    // Pointer positions in them are back-buffer pixels (the pixel the
    // window shows under the pointer), like GetMousePosition's.
    virtual void PumpEvents(std::vector<TWinMessage>& out) = 0;
    // The pointer as the back-buffer pixel the window shows under it.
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
