/*
 * Fills a panel of advertised games from a small XML file and opens their links on request. Setup
 * reads the file and passes its bytes to Fill, which resets the links, writes the texts, hides the
 * slots left over and finally centres the buttons and logos. An unreadable file takes the same
 * path with no data, so the panel ends up with no games shown. Panels are also kept in a map by
 * id, through which Lua calls reach them.
 */
#include "core/window/xsellwindow.h"

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "core/base/apphost.h"
#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/base/xmlparse.h"
#include "core/file/file.h"
#include "core/window/textwindow.h"
#include "core/window/windowstyle.h"

namespace TR50 {

namespace {

// The live panels by id; the Lua functions find their panel here, so a
// destroyed panel is never reached.
std::map<uint64_t, TXSellWindow*>& LivePanels()
{
    // A function-local static is created on first use, so the map is ready however early the first
    // panel is made.
    static std::map<uint64_t, TXSellWindow*> panels;
    return panels;
}

// Ids only count up and are not reused, so the id of a destroyed panel cannot match a newer one.
uint64_t g_nextPanelId = 1;

// The loop stops at the first character that is not a hex digit, the terminator included, so a
// short string is not read past its end. "0f3c" fails at index 4, and "003cff0" fails the final
// test.
bool IsHexColor(const char* color)
{
    for (int i = 0; i < 6; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(color[i]))) return false;
    return color[6] == '\0';
}

str Attribute(const tinyxml2::XMLElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? str(value) : str();
}

// The whole file, or false when it cannot be opened or is larger than the
// bound.
bool ReadConfig(const str& path, std::vector<char>& out)
{
    TFile file;
    if (!file.Open(path, kFileModeRead)) {
        DebugOut(StrFormat("TXSellWindow: cannot open %s", path.c_str()));
        return false;
    }
    int length = file.GetLength();
    // The bound is inclusive: a file of exactly 1048576 bytes is still read.
    if (length < 0 || length > TXSellWindow::kMaxConfigBytes) {
        DebugOut(StrFormat("TXSellWindow: %s is larger than %d bytes", path.c_str(), TXSellWindow::kMaxConfigBytes));
        return false;
    }
    out.resize(size_t(length));
    if (length > 0 && file.Read(out.data(), length) != length) {
        DebugOut(StrFormat("TXSellWindow: cannot read %s", path.c_str()));
        return false;
    }
    return true;
}

}  // namespace

// Each new panel binds the same Lua names again, so the calls go to the panel made last.
TXSellWindow::TXSellWindow() : m_liveId(g_nextPanelId++)
{
    LivePanels()[m_liveId] = this;
    RegisterXSellFunctions(m_liveId);
}

TXSellWindow::~TXSellWindow() { LivePanels().erase(m_liveId); }

TXSellWindow* TXSellWindow::FindLive(uint64_t id)
{
    auto it = LivePanels().find(id);
    return it == LivePanels().end() ? nullptr : it->second;
}

void TXSellWindow::Init(TWindowStyle* style)
{
    TWindow::Init(style);
    if (!style) return;
    m_config = style->GetString("config", str(kDefaultConfig));
    m_autoExpand = style->GetBool("autoexpand", false);
}

str TXSellWindow::GetGameLink(int n) const { return n >= 1 && n <= kMaxLinks ? m_gameLinks[n - 1] : str(); }

str TXSellWindow::MakeGameText(const str& description, const str& linkText, const str& color, int n)
{
    if (linkText.IsEmpty()) return description;
    // For game 2 with an empty colour, the link gets 003cff and the id xsellbutton2.
    const char* shown = IsHexColor(color.c_str()) ? color.c_str() : kDefaultLinkColor;
    return description + StrFormat(" <u><font color=\"%s\"><a id='xsellbutton%d'>", shown, n) + linkText +
           str("</a></font></u>");
}

void TXSellWindow::Setup()
{
    std::vector<char> data;
    // A short read leaves the buffer sized but not fully filled, so it is emptied here.
    if (!ReadConfig(m_config, data)) data.clear();
    Fill(data.data(), data.size());
}

void TXSellWindow::SetupFromText(const char* data, size_t size) { Fill(data, size); }

void TXSellWindow::Fill(const char* data, size_t size)
{
    // Cleared first, so links from an earlier fill do not survive a shorter or unreadable file.
    for (str& link : m_gameLinks) link = str();
    m_siteLink = str();
    m_gameCount = 0;

    TXmlDocument doc;
    const tinyxml2::XMLElement* root = nullptr;
    if (size > 0 && ParseXmlText(doc, data, size, m_config.c_str())) root = doc.FirstChildElement("xsell");
    if (root) {
        for (const tinyxml2::XMLElement* game = root->FirstChildElement("gameinfo");
             game && m_gameCount < kMaxGames; game = game->NextSiblingElement("gameinfo")) {
            // Numbering starts at 1 to match the window names. An eighth game still gets its text,
            // but has no link slot, as there are only seven.
            const int n = ++m_gameCount;
            if (TText* text = WindowCast<TText>(FindChild(StrFormat("descrip%d", n), -1)))
                text->SetText(MakeGameText(Attribute(game, "description"), Attribute(game, "linktext"),
                                           Attribute(game, "color"), n));
            if (n <= kMaxLinks) m_gameLinks[n - 1] = Attribute(game, "link");
        }
        if (const tinyxml2::XMLElement* site = root->FirstChildElement("sitelink"))
            m_siteLink = Attribute(site, "link");
        else if (TWindow* button = FindChild("gamesite", -1))
            button->SetVisible(false);
        if (const tinyxml2::XMLElement* centre = root->FirstChildElement("centertext")) {
            if (TText* text = WindowCast<TText>(FindChild("centertext1", -1))) text->SetText(Attribute(centre, "text1"));
            if (TText* text = WindowCast<TText>(FindChild("centertext2", -1))) text->SetText(Attribute(centre, "text2"));
        }
    }
    // With three games listed, slots 4 to 8 are hidden; with none, all eight.
    for (int k = m_gameCount + 1; k <= kMaxGames; ++k) {
        if (TWindow* text = FindChild(StrFormat("descrip%d", k), -1)) text->SetVisible(false);
        if (TWindow* button = FindChild(StrFormat("xsellbutton%d", k), -1)) button->SetVisible(false);
    }
    CentreWindows();
}

// Each window's centre lands on its top-left corner as it was.
void TXSellWindow::CentreWindows()
{
    std::vector<str> names;
    for (int n = 1; n <= kMaxLinks; ++n) names.push_back(StrFormat("xsellbutton%d", n));
    names.push_back("sitelogo");
    names.push_back("corvanelogo");
    names.push_back("gamesite");
    for (const str& name : names) {
        TWindow* window = FindChild(name, -1);
        if (!window) continue;
        TRect r = window->GetGlobalRect();
        TPoint topLeft(r.left, r.top);
        TPoint bottomRight(r.right, r.bottom);
        // Both corners are converted, so width and height are measured in the same coordinates as
        // the position.
        if (m_autoExpand && window->GetParent()) {
            window->GetParent()->ScreenToClient(topLeft);
            window->GetParent()->ScreenToClient(bottomRight);
        }
        const int32_t width = bottomRight.x - topLeft.x;
        const int32_t height = bottomRight.y - topLeft.y;
        // A 100 by 40 window at (200, 150) moves to (150, 130).
        window->SetPosition(topLeft.x - width / 2, topLeft.y - height / 2);
    }
}

bool TXSellWindow::LaunchGameLink(int n)
{
    // The range check also guards the index below, where link n sits at n - 1.
    if (n < 0 || n > kMaxLinks) return false;
    TAppHost* app = TAppHost::Get();
    if (!app) return false;
    app->OpenUrl(n == 0 ? m_siteLink : m_gameLinks[n - 1]);
    return true;
}

}  // namespace TR50
