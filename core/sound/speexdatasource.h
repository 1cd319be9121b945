// TSpeexDataSource: Speex voice in Ogg framing, decoded one packet at a time
// into a buffer of one packet's PCM; and its builder, registered under "spx"
// when the game enables Speex. Reads decode on from the last one; a read at
// another offset starts the file again (or skips forward) first. The size
// is the one a "WAVESIZE:" header packet declares; without one it is what
// the granule position of the stream's last Ogg page states, and without
// that 2147483647 (playback then ends when a read comes back short).
//
// The format, size and length are fixed once Open returns, so any thread
// may read them. The decoding state is not shared: each playing instance
// reads a source of its own (OpenForInstance).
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
// How much of the file's end is searched for the last page (the largest
// Ogg page is 65,307 bytes).
constexpr int kSpeexEndSearchBytes = 65536;

class TSpeexDataSource : public TSoundDataSource {
public:
    TSpeexDataSource();
    ~TSpeexDataSource() override;
    TSpeexDataSource(const TSpeexDataSource&) = delete;
    TSpeexDataSource& operator=(const TSpeexDataSource&) = delete;

    // Opens the file and reads the header packet and the extra headers
    // (until a declared size is found), else the last page's granule
    // position. False when the file is missing or its header is unusable
    // (logged, except a bad mode or version id).
    bool Open(const str& name);

    // A new source over the same file with a decoder of its own, taking
    // this one's format and size; null (logged) when the file cannot be
    // opened again.
    TSoundDataSourcePtr OpenForInstance(const TSoundDataSourcePtr& self) override;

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
    bool MakeDecoder();
    void ReadLastGranule();
    bool DecodeAudio(const ogg_packet& packet);
    void Rewind();
    void ResetOgg();
    // Copies up to count bytes of the next PCM (to nowhere for a null out).
    uint32_t ReadOn(uint8_t* out, uint32_t count);

    TFile m_file;
    ogg_sync_state m_sync{};
    ogg_stream_state m_stream{};
    bool m_streamInit = false;
    SpeexBits m_bits{};
    void* m_decoder = nullptr;
    SpeexStereoState* m_stereo = nullptr;

    // Set by Open (or OpenForInstance) and never changed afterwards.
    str m_name;
    int m_modeId = -1;
    bool m_formatKnown = false;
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
    bool m_readSinceStart = false;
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
