// The main menu's window classes. TMainMenu gives the main-menu screen its
// life: the menu music (stopped with the menu), the welcome line with the
// current player's name, the cross-sell button hidden when there is nothing
// to sell, and the stage show of drifting clouds and Tilly's car racing
// across the screen, sometimes chased by the police, advanced by a fixed
// 1/60 s per tick of its own periodic task (qzWindowAnim). On that tick it
// also asks for the first player's name once one can be kept. tMenuParty shows
// a Lua particle effect inside a menu on its dialog's clock.
//
// The show's state is module-wide (one main menu at a time; a new one
// takes it over and resets it). "SetWelcomeName" greets through the current
// main menu; "StopMusic" and "RestartMusic" are bound to the menu that
// defined them, do nothing once it is gone and are removed by its
// destructor.
#pragma once

#include <memory>

#include "core/anim/luaparticlesystem.h"
#include "core/base/animtask.h"
#include "core/base/vector.h"
#include "game/framework/livehandle.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

class TSound;
class TTaskList;

// A periodic task that runs a window's OnTimer; ends (false) without one.
class qzWindowAnim : public TAnimTask {
public:
    explicit qzWindowAnim(TWindow* window) : m_window(window) {}
    bool DoTask() override { return m_window ? m_window->OnTimer() : false; }

private:
    TWindow* m_window;
};

class TMainMenu : public TGameWindowClass<TMainMenu, TWindow> {
public:
    static constexpr const char* kClassName = "TMainMenu";
    // The vehicle passes: bit 0 shows Tilly's car, bit 1 the police car; 0
    // ends the table.
    static constexpr int kPatterns[8] = {3, 3, 3, 1, 1, 3, 2, 0};
    static constexpr float kTick = 1.0f / 60.0f;

    TMainMenu();
    ~TMainMenu() override;

    void PostChildrenInit(TWindowStyle* style) override;
    // One tick of the show; always true.
    bool OnTimer() override;

    // The welcome line: hidden with "changeplayer" while there are no
    // players, else the string "welcome" with the current player's name
    // escaped for markup ("welcome_new", when the table has it, for a
    // player made during this run).
    void UpdateWelcome();
    // Sets (on) or clears the show flags of the descendant of that name.
    void ShowChild(const str& name, bool on);
    void StartAnimation();
    void NextVehiclePattern();
    void ResetAnimation();
    void StopMusic();
    void RestartMusic();

    // The main menu built last, while it lives.
    static TMainMenu* GetCurrent();
    float GetCloudsX() const { return m_cloudsX; }
    float GetCarX() const { return m_carX; }
    int GetFlip() const { return m_flip; }
    qzWindowAnim* GetTask() const { return m_task; }

private:
    void PlaceVehicle(const char* name, bool visible, float x);
    // With no player yet and the players' file able to keep one now (a
    // newcomer playing unsaved, the file since made or freed), the menu on
    // top asks for the name by its hidden "askname" button, once while it
    // stays on top; and once the players are read after a start that could
    // not read them, it greets the player (the same button's command).
    void AskForNameWhenItCanBeKept();

    qzWindowAnim* m_task = nullptr;
    TTaskList* m_taskList = nullptr;
    std::shared_ptr<TSound> m_music;
    float m_cloudsX = 350.0f;
    float m_carX = -1470.0f;
    int m_flip = 0;
    bool m_askedForName = false;
    bool m_playersKnown = true;
    TLiveHandle m_live;
};

class tMenuParty : public TGameWindowClass<tMenuParty, TWindow> {
public:
    static constexpr const char* kClassName = "tMenuParty";

    // Keys: "px", "py" (where the effect is drawn, default 0) and "file"
    // (the particle script, default none).
    void Init(TWindowStyle* style) override;
    void Draw() override;
    // Advances the effect by the dialog clock's time since the last tick.
    bool OnTimer() override;

    const TVec3& GetPosition() const { return m_position; }
    TLuaParticleSystem& GetParticles() { return m_particles; }

private:
    int32_t ModalTime() const;

    int32_t m_lastTime = 0;
    TVec3 m_position;
    TLuaParticleSystem m_particles;
};

}  // namespace TR50
