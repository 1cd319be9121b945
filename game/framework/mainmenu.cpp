// The main menu and the menu particle effect.
#include "game/framework/mainmenu.h"

#include <lua.hpp>

#include <cmath>

#include "core/base/apphost.h"
#include "core/base/log.h"
#include "core/data/stringtable.h"
#include "core/file/file.h"
#include "core/render/renderer.h"
#include "core/sound/sound.h"
#include "core/window/button.h"
#include "core/window/markuptext.h"
#include "core/window/modalwindow.h"
#include "core/window/textwindow.h"
#include "core/window/windowmanager.h"
#include "core/window/windowstyle.h"
#include "game/framework/gameshell.h"
#include "game/framework/gamewidgets.h"
#include "game/framework/luabinding.h"
#include "game/framework/luastack.h"
#include "game/framework/playmetrics.h"
#include "game/framework/profilemanager.h"
#include "game/framework/sfxmanager.h"

namespace TR50 {

namespace {

// Runs the main menu screen and its particle window. The constructor resets the shared show state,
// starts the music and publishes the Lua globals; PostChildrenInit then fills in the welcome line
// and starts a task that calls OnTimer. Each tick moves the clouds and vehicles by a fixed step
// and then checks whether the name prompt is due. The vehicles' speed, offset and pattern are file
// statics, so they outlive a menu and belong to the one built last. tMenuParty instead advances
// its particles by the time elapsed on its dialog's clock.
const WindowClassRegistrar s_mainMenuRegistrar(TMainMenu::kClassName, TMainMenu::GetCreator());
const WindowClassRegistrar s_partyRegistrar(tMenuParty::kClassName, tMenuParty::GetCreator());

// The show shared by the one main menu.
TMainMenu* s_current = nullptr;
float s_carSpeed = -850.0f;
// Added to the car's x. Its sign is kept opposite to the speed's, so the police car trails: 800 to
// the right while both drive left.
float s_policeOffset = 800.0f;
bool s_showCar = true;
bool s_showPolice = true;
int s_patternIndex = 0;

void LuaSetWelcomeName()
{
    // This global carries no menu of its own and stays registered after the menu is gone; the null
    // test then makes it do nothing.
    if (s_current) s_current->UpdateWelcome();
}

}  // namespace

TMainMenu::TMainMenu()
{
    ResetAnimation();
    s_current = this;
    if (tSFXManager* sfx = tSFXManager::GetInstance()) sfx->KillAll();
    m_music = GetGroupedSound("audio/music/music_main", false, 1);
    if (m_music) m_music->Play(true, 0.0f);
    if (lua_State* L = GetGameLuaState()) {
        LuaStack stack(L);
        stack.RegisterFunction(&LuaSetWelcomeName, "SetWelcomeName");
        RegisterObjectGlobal(L, "StopMusic", m_live, this, &TMainMenu::StopMusic);
        RegisterObjectGlobal(L, "RestartMusic", m_live, this, &TMainMenu::RestartMusic);
    }
    MET_BeginMainMenu();
}

TMainMenu::~TMainMenu()
{
    // The task holds a plain pointer to this window, so it has to leave the list before the window
    // dies. It is deleted only when the list confirms the removal.
    if (m_task && m_taskList && m_taskList->Remove(m_task)) delete m_task;
    m_task = nullptr;
    // When a new menu is built before the old one is destroyed, s_current already names the new
    // one and its globals must survive.
    if (s_current == this) {
        s_current = nullptr;
        // Only the newest menu's globals are ours to remove.
        if (lua_State* L = GetGameLuaState()) {
            SetGlobalNil(L, "StopMusic");
            SetGlobalNil(L, "RestartMusic");
        }
    }
    StopMusic();
    MET_EndMainMenu();
}

TMainMenu* TMainMenu::GetCurrent() { return s_current; }

void TMainMenu::PostChildrenInit(TWindowStyle* style)
{
    UpdateWelcome();
    TWindow::PostChildrenInit(style);
    if (!TFileSystem::FileExists("xsell/xsell.xml")) ShowChild("moregames", false);
    // Started last, when the children that the ticks look up by name are in place.
    StartAnimation();
}

void TMainMenu::UpdateWelcome()
{
    tProfileManager* profiles = tProfileManager::Get();
    if (!profiles || profiles->GetNumUsers() == 0) {
        ShowChild("welcome", false);
        ShowChild("changeplayer", false);
        return;
    }
    TAppHost* host = TAppHost::Get();
    TStringTable* strings = host ? host->GetStringTable() : nullptr;
    if (auto* welcome = WindowCast<TText>(FindChild("welcome", -1)); welcome && strings) {
        // A player made during this run has not been away: her greeting is
        // "welcome_new" where the content has one. The name is what she
        // typed: shown as typed, never read as markup (the string table
        // inserts it as it is).
        const bool isNew = profiles->IsCurrentUserNew() && strings->HasLabel("welcome_new");
        const char* label = isNew ? "welcome_new" : "welcome";
        welcome->SetText(strings->GetString(label, EscapeMarkup(profiles->GetCurrentUserName())));
    }
    ShowChild("welcome", true);
    ShowChild("changeplayer", true);
}

void TMainMenu::ShowChild(const str& name, bool on)
{
    // Both flags change together. A layout without the named child is accepted silently.
    if (TWindow* child = FindChild(name, -1)) child->ChangeFlags(kWindowActive | kWindowVisible, on);
}

void TMainMenu::StartAnimation()
{
    // One task per menu: a second would call OnTimer twice as often and double the show's speed.
    if (m_task) return;
    TAppHost* host = TAppHost::Get();
    m_taskList = host ? host->GetTaskList() : nullptr;
    if (!m_taskList) return;
    m_task = new qzWindowAnim(this);
    m_taskList->Add(m_task);
    // 17 ms is close to the 1/60 s that a tick stands for. Mode 1 drops the ticks a late pass
    // missed, so a stall delays the show instead of making it jump.
    m_task->SetTimer(17, 1);
}

void TMainMenu::ResetAnimation()
{
    m_flip = 0;
    s_carSpeed = -850.0f;
    s_policeOffset = 800.0f;
    s_showCar = true;
    s_showPolice = true;
    s_patternIndex = 0;
    m_cloudsX = 350.0f;
    // Exactly the left turning point with a leftward speed: the first tick reaches about -1484, so
    // the car turns right at once and the pattern moves on to entry 1.
    m_carX = -1470.0f;
}

void TMainMenu::NextVehiclePattern()
{
    s_patternIndex += 1;
    int v = kPatterns[s_patternIndex];
    // The closing 0 wraps the index before it can pass the end of the table. After entry 6 (value
    // 2, police alone) entry 7 reads 0, so the next pass uses entry 0 (value 3, both cars).
    if (v == 0) {
        s_patternIndex = 0;
        v = kPatterns[0];
    }
    s_showCar = (v & 1) != 0;
    s_showPolice = (v & 2) != 0;
}

void TMainMenu::PlaceVehicle(const char* name, bool visible, float x)
{
    TWindow* vehicle = FindChild(name, -1);
    if (!vehicle) return;
    vehicle->ChangeFlags(kWindowActive | kWindowVisible, visible);
    // A hidden vehicle is moved and flipped too, so it is already in the right place when a later
    // pattern shows it.
    vehicle->SetPosition(int32_t(std::trunc(x)), 0);
    if (auto* sprite = WindowCast<tMenuSprite>(vehicle)) sprite->SetFlip(m_flip);
}

bool TMainMenu::OnTimer()
{
    // The clouds cover the 920 pixels from -570 to 350 in about 37 seconds, then start again at
    // the left.
    m_cloudsX += 25.0f * kTick;
    if (m_cloudsX < -570.0f) m_cloudsX = 350.0f;
    else if (m_cloudsX > 350.0f) m_cloudsX = -570.0f;
    if (TWindow* clouds = FindChild("clouds", -1)) clouds->SetPosition(int32_t(std::trunc(m_cloudsX)), -37);

    m_carX += s_carSpeed * kTick;
    if (m_carX < -1470.0f) {
        m_carX = -1470.0f;
        // The sign is set through fabs rather than negated, so the result is rightward whatever it
        // was before. The offset becomes -800, which puts the police car at -2270, behind the car
        // at -1470.
        s_carSpeed = std::fabs(s_carSpeed);
        s_policeOffset = -std::fabs(s_policeOffset);
        m_flip = 1;
        NextVehiclePattern();
    } else if (m_carX > 2000.0f) {
        m_carX = 2000.0f;
        s_carSpeed = -std::fabs(s_carSpeed);
        s_policeOffset = std::fabs(s_policeOffset);
        m_flip = 0;
        NextVehiclePattern();
    }
    PlaceVehicle("tillymobile", s_showCar, m_carX);
    PlaceVehicle("police_car", s_showPolice, m_carX + s_policeOffset);
    AskForNameWhenItCanBeKept();
    return true;
}

void TMainMenu::AskForNameWhenItCanBeKept()
{
    // Once while the menu stays on top: the button's command opens the
    // prompt at the next frames.
    TWindowManager* windows = GetWindowManager();
    const bool onTop = windows && windows->GetTopModalWindow() == GetModalParent();
    if (!onTop) {
        // Losing the top place rearms the prompt, so it can be asked again when the menu returns
        // to the top.
        m_askedForName = false;
        return;
    }
    tProfileManager* profiles = tProfileManager::Get();
    if (!profiles) return;
    // Players read at last (another copy held the file at start): the
    // greeting, Continue and, with nobody in the file, the name prompt.
    const bool known = profiles->ArePlayersKnown();
    // True only on the change from unknown to known. m_playersKnown starts true, so a normal start
    // does not fire the button here; while the menu is covered the early return leaves it
    // untouched, and the change is noticed later.
    const bool readNow = known && !m_playersKnown;
    m_playersKnown = known;
    const bool askName = !m_askedForName && known && profiles->GetNumUsers() == 0 && CanKeepPlayers();
    if (!readNow && !askName) return;
    if (TButton* ask = WindowCast<TButton>(FindChild("askname", -1))) {
        // Set before the button fires. A firing that only greets leaves the flag as it was, so a
        // name prompt can still follow.
        m_askedForName = m_askedForName || askName;
        ask->Fire();
    }
}

void TMainMenu::StopMusic()
{
    if (m_music) m_music->StopInstances();
}

void TMainMenu::RestartMusic()
{
    if (m_music) m_music->Play(true, 0.0f);
}

// --- tMenuParty ---

int32_t tMenuParty::ModalTime() const
{
    TModalWindow* modal = GetModalParent();
    std::shared_ptr<TClock> clock = modal ? modal->GetClock() : nullptr;
    // Without a dialog or clock the time stays 0, every difference is 0 and the effect stands
    // still.
    return clock ? clock->GetTime() : 0;
}

void tMenuParty::Init(TWindowStyle* style)
{
    TWindow::Init(style);
    str file;
    if (style) {
        m_position = TVec3(float(style->GetNumber("px", 0.0)), float(style->GetNumber("py", 0.0)), 0.0f);
        file = style->GetString("file", str());
    }
    m_particles.Init(file);
    // The baseline for the first tick: without it, a dialog already open for 5000 clock units
    // would advance the effect by all of them at once.
    m_lastTime = ModalTime();
    SetTimer(20, 1);
}

bool tMenuParty::OnTimer()
{
    int32_t now = ModalTime();
    m_particles.Update(now - m_lastTime);
    m_lastTime = now;
    return true;
}

void tMenuParty::Draw()
{
    TRenderer* renderer = TRenderer::Instance();
    // End2d is called only after a successful Begin2d.
    if (!renderer || !renderer->Begin2d()) return;
    m_particles.Draw(m_position);
    renderer->End2d();
}

}  // namespace TR50
