// The award catalogue, award recording and the awards dialog's viewer.
#include "game/framework/awards.h"

#include <lua.hpp>

#include <algorithm>

#include "core/base/apphost.h"
#include "core/base/log.h"
#include "core/base/platformevent.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/data/stringtable.h"
#include "core/script/luawrappers.h"
#include "core/window/modalwindow.h"
#include "core/window/textwindow.h"
#include "core/window/windowmanager.h"
#include "game/framework/gamehiscores.h"
#include "game/framework/gameshell.h"
#include "game/framework/luabinding.h"
#include "game/framework/profilemanager.h"

namespace TR50 {

namespace {

// Keeps the award list read from Lua, answers which awards the player holds, records new ones and
// drives the dialog that pages through them. LoadAwardCatalogue fills s_awards, and name lookup,
// scoring and paging then read that shared list, so it has to be loaded before a window's Init
// takes its page count. Holding an award is not stored here: HasEarnedAward asks the high-score
// object, both for the score total and for the choice between body and teaser text. Arrow keys and
// script messages meet in ShowAward.
std::vector<tAwardDesc> s_awards;

const WindowClassRegistrar s_awardsRegistrar(tAwardsWindow::kClassName, tAwardsWindow::GetCreator());

// The string table's text for the label, or for the fallback label when the
// table has none ("#####").
str LookUpLabel(const str& label, const char* fallback)
{
    TAppHost* host = TAppHost::Get();
    TStringTable* strings = host ? host->GetStringTable() : nullptr;
    if (!strings) return str();
    str text = strings->GetString(label);
    // When the fallback label has no text either, the failure text itself is returned; without a
    // string table the result is empty.
    if (text == TStringTable::kFailureText) text = strings->GetString(str(fallback));
    return text;
}

}  // namespace

void LoadAwardCatalogue(lua_State* L)
{
    // Cleared before the state is checked, so a null state leaves an empty catalogue rather than
    // the previous one.
    s_awards.clear();
    if (!L) return;
    int top = lua_gettop(L);
    LuaRawLookupGlobal(L, "awardlist");
    if (lua_istable(L, -1)) {
        for (int i = 1;; ++i) {
            lua_rawgeti(L, -1, i);
            if (!lua_istable(L, -1)) break;
            if (i > kMaxAwards) {
                DebugOut(StrFormat("awardlist: more than %d awards; the rest are left out", kMaxAwards));
                break;
            }
            tAwardDesc award;
            lua_rawgeti(L, -1, 1);
            award.name = LuaToStrState(L, -1);
            // The name now lies on top of the entry, so the entry has moved from -1 to -2. The pop
            // below takes three values: points, name and entry, which brings the list back to -1
            // for the next lua_rawgeti.
            lua_rawgeti(L, -2, 2);
            double points = lua_tonumber(L, -1);
            // Truncated toward zero and held to the int range.
            award.points = points >= 2147483647.0 ? INT32_MAX : points <= -2147483648.0 ? INT32_MIN : int(points);
            lua_pop(L, 3);
            s_awards.push_back(std::move(award));
        }
    }
    // Also drops what a break left on the stack, such as the non-table value that ended the list.
    lua_settop(L, top);
    // The setting names count from 1, so entry 0 goes to "cvgamemedalname1".
    for (size_t k = 0; k < s_awards.size(); ++k)
        TSettings::Set(StrFormat("%s%d", "cvgamemedalname", int(k + 1)), s_awards[k].name);
}

const std::vector<tAwardDesc>& GetAwardCatalogue() { return s_awards; }

void ClearAwardCatalogue() { s_awards.clear(); }

str AwardNameAt(int i)
{
    if (i < 0 || size_t(i) >= s_awards.size()) return str("oops");
    return s_awards[size_t(i)].name;
}

// Scans the score rows one by one; a row that GetScoreEntry refuses is skipped, and without a
// high-score object nothing counts as held.
bool HasEarnedAward(const str& name)
{
    TGameHiscores* scores = GetGameHiscores();
    if (!scores) return false;
    int count = scores->GetScoreCount();
    for (int row = 0; row < count; ++row) {
        str held;
        if (scores->GetScoreEntry(row, &held, nullptr, nullptr, nullptr) && held == name) return true;
    }
    return false;
}

void RecordAward(const str& name)
{
    TGameHiscores* scores = GetGameHiscores();
    if (!scores) {
        DebugOut(StrFormat("RecordAward %s: there is no player profile", name.c_str()));
        return;
    }
    // The medal is entered before the sum below, which asks HasEarnedAward and so counts the new
    // award too.
    scores->AddMedal(name, false, str());
    // Summed in 64 bits and held to the int range: catalogue points are
    // outside input.
    long long total = 0;
    // With awards worth 10, 25 and 50 of which the first two are held, the total is 35. A held
    // name that is missing from the catalogue adds nothing. At most 1024 entries of int size
    // cannot overflow the 64-bit sum.
    for (const tAwardDesc& award : s_awards)
        if (HasEarnedAward(award.name)) total += award.points;
    total = std::clamp<long long>(total, INT32_MIN, INT32_MAX);
    scores->SubmitLocalScore(int(total), true, str());
    if (tProfileManager* profiles = tProfileManager::Get()) profiles->LogHighScore();
}

// The bounds are sorted first because std::clamp requires low <= high: ClampInt(5, 7, 1) becomes
// the range 1 to 5 and gives 5.
int ClampInt(int a, int v, int b)
{
    int low = std::min(a, b);
    int high = std::max(a, b);
    return std::clamp(v, low, high);
}

// --- tAwardsWindow ---

void tAwardsWindow::Init(TWindowStyle* style)
{
    if (lua_State* L = GetGameLuaState())
        RegisterObjectGlobal(L, "SendAwardMessage", m_live, this, &tAwardsWindow::SendAwardMessage);
    SetTimer(20, 1);
    if (TModalWindow* modal = GetModalParent()) modal->SetFocusWindow(this);
    // Every medal of a catalogue longer than the fixed count is a page too,
    // so the arrows reach each one the grid shows.
    m_pageCount = std::max(kPageCount, int(s_awards.size()));
    m_currentPage = 0;
    qzWindow::Init(style);
}

void tAwardsWindow::PostChildrenInit(TWindowStyle* style)
{
    qzWindow::PostChildrenInit(style);
    ShowPage(m_currentPage);
}

bool tAwardsWindow::OnKeyDown(int key, int modifiers)
{
    if (key == kKeyLeft) {
        ShowPage(m_currentPage - 1);
        return true;
    }
    if (key == kKeyRight) {
        ShowPage(m_currentPage + 1);
        return true;
    }
    return qzWindow::OnKeyDown(key, modifiers);
}

void tAwardsWindow::SendAwardMessage(const str& message)
{
    // Any text other than the two commands is taken as an award name.
    if (message == "go_left") ShowPage(m_currentPage - 1);
    else if (message == "go_right") ShowPage(m_currentPage + 1);
    else ShowChosenAward(message);
}

void tAwardsWindow::ShowChosenAward(const str& name)
{
    // The chosen medal's page becomes the current one, so the arrows page
    // on from it.
    for (size_t i = 0; i < s_awards.size() && int(i) < m_pageCount; ++i)
        if (s_awards[i].name == name) {
            m_currentPage = int(i);
            break;
        }
    ShowAward(name);
}

void tAwardsWindow::ShowPage(int page)
{
    // Paging stops at both ends instead of wrapping: with 12 pages, page -1 becomes 0 and page 12
    // becomes 11. Pages past the end of a shorter catalogue show the name "oops".
    m_currentPage = m_pageCount == 0 ? 0 : ClampInt(0, page, m_pageCount - 1);
    ShowAward(AwardNameAt(m_currentPage));
}

void tAwardsWindow::ShowAward(const str& name)
{
    m_shownAward = name;
    if (TWindowManager* windows = GetWindowManager()) windows->Invalidate();
    TWindow* parent = GetParent();
    // The text windows belong to the parent dialog and are looked up at each call; one that is
    // absent is simply not filled.
    TText* body = parent ? WindowCast<TText>(parent->FindChild("item_body", -1)) : nullptr;
    TText* title = parent ? WindowCast<TText>(parent->FindChild("item_title", -1)) : nullptr;
    str heading = LookUpLabel(name + "_title", "award_title_generic");
    str text = HasEarnedAward(name) ? LookUpLabel(name + "_body", "award_body_generic")
                                    : LookUpLabel(name + "_teaser", "award_teaser_generic");
    if (body) body->SetText(text);
    if (title) title->SetText(heading);
}

}  // namespace TR50
