// Sound assets and instances (see sound.h).
#include "core/sound/sound.h"

#include "core/asset/assetmanager.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/settings.h"
#include "core/sound/soundinstancedata.h"
#include "core/sound/soundmanager.h"

namespace TR50 {

namespace {

// Passing false for loadNow queues the load, so a sound made through its asset kind does not have
// its data source opened here.
TAssetPtr MakeSound(const str& name)
{
    return TSound::GetSound(name, false);
}

// Both kinds share one factory because the kind does not pick the decoder; OpenSoundDataSource
// does that later from the file's extension.
TAssetKindRegistrar sOggKind("ogg", &MakeSound);
TAssetKindRegistrar sSpxKind("spx", &MakeSound);

}  // namespace

// --- TSound ---

TSound::TSound(const str& name, int group, bool inMemory) : m_group(group), m_name(name), m_inMemory(inMemory) {}

TSound::~TSound() = default;

// The address of this empty function is the class's identity, which IsKindOf compares.
void TSound::ClassId() {}

bool TSound::IsKindOf(TAssetClassId id) const
{
    return id == &TSound::ClassId || TAsset::IsKindOf(id);
}

std::shared_ptr<TSound> TSound::GetSound(const str& name, bool loadNow)
{
    if (name.IsEmpty())
        return nullptr;
    int group = 0;
    bool inMemory = false;
    // Options are parsed only when the name holds a '?', so a plain name keeps group 0 and streams
    // from its file.
    if (name.FindChar('?') >= 0) {
        group = GetAssetOptionInt(name, "group=", 0);
        inMemory = HasAssetOption(name, "inmemory");
    }
    str plain = StripAssetOptions(name);

    TAssetManager* assets = TAssetManager::Instance();
    // The whole name is the key, so "hit?group=1" and "hit?group=2" are two sounds, each with its
    // own group and data source.
    if (assets) {
        if (auto known = AssetCast<TSound>(assets->FindAsset(name)))
            return known;
    }
    str resolved = FindSoundFile(plain);
    if (resolved.IsEmpty())
        return nullptr;
    auto sound = std::make_shared<TSound>(resolved, group, inMemory);
    // Registered under the name that was asked for, not the resolved file name, so that the same
    // request finds this sound in the lookup above.
    if (assets)
        assets->RegisterAsset(name, sound, false);
    if (loadNow) {
        if (!sound->IsLoaded())
            sound->LoadNow();
    } else {
        sound->Load(false);
    }
    return sound;
}

bool TSound::DoLoad()
{
    TSoundDataSourcePtr source = OpenSoundDataSource(m_name, !m_inMemory);
    {
        // The file is opened before the lock is taken, so GetDataSource waits only for the pointer
        // to be stored. The source is in place before the state becomes kLoaded.
        std::lock_guard<std::mutex> lock(m_sourceMutex);
        m_source = source;
    }
    if (source) {
        SetLoadState(kLoaded);
        return true;
    }
    DebugOut(StrFormat("TSound Loader: No valid sound file found: %s", m_name.c_str()));
    SetLoadState(kFailed);
    return false;
}

// Returns a shared reference taken under the lock, so the source outlives its use by the caller
// even if DoLoad replaces m_source meanwhile.
TSoundDataSourcePtr TSound::GetDataSource() const
{
    std::lock_guard<std::mutex> lock(m_sourceMutex);
    return m_source;
}

std::shared_ptr<TSoundInstance> TSound::Play(bool loop, float fadeIn)
{
    // Only kNotLoaded is loaded here. A sound in another state that has no source yet gives a null
    // instance below instead of being waited for.
    if (GetLoadState() == kNotLoaded)
        LoadNow();
    // Instances hold their sound through shared references, so a sound
    // that is not itself shared cannot play.
    auto self = std::static_pointer_cast<TSound>(weak_from_this().lock());
    if (GetLoadState() == kFailed || !GetDataSource() || !self)
        return nullptr;
    auto instance = std::make_shared<TSoundInstance>(self, loop);
    // BindOutput needs the finished shared pointer, since weak_from_this() is still empty inside
    // the constructor. The volume is set before Start so that the first data is heard at the
    // group's level.
    instance->BindOutput();
    TSoundManager* manager = GetSoundManager();
    instance->SetVolume(manager ? manager->GetVolumeLocked(m_group) : 1.0f);
    instance->Start(fadeIn);
    if (manager)
        manager->AddInstance(instance);
    return instance;
}

void TSound::StopInstances()
{
    TSoundManager* manager = GetSoundManager();
    if (auto self = std::static_pointer_cast<TSound>(weak_from_this().lock()); manager && self)
        manager->StopSound(self);
}

float TSound::GetLength()
{
    if (GetLoadState() == kNotLoaded && !GetDataSource())
        LoadNow();
    TSoundDataSourcePtr source = GetDataSource();
    if (GetLoadState() == kFailed || !source)
        return 0.0f;
    return float(source->GetLength());
}

// --- TSoundInstance ---

TSoundInstance::TSoundInstance(const std::shared_ptr<TSound>& owner, bool loop)
    : m_loop(loop), m_group(owner ? owner->GetGroup() : 0), m_clock(TClock::Create()),
      m_weakOwnerMode(TSettings::GetBool("warnondeadsound"))
{
    // The name is copied because the log line in IsDonePlaying is written when the sound itself no
    // longer exists.
    if (m_weakOwnerMode) {
        m_weakOwner = owner;
        if (owner)
            m_ownerName = owner->GetName();
    } else {
        m_owner = owner;
    }
    // Each instance reads through a source of its own where sharing one
    // would let the instances move each other's read position.
    TSoundDataSourcePtr source = owner ? owner->GetDataSource() : nullptr;
    if (source)
        source = source->OpenForInstance(source);
    m_output = std::make_unique<TSoundInstanceData>(m_clock, source, owner, loop);
}

TSoundInstance::~TSoundInstance() = default;

// The reference is weak because the instance owns its output; a strong one would form a cycle that
// is never freed. Until this has run, Fill finds no instance and queues no completion.
void TSoundInstance::BindOutput()
{
    m_output->SetOwnerInstance(weak_from_this());
}

std::shared_ptr<TSound> TSoundInstance::GetOwner() const
{
    std::lock_guard<std::mutex> lock(m_ownerMutex);
    return m_weakOwnerMode ? m_weakOwner.lock() : m_owner;
}

void TSoundInstance::SetOwner(const std::shared_ptr<TSound>& owner)
{
    std::lock_guard<std::mutex> lock(m_ownerMutex);
    if (m_weakOwnerMode)
        m_weakOwner = owner;
    else
        m_owner = owner;
}

int TSoundInstance::GetGroup() const
{
    std::shared_ptr<TSound> owner = GetOwner();
    return owner ? owner->GetGroup() : m_group;
}

// The clock is started, stopped and paused under the output's lock, so it is read under the same
// lock.
int32_t TSoundInstance::GetClockTime() const
{
    TMutexLock lock(m_output->GetLock());
    return m_clock->GetTime();
}

void TSoundInstance::Start(float fadeIn)
{
    // Started while the game is muted, the output is set up with its fade
    // and paused at once; the fade-in then begins when the mute ends, and
    // so does the instance's clock.
    TSoundManager* manager = GetSoundManager();
    bool muted = manager ? manager->IsPaused() : false;
    // Play has to come before SetSystemPaused: it sets m_playing, which would undo a pause made
    // earlier. The pause leaves m_startPending set, so the first half is filled when the mute
    // ends.
    if (muted)
        m_output->Play(true, fadeIn);
    SetSystemPaused(muted);
    if (!m_systemPaused.load())
        m_output->Play(true, fadeIn);
    TMutexLock lock(m_output->GetLock());
    m_paused = false;
    m_clock->Stop();
    m_clock->Start();
    if (m_systemPaused.load())
        m_clock->Pause();
}

void TSoundInstance::Stop(float fadeOut)
{
    // Set before the output is touched. A fade-out may still be running after this; from now on a
    // pause request cuts it short and a resume does nothing.
    m_killed = true;
    m_output->Stop(fadeOut);
}

void TSoundInstance::SetPaused(bool pause, float fadeOut)
{
    if (m_killed.load()) {
        if (pause)
            Stop(0.0f);
        return;
    }
    if (pause == m_paused.load())
        return;
    m_paused = pause;
    // During a global pause only the flag is recorded, and SetSystemPaused reads it when that
    // pause ends. An instance paused by group during a mute therefore stays silent after the mute.
    if (m_systemPaused.load())
        return;
    TMutexLock lock(m_output->GetLock());
    m_output->Pause(pause, fadeOut);
    if (pause)
        m_clock->Pause();
    else
        m_clock->Start();
}

void TSoundInstance::SetSystemPaused(bool pause)
{
    if (m_killed.load()) {
        if (pause)
            Stop(0.0f);
        return;
    }
    if (pause == m_systemPaused.load())
        return;
    m_systemPaused = pause;
    TMutexLock lock(m_output->GetLock());
    // If the group has already paused the instance, its output is left alone both when the global
    // pause begins and when it ends.
    if (!m_paused.load())
        m_output->Pause(pause, 0.0f);
    if (pause)
        m_clock->Pause();
    else
        m_clock->Start();
}

void TSoundInstance::SetVolume(float volume)
{
    m_output->SetVolume(volume);
}

void TSoundInstance::Refill()
{
    m_output->Refill();
}

bool TSoundInstance::IsDonePlaying()
{
    // A one-shot in group 0 may play to its end without its sound. GetGroup still answers after
    // the sound is gone, from the copy in m_group. It locks m_ownerMutex itself, so it must be
    // called before that mutex is taken below.
    if ((GetGroup() != 0 || m_loop) && m_weakOwnerMode) {
        bool expired;
        {
            std::lock_guard<std::mutex> lock(m_ownerMutex);
            expired = m_weakOwner.expired();
        }
        if (expired) {
            DebugOut(StrFormat("TSoundInstance[%p:%s]::IsDonePlaying() notices no owner - calls Kill.",
                               static_cast<const void*>(this), m_ownerName.c_str()));
            Stop(0.0f);
            return true;
        }
    }
    return m_output->IsFinished();
}

void TSoundInstance::SetCallback(TSoundCallBack* callback)
{
    TSoundManager* manager = GetSoundManager();
    std::unique_ptr<TMutexLock> managerLock;
    // The manager's lock is taken before the output's. Code that needs both must keep this order,
    // or two threads could each wait for the other.
    if (manager)
        managerLock = std::make_unique<TMutexLock>(manager->GetLock());
    TMutexLock lock(m_output->GetLock());
    // Once the data is exhausted, the Fill that would have queued the completion has already run,
    // so a callback arriving now gets its record here.
    if (m_output->IsExhausted() && callback && manager) {
        std::shared_ptr<TSound> owner = GetOwner();
        TSoundNotification record;
        record.instance = shared_from_this();
        record.callback = callback;
        double length = owner ? double(owner->GetLength()) : 0.0;
        // Data that ended early counts for what it held: with a stated length of 5 s and an end at
        // 2.5 s, the threshold is 2500. A negative ended length is ignored.
        double ended = m_output->GetEndedLength();
        if (ended >= 0.0 && ended < length)
            length = ended;
        record.threshold = uint32_t(length * 1000.0);
        manager->QueueNotification(record);
    }
    m_output->SetCallback(callback);
}

TSoundCallBack* TSoundInstance::GetCallback() const
{
    TMutexLock lock(m_output->GetLock());
    return m_output->GetCallback();
}

}  // namespace TR50
