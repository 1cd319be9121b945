// The top game window (see gamewindow.h).
#include "game/framework/gamewindow.h"

#include "core/base/log.h"
#include "core/base/platformevent.h"
#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/engine/application.h"
#include "core/render/renderer.h"
#include "core/render/rendererimpl.h"
#include "core/window/markuptext.h"
#include "core/window/modalwindow.h"
#include "core/window/textedit.h"
#include "core/window/windowmanager.h"
#include "core/script/luawrappers.h"
#include "game/framework/awards.h"
#include "game/framework/devswitches.h"
#include "game/framework/gameclock.h"
#include "game/framework/gameenums.h"
#include "game/framework/gamescene.h"
#include "game/framework/gameshell.h"
#include "game/framework/gameworld.h"
#include "game/framework/globalluaerror.h"
#include "game/framework/helpers.h"
#include "game/framework/luastack.h"
#include "game/framework/playmetrics.h"
#include "game/framework/profilemanager.h"
#include "game/framework/sfxmanager.h"
#include "game/framework/storyplayer.h"

namespace TR50 {

// Binds and clears the window's two Lua globals (wrap_gamewindow.cpp).
void BindGameWindowGlobals(TGame* game, const TLiveHandle& live);
void ClearGameWindowGlobals();

namespace {

// Ties the type name to its creator at start-up, so a script can build the window by the name
// alone.
const WindowClassRegistrar s_gamewindowRegistrar("TGame", TGame::GetCreator());

// The awards the developer keys Ctrl+0 to Ctrl+9 earn.
const char* const kCheatAwards[] = {
    "tillory_b1_minidesserts",  "tillory_b1_tablelinens",   "tillory_b2_cookies", "tillory_b2_babyfood",
    "tillory_b3_turbostroller", "tillory_b3_tobbinsoutfit", "tillory_balloons",   "tillory_recycle",
    "tillory_finish",           "tillory_babyfood",
};

// The QZKEY codes of the arrows.
constexpr int kQzKeyArrowUp = 2;

void EarnCheatAward(const char* award) { RecordAward(award); }

// Sets the window script's global "scene" to a new object of the main scene
// (light userdata 1): the engine's own global, set raw, so that a
// "__newindex" of the script's never runs. Run under lua_cpcall.
int PublishMainScene(lua_State* L)
{
    // The pointer is read before the stack is emptied. The new Lua object is then the only value
    // left for the raw set to take.
    auto* main = static_cast<TGameScene*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    LuaStack stack(L);
    main->PushNewLuaObject(stack);
    LuaRawSetGlobal(L, "scene");
    return 0;
}

bool IsCheatMode() { return TSettings::GetBool("cheatmode"); }

}  // namespace

bool tTRLTask::Run()
{
    // The scenes are looked up on each run, so the task keeps no pointer to a scene that may be
    // gone. The main scene is restored even under an opaque sub-scene, because it is drawn again
    // once that one is deleted.
    if (TGameScene* main = GetMainScene()) main->RestoreResources();
    if (TGameScene* sub = GetSubScene()) sub->RestoreResources();
    return true;
}

// The task is created here but joins the reset list only in Init. Until then m_resetListed is
// false and the window alone owns it.
TGame::TGame() : m_resetTask(new tTRLTask())
{
    if (!GetGameInstance()) SetGameInstance(this);
    BeginStoryModeTimer();
}

TGame::~TGame()
{
    // Comes first, so that a script running during the teardown below finds no global bound to a
    // dying window.
    ClearGameWindowGlobals();
    bool owned = true;
    if (m_resetListed) {
        // A reset list that no longer holds the task has deleted it.
        TPlatform* platform = TPlatform::Get();
        // A successful removal hands the task back, and it is deleted at the end. If the list no
        // longer held it, a second delete would free it twice. A task that was never listed keeps
        // owned at true.
        owned = platform && platform->RemoveResetTask(m_resetTask);
    }
    // From here on IsAnyoneTalking answers false, even while the scenes are still being taken
    // down.
    if (GetGameInstance() == this) SetGameInstance(nullptr);
    // Unloading stops the scene's sounds, so it has to precede the release of the cached sounds.
    if (TGameWorld* world = GetGameWorld()) world->UnloadMainScene();
    tSFXManager::GetInstance()->ReleaseSounds();
    if (TGameWorld* world = GetGameWorld()) world->DeleteSubScene();
    EndStoryModeTimer();
    if (owned) delete m_resetTask;
}

void TGame::Init(TWindowStyle* style)
{
    // Bound before the base Init, so the globals exist for scripts that run from there on.
    BindGameWindowGlobals(this, m_live);
    qzWindow::Init(style);
    if (TPlatform* platform = TPlatform::Get()) {
        platform->AddResetTask(m_resetTask);
        m_resetListed = true;
    }
    if (TGameScene* main = GetMainScene()) {
        if (lua_State* L = GetGameLuaState()) {
            // A failed lua_cpcall leaves its error message on the stack. Going back to this height
            // on both paths keeps the stack balanced for the caller.
            const int base = lua_gettop(L);
            // Creating the object can raise a Lua error. The protected call turns it into a
            // nonzero result instead of letting it jump out through Init.
            if (lua_cpcall(L, &PublishMainScene, main) != 0) {
                // Copied into a str before the stack is cut, since Lua may collect its own string
                // afterwards.
                const str message = LuaErrorText(L, -1);
                lua_settop(L, base);
                Abandon(message);
                // An abandoned window must neither take the focus nor resume the clock, so both
                // steps are skipped.
                return;
            }
            lua_settop(L, base);
        }
    }
    if (TModalWindow* modal = GetModalParent()) modal->SetFocusWindow(this);
    ResumeGameClock();
}

void TGame::Abandon(const str& message)
{
    GlobalLuaError("TGame::Init", message);
    if (GetGameInstance() == this) SetGameInstance(nullptr);
    // Out of the window tree at once, deleted with the pending windows.
    if (TWindow* parent = GetParent()) parent->RemoveChild(this);
    // Init is still running on this object when it gets here, so deletion has to wait. The
    // destructor later takes the reset task off the list.
    if (TWindowManager* windows = GetWindowManager()) windows->SafeDestroyWindow(this);
}

void TGame::PostChildrenInit(TWindowStyle* style)
{
    qzWindow::PostChildrenInit(style);
    ChangeFlags(kWindowOpaque, true);
}

void TGame::Draw()
{
    TGameScene* sub = GetSubScene();
    if (sub && sub->IsOpaque()) return;
    TGameScene* main = GetMainScene();
    if (!main) return;
    // The main scene draws only when the 2D scope has really begun; otherwise this frame shows
    // nothing of it.
    T2dScope scope;
    if (scope.Began()) main->Draw();
}

bool TGame::OnMouseDown(const TPoint* position)
{
    // Precedes the early returns, so a press on the strip's backdrop or without a scene counts as
    // mouse activity too.
    SetMouseGone(false);
    // The strip's backdrop (bag name + "_back") is the strip's whole
    // picture: a press on it, on its rim around the strip's window too, is
    // taken and never walks the heroine.
    if (position && IsOnStripBackdrop(*position, 0)) return true;
    TGameScene* main = GetMainScene();
    return main && position ? main->OnMouseDown(*position) : false;
}

bool TGame::OnMouseButton(const TPoint* position, int code)
{
    TGameScene* main = GetMainScene();
    return main && position ? main->OnMouseButton(*position, code) : false;
}

bool TGame::OnMouseUp(const TPoint* position)
{
    TGameScene* active = GetActiveScene();
    return active && position ? active->OnMouseUp(*position) : false;
}

bool TGame::OnMouseMove(const TPoint* position)
{
    SetMouseGone(false);
    qzWindow::OnMouseMove(position);
    TGameScene* main = GetMainScene();
    return main && position ? main->UpdateHover(*position) : false;
}

bool TGame::OnMouseLeave()
{
    qzWindow::OnMouseLeave();
    return true;
}

bool TGame::OnKeyDown(int key, int modifiers)
{
    // Keys are the engine's codes as signed 8-bit values.
    const int code = int(int8_t(key & 0xff));
    // Tested ahead of the game's keys, so in cheat mode a developer key never reaches the scene. A
    // digit without Ctrl falls through and is passed on as usual.
    if (IsCheatMode()) {
        if (code >= '0' && code <= '9' && (modifiers & kModifierControl)) {
            // The range test above keeps the index within 0 to 9, matching the ten entries: Ctrl+3
            // gives index 3, "tillory_b2_babyfood".
            EarnCheatAward(kCheatAwards[code - '0']);
            return true;
        }
        TDeveloperSwitches& dev = GetDeveloperSwitches();
        switch (code) {
        case kKeyF1 + 2: dev.stateView = !dev.stateView; return true;
        case kKeyF1 + 3: dev.actorOverlay = !dev.actorOverlay; return true;
        case kKeyF1 + 4: dev.meshView = !dev.meshView; return true;
        case kKeyF1 + 5: dev.pathView = !dev.pathView; return true;
        // Steps between two values: 0 becomes 1, and 1 goes back to 0.
        case kKeyF1 + 6: dev.textBoxOverlay = dev.textBoxOverlay < 1 ? dev.textBoxOverlay + 1 : 0; return true;
        case kKeyF1 + 7: dev.pathMethodTriangles = !dev.pathMethodTriangles; return true;
        case kKeyF1 + 8: return true;
        default: break;
        }
    }
    if (code == kKeyEscape) {
        ShowPauseDialog();
        return true;
    }
    // -1 marks a key the scenes do not know. The arrows become 2 (up), 3 (down), 4 (left) and 5
    // (right); letters and digits keep their own codes.
    int sceneCode = -1;
    switch (code) {
    case kKeyUp: sceneCode = kQzKeyArrowUp; break;
    case kKeyDown: sceneCode = kQzKeyArrowUp + 1; break;
    case kKeyLeft: sceneCode = kQzKeyArrowUp + 2; break;
    case kKeyRight: sceneCode = kQzKeyArrowUp + 3; break;
    default:
        if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) sceneCode = code;
        break;
    }
    if (sceneCode < 0) return false;
    // The key counts as taken even when there is no scene to receive it.
    if (TGameScene* active = GetActiveScene()) active->OnKey(sceneCode);
    return true;
}

void TGame::UpdateHud()
{
    UpdateReturnButton();
    // Asked for even when the text is dropped below, because the same call gives the strip window
    // its bag's inventory.
    str description = GetStripDescription(0);
    TGameScene* active = GetActiveScene();
    if (!active || !active->HasActorInMode2()) description = str();
    // "inv_desc" may lie in any open dialog. It is a label (a text window
    // that takes no press), or a text edit; either shows the description as
    // plain text, never read as markup.
    TWindowManager* windows = GetWindowManager();
    TWindow* root = windows ? windows->GetRootWindow() : nullptr;
    TWindow* line = root ? root->FindChild("inv_desc", -1) : nullptr;
    // An empty description, whether none was found or it was cleared above, falls back to the
    // default text.
    const str shown = description.IsEmpty() ? GetDefaultInventoryWindowText() : description;
    if (TTextEdit* edit = CastToTextEdit(line)) edit->SetText(shown);
    else if (TText* label = WindowCast<TText>(line)) label->SetText(EscapeMarkup(shown));
    if (windows) windows->Invalidate();
}

void TGame::Update(float seconds)
{
    UpdateHud();
    TGameScene* active = GetActiveScene();
    if (active) active->Update(seconds);
    TDeveloperSwitches& dev = GetDeveloperSwitches();
    if (dev.modeChanged) {
        // Cleared before the hover update, so a change signalled during that update is kept for
        // the next step.
        dev.modeChanged = false;
        // Fetched again because the scene's own Update may have replaced or removed the scene. The
        // hover is recomputed here since the pointer need not have moved.
        if ((active = GetActiveScene())) {
            TPoint pointer;
            GetClientMousePosition(pointer.x, pointer.y);
            ScreenToClient(pointer);
            active->UpdateHover(pointer);
        }
    }
    if ((active = GetActiveScene())) active->UpdateCursorMode();
    TGameScene* sub = GetSubScene();
    // The sub-scene only asks to be closed. It is deleted here, last in the step, so it is never
    // destroyed inside its own Update or before the cursor update has used it.
    if (sub && sub->IsReturnRequested()) {
        if (TGameWorld* world = GetGameWorld()) world->DeleteSubScene();
    }
}

bool TGame::IsOnStripBackdrop(const TPoint& position, int bag)
{
    TWindow* backdrop = FindChild(str(LookupBAGName(bag)) + "_back", -1);
    if (!backdrop || !backdrop->IsShown()) return false;
    // The conversion changes its argument, so it works on a copy. The backdrop's rectangle is in
    // screen coordinates, and the point must be too.
    TPoint screen = position;
    ClientToScreen(screen);
    return backdrop->GetGlobalRect().Contains(screen);
}

str TGame::GetStripDescription(int bag)
{
    TWindow* strip = FindChild(str(LookupBAGName(bag)) + "_strip", -1);
    TGameWorld* world = GetGameWorld();
    // Without a strip window the world is not asked, and the bag's inventory is not handed over.
    return strip && world ? world->GetStripDescription(strip, bag) : str();
}

void TGame::SendGameMessage(str message)
{
    tProfileManager* profiles = tProfileManager::Get();
    if (message == "quit" || message == "quit_last") {
        if (!profiles) {
            DebugOut(StrFormat("SendGameMessage(%s) without a profile manager", message));
            return;
        }
        if (message == "quit") profiles->QuitToMainMenu();
        else profiles->PopToGameTop();
    }
}

bool TGame::CreateScreenshot(float /*quality*/) { return false; }

void TGame::RunScript(const char* text)
{
    if (TWindowManager* windows = GetWindowManager()) windows->RunScriptInWindow(this, text);
}

void TGame::ShowPauseDialog()
{
    TStoryPlayer::Get().Stop();
    // ExitPause follows DoModal in the same script, so the pause lasts until that call returns.
    // The true argument includes the sounds; the story-movie window passes false.
    RunScript("EnterPause(true); DoModal('scripts/pause.lua'); ExitPause();");
}

void TGame::ShowFlashWindow() { RunScript("EnterPause(false); DoModal('scripts/flashwindow.lua'); ExitPause();"); }

void TGame::HideFlashWindow() { RunScript("PopModal('flashwindow'); ExitPause();"); }

bool TGame::CanReturnFromScene()
{
    TGameWorld* world = GetGameWorld();
    // A value the game state lacks reads as 0, so the return button stays hidden until the value
    // is set.
    return world && world->GetGameValue("canreturnfromscene") != 0;
}

void TGame::UpdateReturnButton()
{
    if (TWindow* button = FindChild("return", -1)) SetWindowShown(button, CanReturnFromScene());
}

bool TGame::IsAnyoneTalking()
{
    if (!GetGameInstance()) return false;
    TGameScene* active = GetActiveScene();
    return active && active->IsAnyActorTalking();
}

}  // namespace TR50
