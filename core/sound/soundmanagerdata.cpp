// The sound device's owner (see soundmanagerdata.h).
#include "core/sound/soundmanagerdata.h"

#include <atomic>

#include "core/base/apphost.h"
#include "core/base/dxerror.h"
#include "core/base/log.h"

namespace TR50 {

namespace {

// Non-owning copy of the pointer a TSoundManagerData holds; it is set only once a device exists
// and cleared before that device is destroyed.
std::atomic<TSoundDevice*> gDevice{nullptr};

constexpr const char* kManagerSource = ".\\soundmanagerdata";

}  // namespace

TSoundDevice* GetDirectSound()
{
    return gDevice.load();
}

void LogSoundError(uint32_t code, const char* source, int line)
{
    if (code == kD3dErrOutOfVideoMemory) {
        if (TAppHost* app = TAppHost::Get())
            app->OnOutOfVideoMemory();
    }
    DebugOut(FormatDxError(code, source, line));
}

TSoundManagerData::TSoundManagerData()
{
    uint32_t result = CreateSoundDevice(m_device);
    if (result != kResultOk || !m_device) {
        // A call that reports success yet yields no device is logged as kResultFail.
        LogSoundError(result != kResultOk ? result : kResultFail, kManagerSource, 40);
        m_device.reset();
        return;
    }
    gDevice.store(m_device.get());

    TSoundBufferDesc desc;
    desc.flags = kSoundBufferPrimary;
    result = m_device->CreateSoundBuffer(desc, m_primary);
    // Without a primary buffer the device stays published, so GetDirectSound still answers it.
    if (result != kResultOk) {
        LogSoundError(result, kManagerSource, 63);
        return;
    }
    TWaveFormat format;  // PCM, 2 channels, 44100 Hz, 16 bits
    m_primary->SetFormat(&format);
}

TSoundManagerData::~TSoundManagerData()
{
    Release();
}

void TSoundManagerData::Release()
{
    // The global is cleared only if it still holds this object's device, so one published by
    // another instance stays. A second Release finds null and changes nothing.
    TSoundDevice* expected = m_device.get();
    if (expected)
        gDevice.compare_exchange_strong(expected, nullptr);
    m_primary.reset();
    m_device.reset();
}

}  // namespace TR50
