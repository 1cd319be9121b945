// Fixtures for the asset and loader tests: a recording asset kind that notes
// where and in what order DoLoad runs and can be held on a gate, bounded
// waits, a log capture and a scratch folder of asset files.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/asset/asset.h"
#include "core/base/log.h"
#include "core/base/thread.h"
#include "support/logcapture.h"
#include "support/tempfolder.h"

namespace TR50::assettest {

constexpr auto kWaitLimit = std::chrono::seconds(5);

// Polls pred every millisecond; false when it did not hold within the limit.
inline bool WaitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::duration_cast<std::chrono::milliseconds>(kWaitLimit))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A gate a DoLoad can wait on. Waits are bounded so a broken test fails
// rather than hangs.
class Gate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting = true;
        m_cv.notify_all();
        return m_cv.wait_for(lock, kWaitLimit, [this] { return m_open; });
    }
    // True once a thread waits on the gate.
    bool WaitForWaiter()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, kWaitLimit, [this] { return m_waiting; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    bool m_waiting = false;
};

// Where and in what order loads ran.
struct LoadRecord {
    std::string name;
    int thread;
};

class Recorder {
public:
    void Add(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back({name, GetThreadToken()});
    }
    std::vector<LoadRecord> Records() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const LoadRecord& r : Records())
            names.push_back(r.name);
        return names;
    }
    int Count(const std::string& name) const
    {
        auto records = Records();
        return static_cast<int>(std::count_if(records.begin(), records.end(),
                                              [&](const LoadRecord& r) { return r.name == name; }));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LoadRecord> m_records;
};

// How many threads are inside a piece of code now, and the most at once.
class Occupancy {
public:
    void Enter()
    {
        int inside = m_now.fetch_add(1) + 1;
        int most = m_most.load();
        while (inside > most && !m_most.compare_exchange_weak(most, inside)) {
        }
    }
    void Leave() { m_now.fetch_sub(1); }
    int Now() const { return m_now.load(); }
    int Most() const { return m_most.load(); }

private:
    std::atomic<int> m_now{0};
    std::atomic<int> m_most{0};
};

// An asset kind that records its loads, may wait on a gate inside DoLoad,
// runs an optional action there (which may throw), answers a chosen result
// (or stays not loaded, as a file not yet complete does) and records
// device release/restore calls (and those made while a load of it was
// inside DoLoad), the most threads inside its DoLoad at once and the thread
// that destroys it.
class TRecordingAsset : public TAsset {
public:
    TRecordingAsset(std::string name, Recorder* recorder) : m_name(std::move(name)), m_recorder(recorder) {}
    ~TRecordingAsset() override
    {
        if (m_destroyedOn)
            *m_destroyedOn = GetThreadToken();
    }

    static void ClassId() {}
    const char* GetClassName() const override { return "TRecordingAsset"; }
    bool IsKindOf(TAssetClassId id) const override { return id == &ClassId || TAsset::IsKindOf(id); }

    bool DoLoad() override
    {
        m_inside.Enter();
        if (m_recorder)
            m_recorder->Add(m_name);
        if (m_gate)
            m_gate->Wait();
        // Leaves even when the action throws.
        struct TLeave {
            Occupancy& inside;
            ~TLeave() { inside.Leave(); }
        } leave{m_inside};
        if (m_action)
            m_action();
        if (m_keepNotLoaded) {
            // As a file not yet what it should be: a later load may succeed.
            KeepNotLoaded();
            return false;
        }
        return m_result;
    }
    void ReleaseResources() override
    {
        if (m_inside.Now() > 0)
            ++m_releasesWhileLoading;
        ++m_releases;
    }
    void RestoreResources() override { ++m_restores; }

    std::string m_name;
    Recorder* m_recorder;
    Gate* m_gate = nullptr;
    std::function<void()> m_action;
    bool m_result = true;
    bool m_keepNotLoaded = false;
    std::atomic<int> m_releases{0};
    std::atomic<int> m_releasesWhileLoading{0};
    Occupancy m_inside;
    std::atomic<int> m_restores{0};
    std::atomic<int>* m_destroyedOn = nullptr;
};

// Points the log at a scratch folder for the life of the object.
using TR50Test::LogCapture;

// A scratch folder of files; Name gives the engine path ("::" + disk path,
// which bypasses the file index).
class ScratchFolder {
public:
    void Touch(const std::string& relative) { Write(relative, "x"); }
    void Write(const std::string& relative, const std::string& content)
    {
        std::filesystem::path path = m_root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    std::string Name(const std::string& relative) const { return "::" + (m_root / relative); }

private:
    TR50Test::TempFolder m_root{"tr50_anim_files_"};
};

}  // namespace TR50::assettest
