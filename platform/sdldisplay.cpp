// The SDL2 display backend: one window with an OpenGL (compatibility
// profile) context, SDL events turned into window messages, desktop queries,
// the pointer (visibility, image, capture, confinement in full screen), the
// clipboard, and host-window checks on X11.
//
// The back buffer keeps the size the device was made with; the window has
// whatever size it really gets (a full-screen window covers a display of any
// size, a window manager or the user may resize a window), read from the X
// server itself, since SDL's own figure is what it asked for. The window
// shows the back buffer fitted into it (FitBackBuffer), and pointer
// positions are mapped back to the back-buffer pixels under them.
//
// The pointer's place is the display's own: taken from each motion, and
// read afresh from the X server whenever the window's size, place or mode
// changes or the pointer enters it. SDL's place (what motions, presses and
// its state report) stays as it was last reported in window coordinates
// until the pointer moves, which after a change of the window is somewhere
// else on the screen; a press or the hover never use it.
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

#include "platform/display.h"
#include "platform/sdlkeys.h"

namespace TR50 {

namespace {

// A wheel turn of some notches as the message's signed 16-bit turn: more
// notches than fit in one message (273) count as the most that do, so a
// fast spin never reads as a turn the other way.
int WheelTurn(int notches, int flip) {
    constexpr int kMostNotches = 32767 / kWheelDelta;
    if (notches > kMostNotches) notches = kMostNotches;
    if (notches < -kMostNotches) notches = -kMostNotches;
    return notches * kWheelDelta * flip;
}

// Appends the UTF-16 code units of UTF-8 text as character messages, the
// form in which the message procedure expects typed text.
void AppendCharacters(const char* text, TWindowHandle window, std::vector<TWinMessage>& out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t cp = 0;
        int extra = 0;
        if (*p < 0x80) {
            cp = *p;
        } else if ((*p & 0xE0) == 0xC0) {
            cp = *p & 0x1F;
            extra = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            cp = *p & 0x0F;
            extra = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            cp = *p & 0x07;
            extra = 3;
        } else {
            ++p;  // stray continuation byte
            continue;
        }
        ++p;
        bool bad = false;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            cp = (cp << 6) | (*p & 0x3F);
        }
        if (bad || cp > 0x10FFFF) continue;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(TWinMessage{window, kWmChar, 0xD800 + (cp >> 10), 1});
            out.push_back(TWinMessage{window, kWmChar, 0xDC00 + (cp & 0x3FF), 1});
        } else {
            out.push_back(TWinMessage{window, kWmChar, cp, 1});
        }
    }
}

// libX11, loaded at run time so that the program does not depend on X11
// when it runs on another video driver, once for the display's life: the
// calls made on SDL's own connection to the X server (the window's place
// and size, moving it over its display) and those made on a connection of
// its own (host windows).
class TX11Library {
public:
    using OpenFn = Display* (*)(const char*);
    using CloseFn = int (*)(Display*);
    using SyncFn = int (*)(Display*, Bool);
    using ErrorHandler = int (*)(Display*, XErrorEvent*);
    using SetHandlerFn = ErrorHandler (*)(ErrorHandler);
    using AttributesFn = Status (*)(Display*, Window, XWindowAttributes*);
    using AtomFn = Atom (*)(Display*, const char*, Bool);
    using SendFn = Status (*)(Display*, Window, Bool, long, XEvent*);
    using GeometryFn = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*,
                                  unsigned*);
    using TranslateFn = Bool (*)(Display*, Window, Window, int, int, int*, int*, Window*);
    using MoveResizeFn = int (*)(Display*, Window, int, int, unsigned, unsigned);
    using RaiseFn = int (*)(Display*, Window);
    using QueryPointerFn = Bool (*)(Display*, Window, Window*, Window*, int*, int*, int*, int*, unsigned*);

    ~TX11Library() {
        if (m_lib) dlclose(m_lib);
    }

    // False when libX11 or one of the calls cannot be had.
    bool Load() {
        std::call_once(m_once, [this] {
            m_lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
            if (!m_lib) return;
            auto find = [this](auto& fn, const char* name) {
                fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(m_lib, name));
                return fn != nullptr;
            };
            const bool all = find(open, "XOpenDisplay") && find(close, "XCloseDisplay") && find(sync, "XSync") &&
                             find(setErrorHandler, "XSetErrorHandler") &&
                             find(windowAttributes, "XGetWindowAttributes") && find(internAtom, "XInternAtom") &&
                             find(sendEvent, "XSendEvent") && find(geometry, "XGetGeometry") &&
                             find(translate, "XTranslateCoordinates") && find(moveResize, "XMoveResizeWindow") &&
                             find(raise, "XRaiseWindow") && find(queryPointer, "XQueryPointer");
            if (all) return;
            dlclose(m_lib);
            m_lib = nullptr;
        });
        return m_lib != nullptr;
    }

    // Runs use(display) on a connection of its own to the default display,
    // X errors counted instead of ending the program. False when the
    // library or the display cannot be had, when use answers false or when
    // an X error came of it.
    template <typename Use>
    bool WithOwnDisplay(Use use) {
        if (!Load()) return false;
        Display* display = open(nullptr);
        if (!display) return false;
        static bool s_failed;
        s_failed = false;
        ErrorHandler previous = setErrorHandler([](Display*, XErrorEvent*) -> int {
            s_failed = true;
            return 0;
        });
        bool done = use(display);
        sync(display, False);
        done = done && !s_failed;
        setErrorHandler(previous);
        close(display);
        return done;
    }

    OpenFn open = nullptr;
    CloseFn close = nullptr;
    SyncFn sync = nullptr;
    SetHandlerFn setErrorHandler = nullptr;
    AttributesFn windowAttributes = nullptr;
    AtomFn internAtom = nullptr;
    SendFn sendEvent = nullptr;
    GeometryFn geometry = nullptr;
    TranslateFn translate = nullptr;
    MoveResizeFn moveResize = nullptr;
    RaiseFn raise = nullptr;
    QueryPointerFn queryPointer = nullptr;

private:
    void* m_lib = nullptr;
    std::once_flag m_once;
};

// Checks an X11 window id.
bool IsX11Window(TX11Library& x11, uint64_t handle) {
    return x11.WithOwnDisplay([&](Display* display) {
        XWindowAttributes attrs{};
        return x11.windowAttributes(display, Window(handle), &attrs) != 0;
    });
}

// Sends an X11 window a client message of ours ("TILLORY_PORTAL_MESSAGE",
// 32-bit format: the two words, then the message number 0x400). False when
// libX11 or the display cannot be reached or the window is not there.
bool PostX11ClientMessage(TX11Library& x11, uint64_t handle, uint32_t wParam, uint32_t lParam) {
    return x11.WithOwnDisplay([&](Display* display) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(handle);
        event.xclient.message_type = x11.internAtom(display, "TILLORY_PORTAL_MESSAGE", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(wParam);
        event.xclient.data.l[1] = long(lParam);
        event.xclient.data.l[2] = 0x400;
        return x11.sendEvent(display, Window(handle), False, NoEventMask, &event) != 0;
    });
}

class TSdlDisplay : public TDisplay {
public:
    ~TSdlDisplay() override {
        DestroyWindow();
        if (m_imageCursor) SDL_FreeCursor(m_imageCursor);
        if (m_arrowCursor) SDL_FreeCursor(m_arrowCursor);
        if (m_videoUp) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool CreateWindow(const TWindowDesc& desc) override {
        if (m_window || !VideoUp()) return false;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        // The drawing device keeps its own depth buffers (see gldevice.cpp).
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
        m_window = SDL_CreateWindow(desc.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    desc.clientWidth, desc.clientHeight,
                                    SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!m_window) return false;
        // The X server's own word on the window's size comes with its raw
        // events (see PumpEvents).
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        m_clientWidth = desc.clientWidth;
        m_clientHeight = desc.clientHeight;
        m_backWidth = m_backHeight = 0;
        m_windowedPlace = false;
        m_context = SDL_GL_CreateContext(m_window);
        if (!m_context) {
            SDL_DestroyWindow(m_window);
            m_window = nullptr;
            return false;
        }
        SDL_GL_MakeCurrent(m_window, m_context);
        m_windowId = SDL_GetWindowID(m_window);
        return true;
    }

    void DestroyWindow() override {
        m_device = false;
        if (m_context) SDL_GL_DeleteContext(m_context);
        if (m_window) SDL_DestroyWindow(m_window);
        m_context = nullptr;
        m_window = nullptr;
        m_windowId = 0;
        m_clientWidth = m_clientHeight = 0;
        m_pointerKnown = m_pointerRead = m_pointerTold = m_pointerDue = false;
    }

    bool HasWindow() const override { return m_window != nullptr; }
    TWindowHandle GetWindowHandle() const override { return m_windowId; }
    void SetTitle(const std::string& title) override {
        if (m_window) SDL_SetWindowTitle(m_window, title.c_str());
    }
    void HideWindow() override {
        if (m_window) SDL_HideWindow(m_window);
    }
    bool IsMinimized() const override {
        return m_window && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_MINIMIZED);
    }

    bool ApplyDevice(TDeviceSettings& settings) override {
        if (!m_window) return false;
        int w = int(settings.backBufferWidth), h = int(settings.backBufferHeight);
        if (w <= 0 || h <= 0) return false;
        const bool wasFullScreen = (SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN) != 0;
        if (settings.windowed) {
            if (SDL_SetWindowFullscreen(m_window, 0) != 0) return false;
            SDL_SetWindowSize(m_window, w, h);
            // Back where the window was before full screen, or centred
            // when it started full screen.
            if (wasFullScreen) {
                if (m_windowedPlace) {
                    SDL_SetWindowPosition(m_window, m_windowedX, m_windowedY);
                } else {
                    const int index = std::max(0, SDL_GetWindowDisplayIndex(m_window));
                    SDL_SetWindowPosition(m_window, SDL_WINDOWPOS_CENTERED_DISPLAY(index),
                                          SDL_WINDOWPOS_CENTERED_DISPLAY(index));
                }
            }
        } else {
            if (!wasFullScreen && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_SHOWN)) {
                SDL_GetWindowPosition(m_window, &m_windowedX, &m_windowedY);
                m_windowedPlace = true;
            }
            SDL_DisplayMode want{};
            want.w = w;
            want.h = h;
            SDL_DisplayMode got{};
            int index = SDL_GetWindowDisplayIndex(m_window);
            if (index >= 0 && SDL_GetClosestDisplayMode(index, &want, &got))
                SDL_SetWindowDisplayMode(m_window, &got);
            if (!wasFullScreen) SDL_SetWindowSize(m_window, w, h);
            // A refusal leaves the game in a window, and the settings say so.
            if (SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN) != 0) {
                settings.windowed = true;
                SDL_SetWindowSize(m_window, w, h);
            }
        }
        // In full screen the pointer stays inside the game's screen.
        SDL_SetWindowGrab(m_window, settings.windowed ? SDL_FALSE : SDL_TRUE);
        // A driver that cannot wait for the vertical blank (the offscreen one)
        // gets its presents paced to 60 per second instead.
        m_wantVsync = settings.presentationInterval != kPresentIntervalImmediate;
        m_paceFrames = m_wantVsync && (SDL_GL_SetSwapInterval(1) != 0 || SDL_GL_GetSwapInterval() == 0 ||
                                       IsOffscreenDriver());
        if (!m_wantVsync) SDL_GL_SetSwapInterval(0);
        SDL_ShowWindow(m_window);
        if (!settings.windowed) CoverDisplay();
        int samples = 0;
        SDL_GL_GetAttribute(SDL_GL_MULTISAMPLESAMPLES, &samples);
        settings.multiSampleType = uint32_t(samples);
        // The back buffer keeps its size; the window shows it fitted.
        m_backWidth = w;
        m_backHeight = h;
        ReadClientSize();
        glViewport(0, 0, GLsizei(w), GLsizei(h));
        m_device = true;
        // The window's place, size or mode changed under the pointer: the
        // next pump reads where the pointer is and tells it.
        m_pointerDue = true;
        return true;
    }

    void ReleaseDevice() override { m_device = false; }
    bool HasDevice() const override { return m_device; }

    bool Clear(uint32_t argb) override {
        if (!m_device) return false;
        glClearColor(((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
                     ((argb >> 24) & 0xFF) / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        return glGetError() == GL_NO_ERROR;
    }

    TPresentResult Present() override {
        if (m_window && m_device) {
            SDL_GL_SwapWindow(m_window);
            // A swap of an off-screen surface is no flush: a software driver
            // would go on gathering frame after frame of draws, tens of
            // megabytes of them, until its store is full. Each frame is sent
            // on its way here instead.
            glFlush();
        }
        if (m_paceFrames) {
            auto now = std::chrono::steady_clock::now();
            auto next = m_lastPresent + std::chrono::microseconds(16667);
            if (now < next) std::this_thread::sleep_until(next);
            m_lastPresent = std::chrono::steady_clock::now();
        }
        return TPresentResult::Ok;
    }

    bool ReadBackBuffer(std::vector<uint32_t>& pixels, int& width, int& height) override {
        if (!m_device) return false;
        width = m_clientWidth;
        height = m_clientHeight;
        if (width <= 0 || height <= 0) return false;
        std::vector<uint32_t> raw(size_t(width) * size_t(height));
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, raw.data());
        if (glGetError() != GL_NO_ERROR) return false;
        // GL rows run bottom-up; callers get top-down rows.
        pixels.resize(raw.size());
        for (int y = 0; y < height; ++y)
            std::memcpy(&pixels[size_t(y) * width], &raw[size_t(height - 1 - y) * width],
                        size_t(width) * sizeof(uint32_t));
        return true;
    }

    void GetClientSize(int& width, int& height) const override {
        width = m_window ? m_clientWidth : 0;
        height = m_window ? m_clientHeight : 0;
    }

    int GetAdapterCount() const override {
        return const_cast<TSdlDisplay*>(this)->VideoUp() ? SDL_GetNumVideoDisplays() : 0;
    }

    bool GetDesktopSize(int adapter, int& width, int& height) const override {
        if (!const_cast<TSdlDisplay*>(this)->VideoUp()) return false;
        SDL_DisplayMode mode{};
        if (SDL_GetDesktopDisplayMode(adapter, &mode) != 0) return false;
        width = mode.w;
        height = mode.h;
        return true;
    }

    int GetWindowAdapter() const override {
        int index = m_window ? SDL_GetWindowDisplayIndex(m_window) : 0;
        return index < 0 ? 0 : index;
    }

    void PumpEvents(std::vector<TWinMessage>& out) override;

    void GetMousePosition(int& x, int& y) const override {
        x = y = 0;
        if (!m_videoUp) return;
        if (m_pointerKnown) {
            x = m_pointerX;
            y = m_pointerY;
        } else {
            SDL_GetMouseState(&x, &y);
        }
        ToBackBuffer(x, y);
    }

    bool IsKeyDown(uint32_t virtualKey) const override {
        if (!m_videoUp) return false;
        SDL_Keymod mod = SDL_GetModState();
        switch (virtualKey) {
        case kVkShift: return mod & KMOD_SHIFT;
        case kVkControl: return mod & KMOD_CTRL;
        case kVkMenu: return mod & KMOD_ALT;
        default: break;
        }
        int count = 0;
        const Uint8* state = SDL_GetKeyboardState(&count);
        for (int sc = 0; sc < count; ++sc) {
            if (!state[sc]) continue;
            bool ext = false;
            if (VirtualKeyFromSdl(SDL_GetKeyFromScancode(SDL_Scancode(sc)), &ext) == virtualKey) return true;
        }
        return false;
    }

    bool IsForeignWindow(uint64_t handle) const override {
        if (handle == 0 || !const_cast<TSdlDisplay*>(this)->VideoUp()) return false;
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver && std::strcmp(driver, "x11") == 0) return IsX11Window(m_x11, handle);
        return false;  // no way to check: not a window
    }

    bool PostHostMessage(uint64_t window, uint32_t wParam, uint32_t lParam) override {
        if (window == 0 || !VideoUp()) return false;
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver && std::strcmp(driver, "x11") == 0) return PostX11ClientMessage(m_x11, window, wParam, lParam);
        return false;  // no way to reach another window
    }

    void ShowCursor(bool visible) override {
        if (m_videoUp) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    }

    void SetSystemCursor() override {
        if (!m_videoUp) return;
        if (!m_arrowCursor) m_arrowCursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        if (m_arrowCursor) SDL_SetCursor(m_arrowCursor);
    }

    bool SetCursorImage(const uint32_t* argb, int width, int height, int hotX, int hotY) override {
        if (!m_videoUp || !argb || width <= 0 || height <= 0) return false;
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(argb), width, height, 32,
                                                                  width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (!surface) return false;
        if (hotX < 0 || hotX >= width) hotX = 0;
        if (hotY < 0 || hotY >= height) hotY = 0;
        SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
        SDL_FreeSurface(surface);
        if (!cursor) return false;
        SDL_SetCursor(cursor);
        if (m_imageCursor) SDL_FreeCursor(m_imageCursor);
        m_imageCursor = cursor;
        return true;
    }

    void CaptureMouse(bool on) override {
        if (m_videoUp) SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
    }

    void TakeFocus() override {
        if (m_window) SDL_SetWindowInputFocus(m_window);
    }

    bool SetClipboardText(const std::string& utf8) override {
        if (!VideoUp()) return false;
        return SDL_SetClipboardText(utf8.c_str()) == 0;
    }

    bool GetClipboardText(std::string& utf8) override {
        if (!VideoUp() || !SDL_HasClipboardText()) return false;
        char* text = SDL_GetClipboardText();
        if (!text) return false;
        utf8 = text;
        SDL_free(text);
        return !utf8.empty();
    }

private:
    // SDL's connection to the X server and the window on it; false on other
    // video drivers.
    bool X11Window(Display*& display, Window& window) const {
        if (!m_window) return false;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(m_window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
        display = info.info.x11.display;
        window = info.info.x11.window;
        return display != nullptr && window != 0;
    }

    // The window's place on the screen and its size as the X server has
    // them now; false when they cannot be asked.
    bool X11Geometry(int& x, int& y, int& width, int& height) {
        Display* display = nullptr;
        Window window = 0;
        if (!X11Window(display, window) || !m_x11.Load()) return false;
        Window root = 0, child = 0;
        int px = 0, py = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        if (!m_x11.geometry(display, window, &root, &px, &py, &w, &h, &border, &depth)) return false;
        if (!m_x11.translate(display, window, root, 0, 0, &x, &y, &child)) return false;
        width = int(w);
        height = int(h);
        return true;
    }

    // The window's size as it really is: the X server's word, else (other
    // drivers) the drawable's size.
    void ReadClientSize() {
        int x = 0, y = 0, w = 0, h = 0;
        if (!X11Geometry(x, y, w, h)) SDL_GL_GetDrawableSize(m_window, &w, &h);
        if (w > 0 && h > 0) {
            m_clientWidth = w;
            m_clientHeight = h;
        }
    }

    // SDL asks the window manager for full screen. With none running (or
    // one that does not act at once) the window keeps its place and size:
    // it is then moved over its display here, as a window manager would.
    void CoverDisplay() {
        Display* display = nullptr;
        Window window = 0;
        if (!X11Window(display, window) || !m_x11.Load()) return;
        const int index = SDL_GetWindowDisplayIndex(m_window);
        SDL_Rect bounds{};
        if (index < 0 || SDL_GetDisplayBounds(index, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) return;
        int x = 0, y = 0, w = 0, h = 0;
        if (X11Geometry(x, y, w, h) && x == bounds.x && y == bounds.y && w == bounds.w && h == bounds.h) return;
        m_x11.moveResize(display, window, bounds.x, bounds.y, unsigned(bounds.w), unsigned(bounds.h));
        m_x11.raise(display, window);
        m_x11.sync(display, False);
    }

    // Reads the pointer's place in the window from the X server (false on
    // other drivers, or when the pointer is on another screen). When it is
    // over the window and shows another back-buffer pixel than the last
    // one told, a move message tells it, so the hover follows at once.
    bool RefreshPointer(std::vector<TWinMessage>& out) {
        Display* display = nullptr;
        Window window = 0;
        if (!X11Window(display, window) || !m_x11.Load()) return false;
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        if (!m_x11.queryPointer(display, window, &root, &child, &rootX, &rootY, &x, &y, &mask)) return false;
        m_pointerX = x;
        m_pointerY = y;
        m_pointerKnown = m_pointerRead = true;
        if (x < 0 || y < 0 || x >= m_clientWidth || y >= m_clientHeight) return true;
        ToBackBuffer(x, y);
        if (m_pointerTold && x == m_toldX && y == m_toldY) return true;
        TellPointer(x, y, out);
        return true;
    }

    // A move message to a back-buffer pixel, kept as the last one told.
    void TellPointer(int x, int y, std::vector<TWinMessage>& out) {
        m_toldX = x;
        m_toldY = y;
        m_pointerTold = true;
        out.push_back(TWinMessage{m_windowId, kWmMouseMove, MouseFlags(), MakeLParam(x, y)});
    }

    // A window position as the back-buffer pixel shown there.
    void ToBackBuffer(int& x, int& y) const {
        if (m_backWidth <= 0 || m_backHeight <= 0) return;
        WindowToBackBuffer(FitBackBuffer(m_backWidth, m_backHeight, m_clientWidth, m_clientHeight), m_backWidth,
                           m_backHeight, x, y);
    }

    // A new size of the window from the X server: kept, and told as a size
    // message.
    void ClientSizeChanged(int width, int height, std::vector<TWinMessage>& out) {
        if (width <= 0 || height <= 0 || (width == m_clientWidth && height == m_clientHeight)) return;
        m_clientWidth = width;
        m_clientHeight = height;
        out.push_back(TWinMessage{m_windowId, kWmSize, 0, MakeLParam(width, height)});
    }

    static bool IsOffscreenDriver() {
        const char* driver = SDL_GetCurrentVideoDriver();
        return driver && std::strcmp(driver, "offscreen") == 0;
    }

    bool VideoUp() {
        if (m_videoUp) return true;
        // Closing the window is a message to the program, not a quit request.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        m_videoUp = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        return m_videoUp;
    }

    uint64_t MouseFlags() const {
        int x, y;
        Uint32 buttons = SDL_GetMouseState(&x, &y);
        SDL_Keymod mod = SDL_GetModState();
        uint64_t flags = 0;
        if (buttons & SDL_BUTTON_LMASK) flags |= kMkLButton;
        if (buttons & SDL_BUTTON_RMASK) flags |= kMkRButton;
        if (buttons & SDL_BUTTON_MMASK) flags |= kMkMButton;
        if (buttons & SDL_BUTTON_X1MASK) flags |= kMkXButton1;
        if (buttons & SDL_BUTTON_X2MASK) flags |= kMkXButton2;
        if (mod & KMOD_SHIFT) flags |= kMkShift;
        if (mod & KMOD_CTRL) flags |= kMkControl;
        return flags;
    }

    void MouseButton(const SDL_MouseButtonEvent& e, std::vector<TWinMessage>& out);
    void Key(const SDL_KeyboardEvent& e, std::vector<TWinMessage>& out);

    SDL_Window* m_window = nullptr;
    SDL_GLContext m_context = nullptr;
    uint32_t m_windowId = 0;
    bool m_videoUp = false;
    bool m_device = false;
    bool m_wantVsync = false;
    bool m_paceFrames = false;
    std::chrono::steady_clock::time_point m_lastPresent;
    // The back buffer's size and the window's real size (see the top).
    int m_backWidth = 0, m_backHeight = 0;
    int m_clientWidth = 0, m_clientHeight = 0;
    // Where the window was before it went full screen.
    bool m_windowedPlace = false;
    int m_windowedX = 0, m_windowedY = 0;
    // The pointer's place in window pixels (see the top), once known, and
    // whether it was read from the X server after SDL's last motion; the
    // back-buffer pixel the last move message told; a read of the place
    // due at the next pump (the window changed outside it).
    bool m_pointerKnown = false, m_pointerRead = false;
    int m_pointerX = 0, m_pointerY = 0;
    bool m_pointerTold = false;
    int m_toldX = 0, m_toldY = 0;
    bool m_pointerDue = false;
    // Looked up at first use; host-window checks come through const calls.
    mutable TX11Library m_x11;
    SDL_Cursor* m_arrowCursor = nullptr;
    SDL_Cursor* m_imageCursor = nullptr;
};

void TSdlDisplay::MouseButton(const SDL_MouseButtonEvent& e, std::vector<TWinMessage>& out) {
    bool down = e.type == SDL_MOUSEBUTTONDOWN;
    // With double-clicks on, every second click of a quick series is one.
    bool dbl = down && e.clicks >= 2 && e.clicks % 2 == 0;
    uint32_t msg = 0;
    uint32_t high = 0;
    switch (e.button) {
    case SDL_BUTTON_LEFT: msg = down ? (dbl ? kWmLButtonDblClk : kWmLButtonDown) : kWmLButtonUp; break;
    case SDL_BUTTON_RIGHT: msg = down ? (dbl ? kWmRButtonDblClk : kWmRButtonDown) : kWmRButtonUp; break;
    case SDL_BUTTON_MIDDLE: msg = down ? (dbl ? kWmMButtonDblClk : kWmMButtonDown) : kWmMButtonUp; break;
    case SDL_BUTTON_X1:
    case SDL_BUTTON_X2:
        msg = down ? (dbl ? kWmXButtonDblClk : kWmXButtonDown) : kWmXButtonUp;
        high = e.button == SDL_BUTTON_X1 ? kXButton1 : kXButton2;
        break;
    default: return;
    }
    // SDL's place is stale after a change of the window until the pointer
    // moves (see the top): the press is then where the pointer was read.
    int x = m_pointerRead ? m_pointerX : e.x, y = m_pointerRead ? m_pointerY : e.y;
    ToBackBuffer(x, y);
    out.push_back(TWinMessage{m_windowId, msg, MakeWParam(uint32_t(MouseFlags()), high), MakeLParam(x, y)});
}

void TSdlDisplay::Key(const SDL_KeyboardEvent& e, std::vector<TWinMessage>& out) {
    bool extended = false;
    uint32_t vk = VirtualKeyFromSdl(e.keysym.sym, e.keysym.mod, &extended);
    if (vk == 0) return;
    bool down = e.type == SDL_KEYDOWN;
    bool alt = (e.keysym.mod & KMOD_ALT) != 0;
    bool sys = alt || vk == kVkF1 + 9 /* F10 */ || (!down && vk == kVkMenu);
    int64_t lParam = 1 | (int64_t(e.keysym.scancode & 0xFF) << 16);
    if (extended) lParam |= kKeyExtended;
    if (alt) lParam |= kKeyAltDown;
    if (!down || e.repeat) lParam |= kKeyWasDown;
    if (!down) lParam |= kKeyReleased;
    // The modifier state as of this key, so a quick Shift+key is read right
    // even when the keys are already released when the message is handled.
    lParam |= kKeyStateKnown;
    if (e.keysym.mod & KMOD_SHIFT) lParam |= kKeyStateShift;
    if (e.keysym.mod & KMOD_CTRL) lParam |= kKeyStateControl;
    uint32_t msg = down ? (sys ? kWmSysKeyDown : kWmKeyDown) : (sys ? kWmSysKeyUp : kWmKeyUp);
    out.push_back(TWinMessage{m_windowId, msg, vk, lParam});
    if (!down || alt) return;
    // Keys that type a control character, as the message translation of a
    // desktop window does: text input events do not carry them.
    uint32_t ch = 0;
    if (vk == kVkBack || vk == kVkTab || vk == kVkReturn || vk == kVkEscape) ch = vk;
    else if ((e.keysym.mod & KMOD_CTRL) && vk >= 'A' && vk <= 'Z') ch = vk - 'A' + 1;
    if (ch) out.push_back(TWinMessage{m_windowId, kWmChar, ch, lParam});
}

void TSdlDisplay::PumpEvents(std::vector<TWinMessage>& out) {
    if (!m_videoUp) return;
    Display* display = nullptr;
    Window xWindow = 0;
    if (m_pointerDue) {
        m_pointerDue = false;
        RefreshPointer(out);
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:  // a termination request (signal)
            out.push_back(TWinMessage{m_windowId, kWmClose, 0, 0});
            break;
        case SDL_WINDOWEVENT:
            if (e.window.windowID != m_windowId) break;
            switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE: out.push_back(TWinMessage{m_windowId, kWmClose, 0, 0}); break;
            case SDL_WINDOWEVENT_FOCUS_GAINED: out.push_back(TWinMessage{m_windowId, kWmActivate, kWaActive, 0}); break;
            case SDL_WINDOWEVENT_FOCUS_LOST: out.push_back(TWinMessage{m_windowId, kWmActivate, kWaInactive, 0}); break;
            case SDL_WINDOWEVENT_SIZE_CHANGED: {
                // SDL's figure may be the size it asked for: on X the
                // server's configure notices tell the real one (below).
                if (!X11Window(display, xWindow)) {
                    int w = 0, h = 0;
                    SDL_GL_GetDrawableSize(m_window, &w, &h);
                    if (w > 0 && h > 0) {
                        m_clientWidth = w;
                        m_clientHeight = h;
                    }
                }
                out.push_back(TWinMessage{m_windowId, kWmSize, 0, MakeLParam(m_clientWidth, m_clientHeight)});
                RefreshPointer(out);
                break;
            }
            case SDL_WINDOWEVENT_MOVED: RefreshPointer(out); break;
            case SDL_WINDOWEVENT_LEAVE: out.push_back(TWinMessage{m_windowId, kWmMouseLeave, 0, 0}); break;
            case SDL_WINDOWEVENT_ENTER:
                // The pointer is over the client area again: its look is set
                // anew, and its place read afresh.
                out.push_back(TWinMessage{m_windowId, kWmSetCursor, m_windowId, MakeLParam(kHtClient, 0)});
                RefreshPointer(out);
                break;
            default: break;
            }
            break;
        case SDL_SYSWMEVENT: {
            const SDL_SysWMmsg* msg = e.syswm.msg;
            if (!msg || msg->subsystem != SDL_SYSWM_X11 || !X11Window(display, xWindow)) break;
            const XEvent& x = msg->msg.x11.event;
            if (x.type == ConfigureNotify && x.xconfigure.window == xWindow) {
                ClientSizeChanged(x.xconfigure.width, x.xconfigure.height, out);
                RefreshPointer(out);
            }
            break;
        }
        case SDL_DISPLAYEVENT: {
            int w = 0, h = 0;
            if (GetDesktopSize(0, w, h))
                out.push_back(TWinMessage{m_windowId, kWmDisplayChange, 32, MakeLParam(w, h)});
            break;
        }
        case SDL_MOUSEMOTION: {
            if (e.motion.windowID != m_windowId) break;
            m_pointerX = e.motion.x;
            m_pointerY = e.motion.y;
            m_pointerKnown = true;
            m_pointerRead = false;
            int x = e.motion.x, y = e.motion.y;
            ToBackBuffer(x, y);
            TellPointer(x, y, out);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.windowID != m_windowId) break;
            MouseButton(e.button, out);
            break;
        case SDL_MOUSEWHEEL: {
            if (e.wheel.windowID != m_windowId) break;
            // Vertical and sideways turns are separate messages; a purely
            // sideways turn is no vertical one.
            int flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
            int x = 0, y = 0;
            GetMousePosition(x, y);
            if (e.wheel.y != 0) {
                int turn = WheelTurn(e.wheel.y, flip);
                out.push_back(TWinMessage{m_windowId, kWmMouseWheel,
                                          MakeWParam(uint32_t(MouseFlags()), uint32_t(uint16_t(int16_t(turn)))),
                                          MakeLParam(x, y)});
            }
            if (e.wheel.x != 0) {
                int turn = WheelTurn(e.wheel.x, flip);
                out.push_back(TWinMessage{m_windowId, kWmMouseHWheel,
                                          MakeWParam(uint32_t(MouseFlags()), uint32_t(uint16_t(int16_t(turn)))),
                                          MakeLParam(x, y)});
            }
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (e.key.windowID != m_windowId) break;
            Key(e.key, out);
            break;
        case SDL_TEXTINPUT:
            if (e.text.windowID != m_windowId) break;
            AppendCharacters(e.text.text, m_windowId, out);
            break;
        default:
            break;
        }
    }
}

}  // namespace

std::unique_ptr<TDisplay> CreateSdlDisplay() { return std::make_unique<TSdlDisplay>(); }

}  // namespace TR50
