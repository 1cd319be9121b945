/*
 * Fills and drives a high-score dialog from two sources: the profile manager's current game mode
 * and the local entries of the shared high-score object. PostChildrenInit caches the row widgets
 * once, and Refresh then redraws everything through those pointers. Button messages change the
 * mode or category first, then call Refresh, and most go on to let the dialog's script update its
 * buttons. Lua can enter the same code through two globals that exist from construction to
 * destruction.
 */
#include "game/framework/hiscorescreen.h"

#include "core/base/apphost.h"
#include "core/base/message.h"
#include "core/base/strformat.h"
#include "core/data/stringtable.h"
#include "core/script/script.h"
#include "core/window/markuptext.h"
#include "core/window/textwindow.h"
#include "core/window/windowmanager.h"
#include "game/framework/gamehiscores.h"
#include "game/framework/gameshell.h"
#include "game/framework/helpers.h"
#include "game/framework/luabinding.h"
#include "game/framework/profilemanager.h"

namespace TR50 {

namespace {

const WindowClassRegistrar s_hiscorescreenRegistrar(THiscore::kClassName, THiscore::GetCreator());

constexpr int kFirstMode = 1;
constexpr int kLastMode = 6;

// Indexed by mode minus kFirstMode, so the order is fixed and there must be one name for each mode
// up to kLastMode.
const char* const kModeShortNames[] = {"babyfood", "booksorting", "cookiedecorate",
                                       "giftstacking", "cookiecutting", "wordscramble"};

// The children hidden with the table at every refresh.
const char* const kInfoChildren[] = {"error", "info", "category", "local", "global",
                                     "topplayers", "congratulations", "dnq", "yourrank",
                                     "yourrankglobalinfo", "rankvalue", "scrollup", "scrolldown"};

// The line shown in place of the rows when the table has no entry.
const char* const kEmptyChild = "empty";

TText* FindText(TWindow* root, const str& name) { return WindowCast<TText>(root->FindChild(name, -1)); }

str ModeLabelText(int mode)
{
    if (mode < kFirstMode || mode > kLastMode) return str();
    // Mode 3 reads index 2 and gives the key "gamemode_cookiedecorate". Without a string table the
    // key itself is shown.
    const str label = StrFormat("gamemode_%s", kModeShortNames[mode - kFirstMode]);
    TAppHost* app = TAppHost::Get();
    TStringTable* strings = app ? app->GetStringTable() : nullptr;
    return strings ? strings->GetString(label) : label;
}

void ShowText(TText* text, const str& value)
{
    // A layout may lack some of the row widgets, so a null text is skipped.
    if (!text) return;
    ShowWindowIfAny(text);
    text->SetText(value);
}

}  // namespace

THiscore::THiscore() : m_hiscores(GetGameHiscores())
{
    if (lua_State* L = GetGameLuaState()) {
        // Both closures carry the key of m_live, so a copy that a script keeps after this window
        // is destroyed does nothing when called.
        RegisterObjectGlobal(L, "ScoreAvailable", m_live, this, &THiscore::ScoreAvailable);
        RegisterObjectGlobal(L, "UpdateText", m_live, this, &THiscore::Refresh);
    }
}

THiscore::~THiscore()
{
    if (lua_State* L = GetGameLuaState()) {
        SetGlobalNil(L, "ScoreAvailable");
        SetGlobalNil(L, "UpdateText");
    }
}

void THiscore::PostChildrenInit(TWindowStyle* style)
{
    TWindow::PostChildrenInit(style);
    // The row widgets are looked up before Refresh, which writes only through the cached pointers.
    // Row 0 uses the children "name1", "score1" and "1".
    SetTimer(20, 1);
    for (int i = 0; i < kRows; ++i) {
        m_names[i] = FindText(this, StrFormat("name%d", i + 1));
        m_scores[i] = FindText(this, StrFormat("score%d", i + 1));
        m_ranks[i] = FindText(this, StrFormat("%d", i + 1));
    }
    m_modeLabel = FindText(this, "gamemode");
    Refresh();
    UpdateButtons();
}

bool THiscore::ScoreAvailable() { return m_hiscores && m_hiscores->GetUserScore(2, nullptr, nullptr, nullptr); }

void THiscore::UpdateButtons()
{
    if (TScript* script = GetGameScriptHost()) script->DoLuaString("UpdateButtons();");
}

// Needs the final text already set, because it measures what the widget holds. Each pass measures
// again after shrinking by one point: a name that first fits at 17 goes through 19, 18 and 17. A
// name that fits at once keeps its size, and the loop stops at size 1 even if the text is still
// too large.
void THiscore::FitName(TText* text)
{
    TTextGraphic* graphic = text->GetTextGraphic();
    if (!graphic) return;
    auto fits = [&] {
        TRect bounds;
        text->GetTextBounds(&bounds);
        return bounds.right < text->GetWidth() && bounds.top >= 0 && bounds.bottom <= text->GetHeight();
    };
    for (int size = kNameStartPointSize; !fits() && size > 1;) graphic->SetPointSize(--size);
}

void THiscore::Refresh()
{
    // Everything is hidden first, so rows without an entry stay hidden: with three entries, rows 4
    // to 10 do not reappear.
    for (int i = 0; i < kRows; ++i) {
        HideWindowIfAny(m_names[i]);
        HideWindowIfAny(m_scores[i]);
        HideWindowIfAny(m_ranks[i]);
    }
    for (const char* name : kInfoChildren) HideWindowIfAny(FindChild(name, -1));

    tProfileManager* profiles = tProfileManager::Get();
    int mode = profiles ? profiles->GetCurrentGameMode() : kFirstMode;
    // Mode 0 can only come from the profile manager, since the fallback is kFirstMode, so profiles
    // is not null here. The corrected mode is stored for later readers too.
    if (mode == 0) {
        profiles->SetCurrentGameMode(kFirstMode);
        mode = kFirstMode;
    }
    if (m_modeLabel) m_modeLabel->SetText(ModeLabelText(mode));

    const int count = m_hiscores ? m_hiscores->GetLocalCount(true) : 0;
    HideWindowIfAny(FindChild("scrollup", -1));
    HideWindowIfAny(FindChild("scrolldown", -1));
    int shown = 0;
    for (int i = 0; i < kRows && i < count; ++i) {
        int rank = 0, flag = 0, score = 0;
        str name, data;
        // A failed read leaves its row hidden without moving later entries up. Only successful
        // reads count as shown, so the empty line also appears when every read fails.
        if (!m_hiscores->GetLocalEntry(true, i, &rank, &name, &flag, &score, &data)) continue;
        ++shown;
        // Names are what players typed: shown as typed, never as markup.
        if (m_names[i]) {
            ShowText(m_names[i], EscapeMarkup(name));
            FitName(m_names[i]);
        }
        ShowText(m_scores[i], StrFormat("%d", score));
        // The number comes from the entry's own rank, not from the row index.
        ShowText(m_ranks[i], StrFormat("%d.", rank));
    }
    // An empty table would leave the screen blank: the layout's "empty"
    // line, when it has one, says so instead.
    TWindow* empty = FindChild(kEmptyChild, -1);
    if (shown == 0) ShowWindowIfAny(empty);
    else HideWindowIfAny(empty);
}

void THiscore::StepCategory(int delta)
{
    const int count = m_hiscores ? m_hiscores->GetCategoryCount() : 0;
    // Wraps at both ends: with four categories, a step left from 0 gives 3 and a step right from 3
    // gives 0.
    m_category += delta;
    if (m_category < 0) m_category = count - 1;
    else if (m_category >= count) m_category = 0;
    // No categories: the index is -1 (or 0) and nothing is asked.
    if (m_hiscores && IsIndexBelow(m_category, count)) m_hiscores->RequestScores(m_category);
}

bool THiscore::OnMessage(TMessage* message)
{
    if (!message || message->GetKind() != kButtonPress) return false;
    const str& name = message->GetName();
    tProfileManager* profiles = tProfileManager::Get();
    if (name == "gamemodeleft" || name == "gamemoderight") {
        if (profiles) {
            // Modes wrap as well: left from 1 gives 0 and becomes 6, right from 6 gives 7 and
            // becomes 1.
            int mode = profiles->GetCurrentGameMode() + (name == "gamemodeleft" ? -1 : 1);
            if (mode < kFirstMode) mode = kLastMode;
            else if (mode > kLastMode) mode = kFirstMode;
            profiles->SetCurrentGameMode(mode);
        }
        Refresh();
        UpdateButtons();
        return true;
    }
    if (name == "categoryleft" || name == "categoryright") {
        StepCategory(name == "categoryleft" ? -1 : 1);
        Refresh();
        UpdateButtons();
        return true;
    }
    if (name == "view" || name == "viewlocal") {
        // Only "view" requests the tables; both names redraw the local rows and return false,
        // unlike the arrow buttons above.
        if (name == "view" && m_hiscores) m_hiscores->RequestTables();
        Refresh();
        UpdateButtons();
        return false;
    }
    if (name == "scrollup" || name == "scrolldown") Refresh();
    return false;
}

}  // namespace TR50
