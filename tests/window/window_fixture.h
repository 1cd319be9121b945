// Test helpers of the window tests: a renderer that records the drawing
// calls, a window that logs what reaches it and answers as told, a test
// button class linked as the window system's button, a controllable engine
// clock, and a fixture with a window manager and a root modal window.
#pragma once

#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

#include "core/script/luawrappers.h"
#include "core/base/message.h"
#include "core/base/strformat.h"
#include "core/base/timesource.h"
#include "core/window/buttonlink.h"
#include "core/window/modalwindow.h"
#include "core/window/screen.h"
#include "core/window/window.h"
#include "core/window/windowmanager.h"
#include "core/window/windowrenderer.h"
#include "support/logcapture.h"

namespace TR50Test {

inline std::string RectText(const TR50::TRect& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Records every call as a line of text; keeps real clip and viewport stacks
// starting with the screen.
class RecordingRenderer : public TR50::TWindowRenderer {
public:
    explicit RecordingRenderer(TR50::TRect screen = TR50::TRect(0, 0, 1024, 768))
        : m_clips{screen}, m_viewports{screen} {}

    bool BeginDraw() override {
        calls.push_back("BeginDraw");
        return beginResult;
    }
    void EndDraw() override { calls.push_back("EndDraw"); }
    void ClearDepth(float) override { calls.push_back("ClearDepth"); }
    TR50::TRect GetClipRect() override { return m_clips.empty() ? TR50::TRect() : m_clips.back(); }
    void PushClipRect(const TR50::TRect& r) override {
        calls.push_back("PushClip " + RectText(r));
        m_clips.push_back(r);
    }
    void PopClipRect() override {
        calls.push_back("PopClip");
        if (!m_clips.empty()) m_clips.pop_back();
    }
    TR50::TRect GetViewport() override { return m_viewports.back(); }
    void PushViewport(const TR50::TRect& r) override {
        calls.push_back("PushViewport " + RectText(r));
        m_viewports.push_back(r);
    }
    void PopViewport() override {
        calls.push_back("PopViewport");
        if (m_viewports.size() > 1) m_viewports.pop_back();
    }
    void FillRect(const TR50::TRect& r, const TR50::TColor&) override { calls.push_back("Fill " + RectText(r)); }

    // The calls that contain the text.
    std::vector<std::string> Matching(const std::string& text) const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.find(text) != std::string::npos) out.push_back(c);
        return out;
    }

    std::vector<std::string> calls;
    bool beginResult = true;

private:
    std::vector<TR50::TRect> m_clips;
    std::vector<TR50::TRect> m_viewports;
};

// Installs a renderer for the life of the object.
class ScopedRenderer {
public:
    explicit ScopedRenderer(TR50::TWindowRenderer* r) : m_previous(TR50::SetWindowRenderer(r)) {}
    ~ScopedRenderer() { TR50::SetWindowRenderer(m_previous); }

private:
    TR50::TWindowRenderer* m_previous;
};

// A shared event log: "<name>:<what>" lines.
using EventLog = std::vector<std::string>;

// A window that logs the calls that reach it and answers with the flags
// set in 'handles' (event kinds it takes).
class ProbeWindow : public TR50::TWindow {
public:
    ProbeWindow(EventLog* log, const char* name, TR50::TRect rect = TR50::TRect()) : m_log(log) {
        SetName(name);
        SetPosition(rect.left, rect.top);
        SetSize(rect.Width(), rect.Height());
    }
    ~ProbeWindow() override {
        if (destroyed) *destroyed += 1;
    }

    void Note(const std::string& what) {
        if (m_log) m_log->push_back(std::string(GetName().c_str()) + ":" + what);
    }
    static std::string At(const TR50::TPoint* p) { return "(" + std::to_string(p->x) + "," + std::to_string(p->y) + ")"; }

    void Draw() override { Note("Draw"); }
    void DrawAfterChildren() override { Note("DrawAfter"); }
    void OnModalPopped() override { Note("ModalPopped"); }
    bool OnMessage(TR50::TMessage* m) override {
        Note(std::string("Message ") + m->GetName().c_str());
        return takeMessages;
    }
    bool OnTimer() override {
        ++timerRuns;
        Note("Timer");
        return keepTimer;
    }
    bool OnMouseDown(const TR50::TPoint* p) override {
        Note("Down" + At(p));
        return takeMouse;
    }
    bool OnMouseButton(const TR50::TPoint* p, int code) override {
        Note("Button" + std::to_string(code) + At(p));
        return takeMouse;
    }
    bool OnMouseUp(const TR50::TPoint* p) override {
        Note("Up" + At(p));
        return takeMouse;
    }
    bool OnMouseMove(const TR50::TPoint* p) override {
        Note("Move" + At(p));
        return takeMouse;
    }
    bool OnMouseLeave() override {
        Note("Leave");
        if (leaveDropsHover) TrackHover(false);
        return false;
    }
    bool OnChar(TR50::str c) override {
        Note(std::string("Char ") + c.c_str());
        return takeKeys;
    }
    bool OnKeyDown(int key, int modifiers) override {
        Note("KeyDown " + std::to_string(key) + "/" + std::to_string(modifiers));
        return takeKeys;
    }
    bool OnKeyUp(int key) override {
        Note("KeyUp " + std::to_string(key));
        return takeKeys;
    }
    void OnFocus(TR50::TWindow*) override { Note("Focus"); }
    void OnFlagsChanged() override { ++flagChanges; }

    void MakeFocusable() { SetFlagsDirect(GetFlags() | TR50::kWindowFocusable); }

    bool takeMouse = false;
    bool takeKeys = false;
    bool takeMessages = false;
    bool keepTimer = true;
    bool leaveDropsHover = false;
    int timerRuns = 0;
    int flagChanges = 0;
    int* destroyed = nullptr;

private:
    EventLog* m_log;
};

// A window class that the window system treats as a button (through the
// button link): Fire answers fireResult, both presses are logged.
class TestButton : public ProbeWindow {
public:
    using ProbeWindow::ProbeWindow;
    static TR50::TWindow* Create() { return new TestButton(nullptr, ""); }
    static const void* ClassId() { return reinterpret_cast<const void*>(&TestButton::Create); }
    bool IsA(const void* id) const override { return id == ClassId() || TR50::TWindow::IsA(id); }
    const char* GetClassName() const override { return "TestButton"; }

    void SetButtonFlags(uint32_t bits) { SetFlagsDirect(GetFlags() | bits); }

    bool fireResult = true;
    int fired = 0;
    int pressed = 0;
};

inline void LinkTestButton()
{
    TR50::TButtonLink link;
    link.classId = TestButton::ClassId();
    link.fire = [](TR50::TWindow* w) {
        auto* b = static_cast<TestButton*>(w);
        ++b->fired;
        b->Note("Fire");
        return b->fireResult;
    };
    link.press = [](TR50::TWindow* w) {
        auto* b = static_cast<TestButton*>(w);
        ++b->pressed;
        b->Note("Press");
    };
    TR50::SetButtonLink(link);
}

// The engine time source, driven by the test.
inline int32_t& FakeNow()
{
    static int32_t now = 1000;
    return now;
}
inline int32_t FakeTime() { return FakeNow(); }

class ScopedFakeTime {
public:
    ScopedFakeTime() : m_previous(TR50::SetEngineTimeSource(&FakeTime)) { FakeNow() = 1000; }
    ~ScopedFakeTime() { TR50::SetEngineTimeSource(m_previous); }

private:
    TR50::TTimeSourceFunc m_previous;
};

// A window manager with a root screen of 800 x 600, the test button linked,
// and the log captured.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        LinkTestButton();
        TR50::SetSwallowNextChar(false);
        manager = std::make_unique<TR50::TWindowManager>();
        screen = new TR50::TScreen();
        manager->SetRootWindow(screen);
        screen->SetSize(800, 600);
    }
    void TearDown() override {
        manager.reset();
        TR50::SetButtonLink(TR50::TButtonLink());
        TR50::SetSwallowNextChar(false);
    }

    // A probe window added (attached) to parent.
    ProbeWindow* Add(TR50::TWindow* parent, const char* name, TR50::TRect rect) {
        auto* w = new ProbeWindow(&log, name, rect);
        parent->AddChild(w, true);
        return w;
    }
    TestButton* AddButton(TR50::TWindow* parent, const char* name, TR50::TRect rect, uint32_t bits = 0) {
        auto* b = new TestButton(&log, name, rect);
        b->SetButtonFlags(bits);
        parent->AddChild(b, true);
        return b;
    }
    // A modal window pushed on the stack.
    TR50::TModalWindow* Push(const char* name) {
        auto* m = new TR50::TModalWindow();
        m->SetName(name);
        manager->PushModal(m);
        return m;
    }

    static TR50::TPlatformEvent Event(int kind, int x = 0, int y = 0, int code = 0, int modifiers = 0) {
        TR50::TPlatformEvent e;
        e.kind = kind;
        e.x = x;
        e.y = y;
        e.code = code;
        e.modifiers = modifiers;
        return e;
    }

    LogCapture logCapture;
    EventLog log;
    std::unique_ptr<TR50::TWindowManager> manager;
    TR50::TScreen* screen = nullptr;
};

// A plain Lua state for style tables.
class LuaState {
public:
    LuaState() : L(luaL_newstate()) { luaL_openlibs(L); }
    ~LuaState() { lua_close(L); }
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    void Run(const char* code) { ASSERT_EQ(luaL_dostring(L, code), 0) << lua_tostring(L, -1); }
    // A table wrapper on the value of the expression.
    std::unique_ptr<TR50::TLuaTable> Table(const std::string& expression) {
        std::string code = "return " + expression;
        if (luaL_dostring(L, code.c_str()) != 0) return nullptr;
        return std::make_unique<TR50::TLuaTable>(L);
    }

    lua_State* L;
};

}  // namespace TR50Test
