// The SDL2 audio backend of the sound device: a software mixer whose frames
// SDL's audio thread pulls at 44100 Hz, stereo, 16 bits. With
// SDL_AUDIODRIVER=dummy SDL consumes them in real time without a sound card.
#include <SDL.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/mixer.h"

namespace TR50 {

namespace {

// Guards g_outputName, which Open and the destructor write and GetSoundOutputName copies out under
// the same lock, so a caller never holds a reference to a string being replaced.
std::mutex g_outputNameLock;
std::string g_outputName;

void SetOutputName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_outputNameLock);
    g_outputName = name;
}

class SdlSoundDevice final : public TSoundDevice {
public:
    explicit SdlSoundDevice(std::unique_ptr<TSoundDevice> mixer) : m_mixer(std::move(mixer)) {}

    ~SdlSoundDevice() override
    {
        // Closing waits for a running callback, so the mixer is unused after.
        if (m_device) {
            SDL_CloseAudioDevice(m_device);
            SetOutputName(std::string());
        }
        // Also runs after a failed Open, so a subsystem that came up without a device is still
        // given back; SDL counts these calls, so each successful init needs one quit.
        if (m_audioUp)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool Open()
    {
        m_audioUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (!m_audioUp)
            return false;
        SDL_AudioSpec want{};
        want.freq = int(kMixerRate);
        want.format = AUDIO_S16SYS;
        want.channels = uint8_t(kMixerChannels);
        // In sample frames per callback: 1024 / 44100 is about 23 ms of sound.
        want.samples = 1024;
        want.callback = &SdlSoundDevice::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // With no changes allowed (the last 0), SDL converts to the hardware's format itself, so
        // Callback can rely on the layout asked for in `want`.
        m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!m_device)
            return false;
        // SDL opens a device paused; callbacks begin to pull sound only after this.
        SDL_PauseAudioDevice(m_device, 0);
        const char* driver = SDL_GetCurrentAudioDriver();
        SetOutputName(std::string("SDL audio output (") + (driver ? driver : "unknown") + ")");
        return true;
    }

    // The forwarding calls take no lock here while Callback runs Mix on SDL's thread, so any
    // locking between them belongs in the mixer.
    uint32_t CreateSoundBuffer(const TSoundBufferDesc& desc, std::unique_ptr<TSoundBuffer>& buffer) override
    {
        return m_mixer->CreateSoundBuffer(desc, buffer);
    }
    uint32_t SetCooperativeLevel(uint64_t window, uint32_t level) override
    {
        return m_mixer->SetCooperativeLevel(window, level);
    }
    void Mix(int16_t* out, uint32_t frames) override { m_mixer->Mix(out, frames); }
    void LoseBuffers() override { m_mixer->LoseBuffers(); }
    int GetBufferCount() const override { return m_mixer->GetBufferCount(); }

private:
    static void SDLCALL Callback(void* userdata, Uint8* stream, int len)
    {
        auto* self = static_cast<SdlSoundDevice*>(userdata);
        // len is in bytes and a stereo frame takes 2 * 2 = 4, so 4096 bytes ask for 1024 frames.
        self->m_mixer->Mix(reinterpret_cast<int16_t*>(stream), uint32_t(len) / (2 * kMixerChannels));
    }

    std::unique_ptr<TSoundDevice> m_mixer;
    SDL_AudioDeviceID m_device = 0;
    bool m_audioUp = false;
};

}  // namespace

std::string GetSoundOutputName()
{
    std::lock_guard<std::mutex> lock(g_outputNameLock);
    return g_outputName;
}

std::unique_ptr<TSoundDevice> CreateSdlSoundDevice()
{
    auto device = std::make_unique<SdlSoundDevice>(CreateSoftwareMixer());
    // On failure the device is destroyed on return, which undoes whatever part of Open succeeded;
    // the caller gets null.
    if (!device->Open())
        return nullptr;
    return device;
}

}  // namespace TR50
