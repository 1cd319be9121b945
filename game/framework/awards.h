// The awards (medals): the process-wide award catalogue read from the scene
// catalogue script's "awardlist", whether the current player holds an award
// and recording one, and tAwardsWindow, the awards dialog's page viewer.
//
// The awards a player holds are the medal rows of the profile manager's
// high-score object; recording one also enters the player's medal score
// (the sum of the points of the held awards, in catalogue order) in the
// local high-score table of the current game mode. Main thread only.
#pragma once

#include <vector>

#include "core/base/str.h"
#include "game/framework/livehandle.h"
#include "game/framework/qzwindow.h"

struct lua_State;

namespace TR50 {

struct tAwardDesc {
    str name;
    int points = 0;
};

// At most this many awards are read; the rest are left out with a log line.
inline constexpr int kMaxAwards = 1024;

// Empties the catalogue and fills it from the global table "awardlist" of
// the state: entries 1, 2, ... up to the first that is not a table, each
// { name, points } (points truncated, 0 when absent). Sets the settings
// "cvgamemedalname1", 2, ... to the names. The stack is left as it was.
void LoadAwardCatalogue(lua_State* L);
const std::vector<tAwardDesc>& GetAwardCatalogue();
// Empties the catalogue (tests; a new run in the same process).
void ClearAwardCatalogue();
// Name of catalogue entry i; "oops" when there is none.
str AwardNameAt(int i);
// True when one of the current player's medal rows has exactly this name.
bool HasEarnedAward(const str& name);
// Records the award for the current player and enters the medal score in
// the local table of the current game mode (keeping the better score).
// Nothing without a profile manager.
void RecordAward(const str& name);
// v limited to the closed range between a and b, in either order.
int ClampInt(int a, int v, int b);

// The awards dialog's viewer: one page per award, 12 pages (as many as the
// catalogue has awards when it has more). It binds "SendAwardMessage"
// ("go_left", "go_right" or an award's name, whose page becomes the current
// one), turns pages on the arrow keys from the current page and shows the
// award's title and body (held) or teaser (not held) in the parent's
// "item_title" and "item_body".
class tAwardsWindow : public TGameWindowClass<tAwardsWindow, qzWindow> {
public:
    static constexpr const char* kClassName = "tAwardsWindow";
    static constexpr int kPageCount = 12;

    void Init(TWindowStyle* style) override;
    void PostChildrenInit(TWindowStyle* style) override;
    bool OnKeyDown(int key, int modifiers) override;

    void SendAwardMessage(const str& message);
    void ShowPage(int page);
    // Shows the award; its catalogue page (when it has one) becomes the
    // current page.
    void ShowChosenAward(const str& name);
    void ShowAward(const str& name);

    int GetCurrentPage() const { return m_currentPage; }
    int GetPageCount() const { return m_pageCount; }
    const str& GetShownAward() const { return m_shownAward; }

private:
    str m_shownAward;
    int m_currentPage = 0;
    int m_pageCount = 0;
    TLiveHandle m_live;
};

}  // namespace TR50
