// The game's audio manager, its completions, the sound-name builder, the
// reading-time rule and the missing-voice scan (see sfxmanager.h). The Lua
// methods are bound in wrap_sfxmanager.cpp.
#include "game/framework/sfxmanager.h"

#include <cmath>
#include <set>

#include "core/base/settings.h"
#include "core/base/strformat.h"
#include "core/data/stringtable.h"
#include "core/file/file.h"
#include "core/sound/sound.h"
#include "game/framework/gameclock.h"
#include "game/framework/gameshell.h"
#include "game/framework/gameworld.h"
#include "game/framework/profilemanager.h"

namespace TR50 {

tVoxCompletion gVoxCompletion;
tVoxCompletion gBGVoxCompletion;
tVoxCompletion gMusicCompletion;

namespace {

tSFXManager* s_sfxManager = nullptr;

// Music that cannot play is done with this deadline, so scripts waiting
// for it go on.
constexpr float kMissingMusicSeconds = 2.0f;

uint32_t GameClockTime() { return static_cast<uint32_t>(GetGameClock()->GetTime()); }

void StopGroup(int group)
{
    if (TSoundManager* sound = GetSoundManager()) sound->StopGroup(group);
}

void SetAllGroupsPaused(bool paused)
{
    if (TSoundManager* sound = GetSoundManager()) sound->SetGroupPaused(paused, -1);
}

// The instance's sound length in seconds (0 when it has none).
float InstanceLength(const std::shared_ptr<TSoundInstance>& instance)
{
    std::shared_ptr<TSound> owner = instance ? instance->GetOwner() : nullptr;
    return owner ? owner->GetLength() : 0.0f;
}

}  // namespace

// --- tVoxCompletion ---

void tVoxCompletion::OnSoundEvent(std::shared_ptr<TSoundInstance>, bool) { m_done = true; }

void tVoxCompletion::Reset()
{
    m_done = false;
    m_deadline = -1;
}

void tVoxCompletion::SetDeadline(float seconds)
{
    // Truncated toward zero and wrapped to 32 bits like the clock; a length
    // that is no finite number (or beyond any clock) counts as 0.
    double ms = std::trunc(double(seconds) * 1000.0);
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.0e18) ms = 0.0;
    uint32_t add = static_cast<uint32_t>(static_cast<int64_t>(ms));
    m_deadline = static_cast<int32_t>(GameClockTime() + add);
}

bool tVoxCompletion::IsPastDeadline() const
{
    if (m_deadline == -1) return false;
    return static_cast<uint32_t>(m_deadline) < GameClockTime();
}

// --- tSFXManager ---

LuaClassRecord& tSFXManager::StaticClassRecord()
{
    static LuaClassRecord record{"tSFXManager", nullptr, &tSFXManager::RegisterMethods, nullptr};
    return record;
}

namespace {

const LuaClassRegistrar s_sfxRegistrar(tSFXManager::StaticClassRecord(), &baseObj::StaticClassRecord());

}  // namespace

tSFXManager::tSFXManager() { SetClassRecord(&StaticClassRecord()); }

tSFXManager::~tSFXManager()
{
    if (s_sfxManager == this) s_sfxManager = nullptr;
}

tSFXManager* tSFXManager::GetInstance()
{
    if (!s_sfxManager) s_sfxManager = new tSFXManager();
    return s_sfxManager;
}

void tSFXManager::DestroyInstance()
{
    tSFXManager* instance = s_sfxManager;
    s_sfxManager = nullptr;
    delete instance;
}

std::shared_ptr<TSoundInstance> tSFXManager::PlaySound(const str& name, bool loop, int group,
                                                        TSoundCallBack* callback)
{
    std::shared_ptr<TSound> sound;
    auto it = m_cache.find(name.c_str());
    if (it == m_cache.end()) {
        sound = GetGroupedSound(name, true, group);
        if (sound) m_cache[name.c_str()] = sound;
    } else {
        sound = it->second;
        sound->StopInstances();
    }
    if (!sound) return nullptr;
    std::shared_ptr<TSoundInstance> instance = sound->Play(loop, 0.0f);
    if (instance) instance->SetCallback(callback);
    return instance;
}

void tSFXManager::PlaySFX(const str& name, bool loop) { PlaySound(name, loop, 0, nullptr); }

void tSFXManager::StopSFX(const str& name)
{
    auto it = m_cache.find(name.c_str());
    if (it != m_cache.end()) it->second->StopInstances();
}

void tSFXManager::PlayLine(const str& id, const str& text, int group, tVoxCompletion& completion)
{
    completion.Reset();
    str file;
    if (IsVoiceEnabled()) {
        str ogg = str("audio/vox/") + id + ".ogg";
        str spx = str("audio/vox/") + id + ".spx";
        if (VoxFileExists(ogg)) file = ogg;
        else if (VoxFileExists(spx)) file = spx;
    }
    if (!file.IsEmpty()) {
        if (std::shared_ptr<TSoundInstance> instance = PlaySound(file, false, group, &completion)) {
            completion.SetDeadline(InstanceLength(instance));
            return;
        }
    }
    // No file, voice off, or a file that gives no sound: the line is over
    // at once, with its reading time for scripts that wait by the clock.
    completion.SetDone();
    completion.SetDeadline(ComputeTalkTime(text));
}

void tSFXManager::PlayVox(const str& id, const str& text)
{
    KillVox();
    PlayLine(id, text, 2, gVoxCompletion);
}

void tSFXManager::PlayBGVox(const str& id, const str& text)
{
    KillBGVox();
    PlayLine(id, text, 3, gBGVoxCompletion);
}

void tSFXManager::StartMusic(const str& name, bool loop)
{
    KillMusic();
    m_music = name;
    std::shared_ptr<TSoundInstance> instance = PlaySound(name, loop, 1, &gMusicCompletion);
    m_musicInstance = instance;
    if (instance) {
        gMusicCompletion.SetDeadline(InstanceLength(instance));
    } else {
        gMusicCompletion.SetDone();
        gMusicCompletion.SetDeadline(kMissingMusicSeconds);
    }
}

void tSFXManager::SetMusic(const str& name, bool loop)
{
    gMusicCompletion.Reset();
    if (name == m_music) {
        std::shared_ptr<TSoundInstance> playing = m_musicInstance.lock();
        if (playing && !playing->IsKilled()) return;
        // The same name with nothing playing (the file is missing or the
        // music ended): over at once, as for missing music, so a script
        // waiting for it goes on.
        gMusicCompletion.SetDone();
        gMusicCompletion.SetDeadline(kMissingMusicSeconds);
        return;
    }
    StartMusic(name, loop);
}

void tSFXManager::PlayMusic(const str& name, bool loop)
{
    KillMusic();
    gMusicCompletion.Reset();
    StartMusic(name, loop);
}

void tSFXManager::KillSFX() { StopGroup(0); }

void tSFXManager::KillMusic()
{
    m_music = str();
    m_musicInstance.reset();
    StopGroup(1);
}

void tSFXManager::KillVox() { StopGroup(2); }

void tSFXManager::KillBGVox() { StopGroup(3); }

void tSFXManager::KillAll()
{
    KillMusic();
    KillSFX();
    KillVox();
    KillBGVox();
}

void tSFXManager::AdjustBGVoxVolume(float scale) { SetBackgroundVoxScale(scale); }

void tSFXManager::PauseAll() { SetAllGroupsPaused(true); }

void tSFXManager::ResumeAll() { SetAllGroupsPaused(false); }

void tSFXManager::ReleaseSounds()
{
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (it->first.find("spx") != std::string::npos) it = m_cache.erase(it);
        else ++it;
    }
}

// --- Free functions ---

std::shared_ptr<TSound> GetGroupedSound(const str& name, bool loadNow, int group)
{
    str grouped = name;
    grouped += name.FindChar('?') < 0 ? "?" : ",";
    grouped += StrFormat("group=%d", group);
    return TSound::GetSound(grouped, loadNow);
}

float ComputeTalkTime(const str& text)
{
    int words = 0;
    int punctuation = 0;
    bool inWord = false;
    // Byte by byte: only ASCII bytes end a word, and the bytes of one
    // multi-byte character all lie inside the word its first byte began.
    for (const char* p = text.c_str(); *p; ++p) {
        char c = *p;
        if (c == ' ') {
            inWord = false;
        } else if (c == '!' || c == ',' || c == '.' || c == '?') {
            inWord = false;
            ++punctuation;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    float d = 3.0f + 0.2f * float(words) + 0.4f * float(punctuation);
    tProfileManager* profiles = tProfileManager::Get();
    float t = profiles ? profiles->GetTalkSpeed() : 0.0f;
    return d + (0.3f * d - d) * t;
}

bool VoxFileExists(const str& path) { return TFileSystem::FileExists(path); }

namespace {

std::set<std::string> s_scannedRooms;
bool s_sharedScanned = false;

bool HasVoiceFile(const str& label)
{
    return VoxFileExists(str("audio/vox/") + label + ".ogg") || VoxFileExists(str("audio/vox/") + label + ".spx");
}

void WriteLine(TFile& file, const str& line) { file.WriteString(line); }

}  // namespace

void ScanMissingVox()
{
    if (!TSettings::GetBool("cheatmode")) return;
    TFile file;
    if (!file.Open("user:missingvox.txt", kFileModeAppend)) return;
    TGameWorld* world = GetGameWorld();
    const TStringTable* shared = world ? world->GetSharedStrings() : nullptr;
    if (!s_sharedScanned) {
        s_sharedScanned = true;
        WriteLine(file, StrFormat("--------[SCAN SHARED]----------\n"));
        if (shared) {
            for (const auto& entry : shared->GetEntries())
                if (!HasVoiceFile(entry.first)) WriteLine(file, StrFormat("ID %s\n", entry.first));
        }
        WriteLine(file, StrFormat("--------[END SHARED]----------\n"));
    }
    // Without an active scene there is no room to scan.
    str room = world ? world->GetActiveSceneName() : str();
    if (!room.IsEmpty() && s_scannedRooms.insert(room.c_str()).second) {
        WriteLine(file, StrFormat("--------[SCAN ROOM %s]----------\n", room));
        if (const TStringTable* own = world->GetActiveSceneStrings()) {
            for (const auto& entry : own->GetEntries()) {
                if (shared && shared->HasLabel(entry.first)) continue;
                if (!HasVoiceFile(entry.first)) WriteLine(file, StrFormat("ID %s\n", entry.first));
            }
        }
        WriteLine(file, StrFormat("--------[END ROOM %s]----------\n", room));
    }
    file.Close();
}

void ResetMissingVoxScan()
{
    s_scannedRooms.clear();
    s_sharedScanned = false;
}

}  // namespace TR50
