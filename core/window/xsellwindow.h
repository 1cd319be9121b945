// TXSellWindow: the cross-sell panel. Its child windows (game descriptions,
// their buttons, the games-site button, two centred texts and two logos) are
// laid out by a Lua window description; Setup fills them from the panel's
// configuration file ("xsell/xsell.xml" unless the description's "config"
// names another) and centres the buttons and logos on the points the
// description gave as their corners. The Lua functions "SetupXSell" and
// "LaunchGameLink" (wrap_xsellwindow.cpp) act on the newest panel, and do
// nothing once it is destroyed.
//
// Bounds on the configuration file: at most kMaxConfigBytes are read (a
// larger file counts as missing) and the first kMaxGames "gameinfo"
// elements are used.
#pragma once

#include <cstdint>

#include "core/base/str.h"
#include "core/window/window.h"

namespace TR50 {

class TXSellWindow : public TWindow {
public:
    static constexpr int kMaxGames = 8;
    static constexpr int kMaxLinks = 7;
    static constexpr int kMaxConfigBytes = 1 << 20;
    static constexpr const char* kDefaultConfig = "xsell/xsell.xml";
    static constexpr const char* kDefaultLinkColor = "003cff";

    // Registers the Lua functions bound to this panel.
    TXSellWindow();
    ~TXSellWindow() override;

    static TWindow* Create() { return new TXSellWindow(); }
    static TWindowCreator GetCreator() { return &TXSellWindow::Create; }
    static const void* ClassId() { return reinterpret_cast<const void*>(&TXSellWindow::Create); }
    const char* GetClassName() const override { return "TXSellWindow"; }
    bool IsA(const void* classId) const override { return classId == ClassId() || TWindow::IsA(classId); }
    bool IsKindOf(const void* classId) const override { return IsA(classId); }

    // Keys: "config" (the configuration file, engine path) and "autoexpand"
    // (centre in the parent's coordinates), and the window keys.
    void Init(TWindowStyle* style) override;

    // Fills the panel from the configuration file: game texts and links,
    // the site link (the "gamesite" button hidden without one), the centred
    // texts; hides the windows of the games not listed; then centres the
    // buttons and logos (each call moves them again by half their size).
    void Setup();
    // Fills the panel from a configuration text already in memory.
    void SetupFromText(const char* data, size_t size);
    // Opens link n through the application's OpenUrl: 0 the site link, 1 to
    // 7 the game links. Other numbers do nothing. False when nothing was
    // opened.
    bool LaunchGameLink(int n);

    const str& GetConfigFile() const { return m_config; }
    bool GetAutoExpand() const { return m_autoExpand; }
    // Game link n (1 to 7; empty otherwise).
    str GetGameLink(int n) const;
    const str& GetSiteLink() const { return m_siteLink; }
    // The number of games the last Setup filled (0 to 8).
    int GetGameCount() const { return m_gameCount; }

    // A game's text: the description, then, when the link text is not
    // empty, the link in text markup pressing the button "xsellbutton<n>",
    // coloured with color when that is six hexadecimal digits, else with
    // kDefaultLinkColor.
    static str MakeGameText(const str& description, const str& linkText, const str& color, int n);

    // The panel the Lua functions act on: the newest one still alive, or
    // null. Its id is what their closures hold.
    static TXSellWindow* FindLive(uint64_t id);
    uint64_t GetLiveId() const { return m_liveId; }

private:
    void Fill(const char* data, size_t size);
    void CentreWindows();

    str m_gameLinks[kMaxLinks];
    str m_siteLink;
    str m_config = str(kDefaultConfig);
    bool m_autoExpand = false;
    int m_gameCount = 0;
    uint64_t m_liveId = 0;
};

// Binds "SetupXSell" and "LaunchGameLink" in the window script's Lua state
// to the panel with this id (wrap_xsellwindow.cpp). Nothing without a
// window script.
void RegisterXSellFunctions(uint64_t panelId);

}  // namespace TR50
