// TSpeexDataSource: Speex voice in Ogg framing, decoded one packet at a time
// into a buffer of one packet's PCM; and its builder, registered under "spx"
// when the game enables Speex. Reads are sequential; a read at offset 0
// after others starts the file again. The size is the one a "WAVESIZE:"
// header packet declares (2147483647 without one); playback of a file
// without it ends when a read comes back short.
#pragma once

#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_stereo.h>

#include <memory>

#include "core/file/file.h"
#include "core/sound/sounddatasource.h"

namespace TR50 {

// Header bounds: frames per packet (after 0 reads as 1) and sample rate.
constexpr int kSpeexMaxFramesPerPacket = 10;
constexpr int kSpeexMaxSampleRate = 192000;
// The declared size before a "WAVESIZE:" header is read.
constexpr uint32_t kSpeexUndeclaredSize = 2147483647u;

class TSpeexDataSource : public TSoundDataSource {
public:
    TSpeexDataSource();
    ~TSpeexDataSource() override;
    TSpeexDataSource(const TSpeexDataSource&) = delete;
    TSpeexDataSource& operator=(const TSpeexDataSource&) = delete;

    // Opens the file and reads the header packet and the extra headers
    // (until a declared size is found). False when the file is missing or
    // its header is unusable (logged, except a bad mode or version id).
    bool Open(const str& name);

    uint32_t Read(void* buffer, uint32_t offset, uint32_t count) override;
    uint64_t GetSize() override { return m_declaredSize; }
    int GetSampleRate() override { return m_sampleRate; }
    int GetChannels() override { return m_channels; }
    double GetLength() override;

private:
    bool ReadPages();
    bool TakePacket(ogg_packet& packet);
    bool ReadNextPacket();
    void ProcessHeader(const ogg_packet& packet);
    bool DecodeAudio(const ogg_packet& packet);
    void Rewind();
    void ResetOgg();

    TFile m_file;
    ogg_sync_state m_sync{};
    ogg_stream_state m_stream{};
    bool m_streamInit = false;
    SpeexBits m_bits{};
    void* m_decoder = nullptr;
    SpeexStereoState* m_stereo = nullptr;

    int m_sampleRate = 0;
    int m_channels = 0;
    int m_frameSize = 0;
    int m_framesPerPacket = 0;
    int m_extraHeaders = 0;
    long m_speexSerial = -1;
    int64_t m_packetCount = 0;
    bool m_endOfStream = false;
    bool m_pending = false;

    std::unique_ptr<int16_t[]> m_packet;
    uint32_t m_packetBytes = 0;
    uint32_t m_readPosition = 0;
    bool m_full = false;

    uint32_t m_position = 0;
    uint32_t m_declaredSize = kSpeexUndeclaredSize;
};

class TSpeexDataSourceBuilder : public TSoundDataSourceBuilder {
public:
    // Not streaming and shorter than 2 seconds: a memory copy; otherwise the
    // Speex source itself.
    TSoundDataSourcePtr Create(const str& name, bool stream) override;
};

// Registers the Speex builder under "spx".
void RegisterSpeexDataSource();

}  // namespace TR50
