// TSoundManagerData: the process's sound device and its primary buffer,
// owned by the sound manager. GetDirectSound answers the device while it
// exists; null means the machine has no sound device and everything runs
// silent. The device is the software mixer of platform/mixer.h.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/mixer.h"

namespace TR50 {

// The process's sound device, or null.
TSoundDevice* GetDirectSound();

// Logs a failed device call as "DX Error: ..." with a fixed source name and
// line; an out-of-video-memory code is first reported to the application.
void LogSoundError(uint32_t code, const char* source, int line);

class TSoundManagerData {
public:
    // Creates the device and the primary buffer (failures are logged; the
    // system then runs without a device).
    TSoundManagerData();
    ~TSoundManagerData();
    TSoundManagerData(const TSoundManagerData&) = delete;
    TSoundManagerData& operator=(const TSoundManagerData&) = delete;

    // Releases the device and clears GetDirectSound.
    void Release();

private:
    std::unique_ptr<TSoundDevice> m_device;
    std::unique_ptr<TSoundBuffer> m_primary;
};

}  // namespace TR50
