// A display over another (the null display, or SDL's on the offscreen
// driver) that plays the input of a step list into the game through the
// platform layer's window messages: each step waits until its condition
// holds (checked once a frame), then queues its messages. The frame clock
// moves 1/60 s a frame; after too many frames in all, or in one step's wait
// when a step bound is set, the display asks the game to close, so a stuck
// step fails instead of hanging.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/window/window.h"
#include "core/window/windowmanager.h"
#include "platform/display.h"
#include "platform/framework.h"
#include "platform/messages.h"

namespace TR50Test {

// The top dialog's descendant of that name, or null.
inline TR50::TWindow* FindInTop(const char* name)
{
    TR50::TWindowManager* windows = TR50::GetWindowManager();
    TR50::TWindow* top = windows ? windows->GetTopModal() : nullptr;
    return top ? top->FindChild(name, -1) : nullptr;
}

class ScriptedDisplay : public TR50::TDisplay {
public:
    struct Step {
        std::string what;
        std::function<bool()> ready;
        std::function<void(ScriptedDisplay&)> act;
    };

    explicit ScriptedDisplay(std::unique_ptr<TR50::TDisplay> inner, int maxFrames = 20000)
        : maxFrames(maxFrames), m_inner(std::move(inner)) {}

    void PumpEvents(std::vector<TR50::TWinMessage>& out) override
    {
        clock->Advance(1.0 / 60.0);
        m_inner->PumpEvents(out);
        ++frames;
        if (next < steps.size() && !gaveUp) ++m_waited;
        if ((frames > maxFrames || (stepFrames > 0 && m_waited > stepFrames)) && !gaveUp) {
            gaveUp = true;
            out.push_back(TR50::TWinMessage{GetWindowHandle(), TR50::kWmClose, 0, 0});
        } else if (next < steps.size() && !gaveUp && TR50::GetWindowManager() && steps[next].ready()) {
            done.push_back(steps[next].what);
            m_waited = 0;
            steps[next++].act(*this);
        }
        out.insert(out.end(), m_pending.begin(), m_pending.end());
        m_pending = std::move(m_nextFrame);
        m_nextFrame.clear();
    }
    // A press and release at the middle of the top dialog's window of that name.
    void Click(const char* name)
    {
        TR50::TWindow* window = FindInTop(name);
        if (!window) return;
        TR50::TPoint p(window->GetWidth() / 2, window->GetHeight() / 2);
        window->ClientToScreen(p);
        ClickAt(p.x, p.y);
    }
    // The pointer moved to the client position, then (a frame later, as a
    // player's hand would, so that what hovers there knows it) pressed and
    // released there.
    void ClickAt(int x, int y)
    {
        MoveTo(x, y);
        for (uint32_t kind : {TR50::kWmLButtonDown, TR50::kWmLButtonUp})
            m_nextFrame.push_back(TR50::TWinMessage{GetWindowHandle(), kind, 0, Position(x, y)});
    }
    void MoveTo(int x, int y)
    {
        m_mouseX = x;
        m_mouseY = y;
        Queue(TR50::kWmMouseMove, 0, Position(x, y));
    }
    // A key of that virtual-key code pressed and released.
    void PressKey(uint32_t virtualKey)
    {
        Queue(TR50::kWmKeyDown, virtualKey, 1);
        Queue(TR50::kWmKeyUp, virtualKey, int64_t(0xC0000001));
    }
    // The text typed: one character message per byte (ASCII text).
    void TypeText(const std::string& text)
    {
        for (unsigned char c : text) Queue(TR50::kWmChar, c, 1);
    }
    // The text typed as a desktop keyboard types it: one character message
    // per UTF-16 code unit (a surrogate pair for a character beyond the
    // basic plane).
    void TypeUnicode(const std::u32string& text)
    {
        for (char32_t c : text) {
            if (c >= 0x10000) {
                Queue(TR50::kWmChar, 0xD800 + ((c - 0x10000) >> 10), 1);
                Queue(TR50::kWmChar, 0xDC00 + ((c - 0x10000) & 0x3FF), 1);
            } else {
                Queue(TR50::kWmChar, c, 1);
            }
        }
    }
    // Enter pressed and released, with the character it types (as the
    // desktop's key translation sends it).
    void PressEnter()
    {
        Queue(TR50::kWmKeyDown, TR50::kVkReturn, 1);
        Queue(TR50::kWmChar, 13, 1);
        Queue(TR50::kWmKeyUp, TR50::kVkReturn, int64_t(0xC0000001));
    }
    // Escape pressed and released, with the character it types (as the
    // desktop's key translation sends it).
    void PressEscape()
    {
        Queue(TR50::kWmKeyDown, TR50::kVkEscape, 1);
        Queue(TR50::kWmChar, 27, 1);
        Queue(TR50::kWmKeyUp, TR50::kVkEscape, int64_t(0xC0000001));
    }
    // Shift+Insert (Paste) pressed and released, with the keyboard's state
    // sent along as SDL's display sends it.
    void PressPaste()
    {
        const int64_t flags = 1 | TR50::kKeyExtended | TR50::kKeyStateKnown | TR50::kKeyStateShift;
        Queue(TR50::kWmKeyDown, TR50::kVkInsert, flags);
        Queue(TR50::kWmKeyUp, TR50::kVkInsert, flags | TR50::kKeyWasDown | TR50::kKeyReleased);
    }
    // Alt+Enter pressed and released: the switch between a window and full
    // screen.
    void PressAltEnter()
    {
        Queue(TR50::kWmSysKeyDown, TR50::kVkReturn, 1 | TR50::kKeyAltDown);
        Queue(TR50::kWmSysKeyUp, TR50::kVkReturn, 1 | TR50::kKeyAltDown | TR50::kKeyWasDown | TR50::kKeyReleased);
    }
    // The window lost the focus to another (a click beside it, a desktop
    // switch).
    void LoseFocus() { Queue(TR50::kWmActivate, TR50::kWaInactive, 0); }
    // The window's close box.
    void Close() { Queue(TR50::kWmClose, 0, 0); }

    bool CreateWindow(const TR50::TWindowDesc& desc) override { return m_inner->CreateWindow(desc); }
    void DestroyWindow() override { m_inner->DestroyWindow(); }
    bool HasWindow() const override { return m_inner->HasWindow(); }
    TR50::TWindowHandle GetWindowHandle() const override { return m_inner->GetWindowHandle(); }
    void SetTitle(const std::string& title) override { m_inner->SetTitle(title); }
    void HideWindow() override { m_inner->HideWindow(); }
    bool IsMinimized() const override { return m_inner->IsMinimized(); }
    // The frame clock moves by hand, a frame per pump: presents are not
    // held to 60 a second of real time (as SDL's offscreen driver would
    // hold them), which would only make the run slower. The settings keep
    // the interval the game asked for.
    bool ApplyDevice(TR50::TDeviceSettings& settings) override
    {
        const uint32_t asked = settings.presentationInterval;
        settings.presentationInterval = TR50::kPresentIntervalImmediate;
        const bool applied = m_inner->ApplyDevice(settings);
        settings.presentationInterval = asked;
        return applied;
    }
    void ReleaseDevice() override { m_inner->ReleaseDevice(); }
    bool HasDevice() const override { return m_inner->HasDevice(); }
    bool Clear(uint32_t argb) override { return m_inner->Clear(argb); }
    TR50::TPresentResult Present() override { return m_inner->Present(); }
    bool ReadBackBuffer(std::vector<uint32_t>& pixels, int& width, int& height) override
    {
        return m_inner->ReadBackBuffer(pixels, width, height);
    }
    void GetClientSize(int& width, int& height) const override { m_inner->GetClientSize(width, height); }
    int GetAdapterCount() const override { return m_inner->GetAdapterCount(); }
    bool GetDesktopSize(int adapter, int& width, int& height) const override
    {
        return m_inner->GetDesktopSize(adapter, width, height);
    }
    int GetWindowAdapter() const override { return m_inner->GetWindowAdapter(); }
    void GetMousePosition(int& x, int& y) const override
    {
        x = m_mouseX;
        y = m_mouseY;
    }
    bool IsKeyDown(uint32_t) const override { return false; }
    bool IsForeignWindow(uint64_t handle) const override { return m_inner->IsForeignWindow(handle); }
    bool HostsGl() const override { return m_inner->HostsGl(); }
    void ShowCursor(bool visible) override { m_inner->ShowCursor(visible); }
    void SetSystemCursor() override { m_inner->SetSystemCursor(); }
    bool SetCursorImage(const uint32_t* argb, int width, int height, int hotX, int hotY) override
    {
        return m_inner->SetCursorImage(argb, width, height, hotX, hotY);
    }
    bool SetClipboardText(const std::string& utf8) override { return m_inner->SetClipboardText(utf8); }
    bool GetClipboardText(std::string& utf8) override { return m_inner->GetClipboardText(utf8); }

    int maxFrames;
    int stepFrames = 0;  // at most this many frames waited for one step (0: no bound)
    std::shared_ptr<TR50::TManualClock> clock = std::make_shared<TR50::TManualClock>();
    std::vector<Step> steps;
    std::vector<std::string> done;
    size_t next = 0;
    int frames = 0;
    bool gaveUp = false;

    // The name prompt of a first start (scripts/newplayer.lua) answered as a
    // player answers it: once its panel has come to rest (the field at its
    // place, 414, 294), a click in the field, the name typed, OK clicked.
    void AnswerNamePrompt(const std::string& name)
    {
        auto atRest = [] {
            TR50::TWindow* field = FindInTop("playername");
            if (!field) return false;
            TR50::TPoint p(0, 0);
            field->ClientToScreen(p);
            return p.x == 414 && p.y == 294;
        };
        auto frames = [](int n) { return [n, seen = 0]() mutable { return ++seen >= n; }; };
        steps.push_back({"name prompt", atRest, [](ScriptedDisplay& d) { d.Click("playername"); }});
        steps.push_back({"name typed", frames(2), [name](ScriptedDisplay& d) { d.TypeText(name); }});
        steps.push_back({"name taken", frames(2), [](ScriptedDisplay& d) { d.Click("ok"); }});
    }

private:
    static uint32_t Position(int x, int y) { return uint32_t(x & 0xFFFF) | uint32_t(y & 0xFFFF) << 16; }
    void Queue(uint32_t kind, uint64_t wParam, int64_t lParam)
    {
        m_pending.push_back(TR50::TWinMessage{GetWindowHandle(), kind, wParam, lParam});
    }

    std::unique_ptr<TR50::TDisplay> m_inner;
    std::vector<TR50::TWinMessage> m_pending;
    std::vector<TR50::TWinMessage> m_nextFrame;
    int m_mouseX = 0, m_mouseY = 0;
    int m_waited = 0;
};

}  // namespace TR50Test
