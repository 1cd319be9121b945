// TSound, the sound asset: a named, loadable resource that owns the data
// source of one sound file and carries a volume group; and TSoundInstance,
// one playing copy of it with its own pause state, clock and output.
//
// Asset names take the options "group=N" (the volume group, 0 by default)
// and "inmemory" (read the file into memory instead of streaming it). The
// asset kinds "ogg" and "spx" are sounds.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "core/asset/asset.h"
#include "core/sound/sounddatasource.h"

namespace TR50 {

class TClock;
class TSoundCallBack;
class TSoundInstance;
class TSoundInstanceData;

class TSound : public TAsset {
public:
    TSound(const str& name, int group, bool inMemory);
    ~TSound() override;

    static void ClassId();
    const char* GetClassName() const override { return "TSound"; }
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override { return IsKindOf(id); }

    // The sound registered under the whole name (options included), or a
    // new one for the file the plain name resolves to, registered under the
    // whole name and loaded now or queued. Empty for an empty name or when
    // no file is found (nothing is logged). Another kind of asset under the
    // name is passed over.
    static std::shared_ptr<TSound> GetSound(const str& name, bool loadNow);

    // Opens the data source; a file no source accepts logs
    // "TSound Loader: No valid sound file found: %s".
    bool DoLoad() override;

    // A new playing instance at its group's volume, held by the manager
    // until done; empty when the sound failed to load.
    std::shared_ptr<TSoundInstance> Play(bool loop, float fadeIn = 0.0f);
    // Stops and drops every playing instance of this sound.
    void StopInstances();
    // Seconds; loads an unloaded sound first; 0 when it has no source.
    float GetLength();

    const str& GetName() const { return m_name; }
    int GetGroup() const { return m_group; }
    bool IsInMemory() const { return m_inMemory; }
    TSoundDataSourcePtr GetDataSource() const;

private:
    int m_group;
    str m_name;
    bool m_inMemory;
    mutable std::mutex m_sourceMutex;
    TSoundDataSourcePtr m_source;
};

class TSoundInstance : public std::enable_shared_from_this<TSoundInstance> {
public:
    // Keeps only a weak reference to the owner (and its name) when
    // "warnondeadsound" is true, else a strong one.
    TSoundInstance(const std::shared_ptr<TSound>& owner, bool loop);
    ~TSoundInstance();
    TSoundInstance(const TSoundInstance&) = delete;
    TSoundInstance& operator=(const TSoundInstance&) = delete;

    // Gives the output its weak reference to this instance.
    void BindOutput();

    std::shared_ptr<TSound> GetOwner() const;
    void SetOwner(const std::shared_ptr<TSound>& owner);
    // The owner's group while it lives, else the group copied at creation.
    int GetGroup() const;
    bool IsLooping() const { return m_loop; }

    void Start(float fadeIn);
    // Kills the instance: it never plays again.
    void Stop(float fadeOut);
    // Pause by the instance's group.
    void SetPaused(bool pause, float fadeOut);
    // Pause by the manager's global pause.
    void SetSystemPaused(bool pause);
    void SetVolume(float volume);
    void Refill();
    // Finished; or, with "warnondeadsound", a grouped or looping instance
    // whose sound is gone (logged and killed).
    bool IsDonePlaying();
    // Stores the completion callback; an instance whose data has all been
    // written queues its completion at once.
    void SetCallback(TSoundCallBack* callback);
    TSoundCallBack* GetCallback() const;

    bool IsPaused() const { return m_paused.load(); }
    bool IsSystemPaused() const { return m_systemPaused.load(); }
    bool IsKilled() const { return m_killed.load(); }
    // Play time in milliseconds.
    int32_t GetClockTime() const;
    TSoundInstanceData* GetOutput() const { return m_output.get(); }

private:
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_systemPaused{false};
    std::atomic<bool> m_killed{false};
    bool m_loop;
    int m_group;
    std::shared_ptr<TClock> m_clock;
    bool m_weakOwnerMode;
    mutable std::mutex m_ownerMutex;
    std::weak_ptr<TSound> m_weakOwner;
    str m_ownerName;
    std::shared_ptr<TSound> m_owner;
    std::unique_ptr<TSoundInstanceData> m_output;
};

}  // namespace TR50
