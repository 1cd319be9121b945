// Stand-ins for the application and platform objects, registered while they
// live: the application records the URLs it is asked to open and holds a
// string table and a font table; the platform records cursor and dialog-box
// changes.
#pragma once

#include <string>
#include <vector>

#include "core/base/apphost.h"
#include "core/data/stringtable.h"
#include "core/window/vecfont.h"
#include "support/taskhost.h"

namespace TR50Test {

// Gives window code a fake application and a fake platform to talk to, and keeps what it did to
// them for a test to check. Each constructor installs its object as the global host and each
// destructor sets that host to null instead of putting back an earlier one, so two objects of the
// same class should not overlap. Tests set the public fields to choose the answers and read the
// recorded lists afterwards.
class RecordingAppHost : public TaskHost {
public:
    RecordingAppHost() { TR50::TAppHost::Set(this); }
    ~RecordingAppHost() override { TR50::TAppHost::Set(nullptr); }

    // An empty URL is recorded too, but reported as not opened.
    bool OpenUrl(const TR50::str& url) override {
        opened.push_back(url.c_str());
        return !url.IsEmpty();
    }
    void GetScreenMode(int* w, int* h, bool* full, bool* keep, int* ms) const override {
        // Each out pointer may be null, so a caller can ask for only some of the values.
        if (w) *w = width;
        if (h) *h = height;
        if (full) *full = false;
        if (keep) *keep = false;
        if (ms) *ms = 0;
    }
    TR50::TFontTable* GetFontTable() const override { return &fonts; }
    TR50::TStringTable* GetStringTable() const override { return &strings; }

    std::vector<std::string> opened;
    int width = 640, height = 480;
    // Mutable because the const getters hand out non-const pointers to these tables; the pointers
    // are valid only while this host lives.
    mutable TR50::TFontTable fonts;
    mutable TR50::TStringTable strings;
};

class RecordingPlatformHost : public TR50::TPlatformHost {
public:
    RecordingPlatformHost() { TR50::TPlatformHost::Set(this); }
    ~RecordingPlatformHost() override { TR50::TPlatformHost::Set(nullptr); }

    void GetViewportOffset(int& x, int& y) const override {
        x = offsetX;
        y = offsetY;
    }
    float GetViewportScale() const override { return 1.0f; }
    bool IsHosted() const override { return false; }
    TR50::str GetClipboardText() override { return TR50::str(); }
    TR50::TStringTable* GetStringTable() const override { return nullptr; }
    bool IsCursorShown() const override { return cursorShown; }
    void ShowCursor(bool visible) override {
        // The state keeps the last value while the list gets an entry per call, so a repeated
        // ShowCursor(true) still shows up.
        cursorShown = visible;
        calls.push_back(visible ? "ShowCursor 1" : "ShowCursor 0");
    }
    void SetDialogBoxMode(bool on) override {
        dialogBoxMode = on;
        calls.push_back(on ? "DialogBoxMode 1" : "DialogBoxMode 0");
    }
    void ReleaseMouseCapture() override { calls.push_back("ReleaseCapture"); }
    void FocusGameWindow() override { calls.push_back("FocusGameWindow"); }

    int offsetX = 0, offsetY = 0;
    bool cursorShown = true;
    bool dialogBoxMode = false;
    std::vector<std::string> calls;
};

}  // namespace TR50Test
