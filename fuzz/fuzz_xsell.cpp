// Fuzzes the cross-sell panel's configuration file: any bytes as
// "xsell/xsell.xml", read through the file layer into a panel with every
// child window it looks for. Oracles: at most eight games; each game's text
// is its description, or the description followed by exactly one link whose
// colour is six hexadecimal digits, as read back from the same document;
// games beyond the count are hidden; the links are the first seven games'
// "link" attributes; every centred window moved by exactly half its size.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/strformat.h"
#include "core/base/xmlparse.h"
#include "core/file/path.h"
#include "core/window/textwindow.h"
#include "core/window/xsellwindow.h"
#include "fuzzsupport.h"

using namespace TR50;

namespace {

std::string Attr(const tinyxml2::XMLElement* e, const char* name)
{
    const char* v = e->Attribute(name);
    return v ? v : "";
}

bool IsHex6(const std::string& s)
{
    if (s.size() != 6) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TR50Fuzz::SilenceLog();
    // Text layout of every description makes large inputs slow without
    // reaching new paths; the file bound itself is tested by the unit tests.
    if (size > 64 * 1024) return 0;

    TXSellWindow panel;
    panel.SetSize(800, 600);
    for (int n = 1; n <= 8; ++n) {
        auto* text = new TText();
        text->SetName(StrFormat("descrip%d", n));
        text->CreateText(300, 30, str(), str(kDefaultTextFont), 16, TColor(), 0);
        panel.AddChild(text, false);
        auto* button = new TWindow();
        button->SetName(StrFormat("xsellbutton%d", n));
        button->SetPosition(100, 30 * n);
        button->SetSize(41, 21);
        panel.AddChild(button, false);
    }
    auto* site = new TWindow();
    site->SetName("gamesite");
    site->SetSize(81, 31);
    panel.AddChild(site, false);

    RegisterMemoryFile(str(TXSellWindow::kDefaultConfig), data, size);
    panel.Setup();
    RegisterMemoryFile(str(TXSellWindow::kDefaultConfig), nullptr, 0);

    const int count = panel.GetGameCount();
    if (count < 0 || count > TXSellWindow::kMaxGames) std::abort();

    // The same document read again gives the expected texts.
    TXmlDocument doc;
    const tinyxml2::XMLElement* root = nullptr;
    if (size > 0 && ParseXmlText(doc, reinterpret_cast<const char*>(data), size, "fuzz")) root = doc.FirstChildElement("xsell");
    const tinyxml2::XMLElement* game = root ? root->FirstChildElement("gameinfo") : nullptr;
    for (int n = 1; n <= 8; ++n, game = game ? game->NextSiblingElement("gameinfo") : nullptr) {
        TText* text = WindowCast<TText>(panel.FindChild(StrFormat("descrip%d", n), -1));
        TWindow* button = panel.FindChild(StrFormat("xsellbutton%d", n), -1);
        if (n > count) {
            if (game) std::abort();
            if (text->HasFlags(kWindowVisible) || button->HasFlags(kWindowVisible)) std::abort();
            if (n <= TXSellWindow::kMaxLinks && panel.GetGameLink(n).IsNotEmpty()) std::abort();
            continue;
        }
        if (!game) std::abort();
        const std::string description = Attr(game, "description");
        const std::string linkText = Attr(game, "linktext");
        const std::string shown = text->GetText().c_str();
        if (linkText.empty()) {
            if (shown != description) std::abort();
        } else {
            const std::string head = description + " <u><font color=\"";
            const std::string tail = "\"><a id='xsellbutton" + std::to_string(n) + "'>" + linkText + "</a></font></u>";
            if (shown.size() != head.size() + 6 + tail.size()) std::abort();
            if (shown.compare(0, head.size(), head) != 0) std::abort();
            if (!IsHex6(shown.substr(head.size(), 6))) std::abort();
            if (shown.compare(head.size() + 6, std::string::npos, tail) != 0) std::abort();
        }
        if (n <= TXSellWindow::kMaxLinks && Attr(game, "link") != panel.GetGameLink(n).c_str()) std::abort();
    }
    // Centred once: (100, 30n) less half of 41 by 21.
    for (int n = 1; n <= TXSellWindow::kMaxLinks; ++n) {
        TPoint p = panel.FindChild(StrFormat("xsellbutton%d", n), -1)->GetPosition();
        if (p.x != 100 - 20 || p.y != 30 * n - 10) std::abort();
    }
    TPoint p = site->GetPosition();
    if (p.x != -40 || p.y != -15) std::abort();
    return 0;
}
