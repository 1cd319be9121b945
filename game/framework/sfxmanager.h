// The game's audio manager: music, voice-over lines, background voice lines
// and sound effects played by name through one object (tSFXManager), with
// the sounds it loaded kept in a cache, stopping and pausing by volume
// group, and three completions that tell the game when a voice line, a
// background voice line or a piece of music is over: by their done flag
// (the sound ended, or there was nothing to play) or by their deadline on
// the game clock (the sound's length, or the line's reading time).
//
// Volume groups: 0 effects, 1 music, 2 voice-over, 3 background voice.
// Voice files are "audio/vox/<id>.ogg" or ".spx", effects of playSound
// "audio/sfx/<name>". Main thread only (completions arrive from the sound
// manager's main-thread dispatch).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/base/str.h"
#include "core/sound/soundmanager.h"
#include "game/framework/luaobject.h"

namespace TR50 {

class TSound;
class TSoundInstance;

class tVoxCompletion : public TSoundCallBack {
public:
    // Done, no deadline.
    tVoxCompletion() = default;

    // Either event (a segment or the end) marks the line done.
    void OnSoundEvent(std::shared_ptr<TSoundInstance> instance, bool final) override;

    // Not done, no deadline.
    void Reset();
    void SetDone() { m_done = true; }
    bool IsDone() const { return m_done; }
    // Deadline = game-clock time + seconds x 1000 (truncated), in 32 bits.
    void SetDeadline(float seconds);
    int32_t GetDeadline() const { return m_deadline; }
    // False without a deadline; else whether the deadline lies below the
    // game clock's time (unsigned comparison).
    bool IsPastDeadline() const;

private:
    bool m_done = true;
    int32_t m_deadline = -1;
};

extern tVoxCompletion gVoxCompletion;
extern tVoxCompletion gBGVoxCompletion;
extern tVoxCompletion gMusicCompletion;

class tSFXManager : public baseObj {
public:
    // The one instance, made on first use.
    static tSFXManager* GetInstance();
    // Deletes the instance (the shutdown); GetInstance makes a new one.
    static void DestroyInstance();
    // The class record "tSFXManager": no factory function, so scripts
    // cannot make another.
    static LuaClassRecord& StaticClassRecord();
    static void RegisterMethods(LuaStack& stack);

    ~tSFXManager() override;

    // Plays the sound of that name (cached by the name as asked; a cached
    // sound first stops its playing instances, so it never plays twice at
    // once) in the group, with the callback; empty when it cannot play.
    std::shared_ptr<TSoundInstance> PlaySound(const str& name, bool loop, int group, TSoundCallBack* callback);
    void PlaySFX(const str& name, bool loop);
    // Stops the cached sound of that name; nothing when not cached.
    void StopSFX(const str& name);
    // Stops the voice group and plays the line's voice file ("ogg" before
    // "spx", only while voice is enabled); without one, the line is done at
    // once with its reading time as deadline.
    void PlayVox(const str& id, const str& text);
    void PlayBGVox(const str& id, const str& text);
    // Starts the music unless the same name is already playing.
    void SetMusic(const str& name, bool loop);
    // Always starts the music from its beginning.
    void PlayMusic(const str& name, bool loop);
    void KillSFX();
    void KillMusic();
    void KillVox();
    void KillBGVox();
    // Music, effects, voice, background voice, in this order.
    void KillAll();
    void AdjustBGVoxVolume(float scale);
    // Pause and resume every group.
    static void PauseAll();
    static void ResumeAll();
    // Drops every cached sound with "spx" in its name (the scene's Speex
    // voice lines); the others stay loaded.
    void ReleaseSounds();

    static bool IsVoxDone() { return gVoxCompletion.IsDone(); }
    static bool IsBGVoxDone() { return gBGVoxCompletion.IsDone(); }
    static bool IsMusicDone() { return gMusicCompletion.IsDone(); }
    static bool IsVoxTimeUp() { return gVoxCompletion.IsPastDeadline(); }
    static bool IsBGVoxTimeUp() { return gBGVoxCompletion.IsPastDeadline(); }
    static bool IsMusicTimeUp() { return gMusicCompletion.IsPastDeadline(); }

    const str& GetMusicName() const { return m_music; }
    // The music instance last started, while it exists.
    std::shared_ptr<TSoundInstance> GetMusicInstance() const { return m_musicInstance.lock(); }
    bool IsCached(const str& name) const { return m_cache.count(name.c_str()) != 0; }
    size_t GetCacheSize() const { return m_cache.size(); }

private:
    tSFXManager();
    void PlayLine(const str& id, const str& text, int group, tVoxCompletion& completion);
    void StartMusic(const str& name, bool loop);

    std::map<std::string, std::shared_ptr<TSound>> m_cache;
    str m_music;
    std::weak_ptr<TSoundInstance> m_musicInstance;
};

// The sound of that name in the group ("?group=N", or ",group=N" after
// other options), loaded now or queued.
std::shared_ptr<TSound> GetGroupedSound(const str& name, bool loadNow, int group);
// Reading time in seconds of a line without a voice file: 3 + 0.2 per word
// + 0.4 per "!", ",", "." or "?", shortened to 0.3 of that at talk speed 1.
// One pass over the text, nothing allocated: any length a script gives.
float ComputeTalkTime(const str& text);
bool VoxFileExists(const str& path);
// Developer aid, in cheat mode only: appends to "user:missingvox.txt" the
// voice lines without a voice file: the shared labels at the first call of
// the run, then the active scene's own labels once per scene.
void ScanMissingVox();
// Stores the instance's Lua object as the globals "tSFXManager" and "sfx"
// (the name the scene scripts use); the classes must be defined first.
void RegisterSFXManagerGlobals(LuaStack& stack);

// Forgets the scenes scanned (a new engine run in the same process).
void ResetMissingVoxScan();

}  // namespace TR50
