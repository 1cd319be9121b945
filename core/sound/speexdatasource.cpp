// Speex data source (see speexdatasource.h). The file is fed to the Ogg
// layer 200 bytes at a time; the header's channel count and frames per
// packet are checked before the packet buffer is sized, so no header can
// make a decode write outside it. Header packets are interpreted only while
// the source opens: starting the file again only skips them, so the format
// fields never change under a reader on another thread.
#include "core/sound/speexdatasource.h"

#include <speex/speex_callbacks.h>
#include <speex/speex_header.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base/log.h"

namespace TR50 {

namespace {

TSpeexDataSourceBuilder gSpeexBuilder;

}  // namespace

TSpeexDataSource::TSpeexDataSource()
{
    ogg_sync_init(&m_sync);
    speex_bits_init(&m_bits);
    m_stereo = speex_stereo_state_init();
}

TSpeexDataSource::~TSpeexDataSource()
{
    if (m_decoder)
        speex_decoder_destroy(m_decoder);
    if (m_streamInit)
        ogg_stream_clear(&m_stream);
    ogg_sync_clear(&m_sync);
    speex_bits_destroy(&m_bits);
    if (m_stereo)
        speex_stereo_state_destroy(m_stereo);
}

double TSpeexDataSource::GetLength()
{
    if (m_channels <= 0 || m_sampleRate <= 0)
        return 0.0;
    return double(m_declaredSize) * 0.5 / m_channels / m_sampleRate;
}

bool TSpeexDataSource::Open(const str& name)
{
    if (!m_file.Open(name, kFileModeRead))
        return false;
    m_name = name;
    if (!ReadNextPacket())
        return false;
    while (m_extraHeaders > 0 && m_declaredSize == kSpeexUndeclaredSize) {
        if (m_packetCount > int64_t(m_extraHeaders) + 1)
            break;
        if (!ReadNextPacket())
            return false;
    }
    if (m_declaredSize == kSpeexUndeclaredSize)
        ReadLastGranule();
    m_formatKnown = true;
    return true;
}

TSoundDataSourcePtr TSpeexDataSource::OpenForInstance(const TSoundDataSourcePtr&)
{
    auto other = std::make_shared<TSpeexDataSource>();
    if (!m_formatKnown || !other->m_file.Open(m_name, kFileModeRead)) {
        DebugOut(StrFormat("Speex file could not be opened again: %s", m_name.c_str()));
        return nullptr;
    }
    other->m_name = m_name;
    other->m_modeId = m_modeId;
    other->m_sampleRate = m_sampleRate;
    other->m_channels = m_channels;
    other->m_frameSize = m_frameSize;
    other->m_framesPerPacket = m_framesPerPacket;
    other->m_extraHeaders = m_extraHeaders;
    other->m_declaredSize = m_declaredSize;
    other->m_packet.reset(new int16_t[m_packetBytes / 2]());
    other->m_packetBytes = m_packetBytes;
    other->m_formatKnown = true;
    other->Rewind();
    if (!other->m_decoder) {
        DebugOut("Decoder initialization failed.");
        return nullptr;
    }
    return other;
}

// The granule position of a page is the count of samples (per channel) the
// stream holds up to the page's end, so the last page of the Speex stream
// gives its length; a last page without one (0 or -1) gives none. Only the
// file's last kSpeexEndSearchBytes are read; the read position is restored
// afterwards.
void TSpeexDataSource::ReadLastGranule()
{
    if (m_speexSerial == -1 || m_channels <= 0)
        return;
    int resume = m_file.Tell();
    int length = m_file.GetLength();
    if (resume < 0 || length <= 0)
        return;
    int start = length > kSpeexEndSearchBytes ? length - kSpeexEndSearchBytes : 0;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    int64_t granule = -1;
    if (m_file.Seek(start, kSeekStart)) {
        int wanted = length - start;
        char* buffer = ogg_sync_buffer(&sync, wanted);
        int got = buffer ? m_file.Read(buffer, wanted) : 0;
        if (got > 0) {
            ogg_sync_wrote(&sync, got);
            ogg_page page;
            for (;;) {
                int r = ogg_sync_pageout(&sync, &page);
                if (r == 0)
                    break;
                if (r > 0 && ogg_page_serialno(&page) == m_speexSerial)
                    granule = ogg_page_granulepos(&page);
            }
        }
    }
    ogg_sync_clear(&sync);
    m_file.Seek(resume, kSeekStart);
    if (granule <= 0)
        return;
    uint64_t bytes = uint64_t(granule) * uint64_t(m_channels) * 2u;
    if (bytes < kSpeexUndeclaredSize)
        m_declaredSize = uint32_t(bytes);
}

bool TSpeexDataSource::ReadPages()
{
    int bytes;
    do {
        char* buffer = ogg_sync_buffer(&m_sync, 200);
        if (!buffer)
            return m_pending;
        bytes = m_file.Read(buffer, 200);
        if (bytes < 0)
            bytes = 0;
        ogg_sync_wrote(&m_sync, bytes);
        ogg_page page;
        for (;;) {
            int r = ogg_sync_pageout(&m_sync, &page);
            if (r == 0)
                break;
            if (r < 0)
                continue;  // bytes skipped while looking for a page
            m_pending = true;
            int serial = ogg_page_serialno(&page);
            if (!m_streamInit) {
                ogg_stream_init(&m_stream, serial);
                m_streamInit = true;
            }
            if (serial != m_stream.serialno)
                ogg_stream_reset_serialno(&m_stream, serial);
            ogg_stream_pagein(&m_stream, &page);
        }
    } while (!m_pending && bytes > 0);
    return m_pending;
}

bool TSpeexDataSource::TakePacket(ogg_packet& packet)
{
    if (!m_streamInit || ogg_stream_packetout(&m_stream, &packet) != 1)
        return false;
    if (packet.bytes > 4 && std::memcmp(packet.packet, "Speex", 5) == 0)
        m_speexSerial = m_stream.serialno;
    return m_speexSerial != -1 && m_speexSerial == m_stream.serialno;
}

bool TSpeexDataSource::ReadNextPacket()
{
    if (m_endOfStream)
        return false;
    ogg_packet packet;
    bool got = m_pending && TakePacket(packet);
    if (!got) {
        m_pending = false;
        if (!ReadPages())
            return false;
        if (!TakePacket(packet))
            return false;
    }

    if (m_packetCount == 0) {
        // Once the source is open, the header is only skipped: the decoder
        // was made for the format read then.
        if (!m_formatKnown)
            ProcessHeader(packet);
        if (!m_decoder)
            return false;
    } else if (m_packetCount == 1) {
        // The comment packet.
    } else if (m_packetCount <= int64_t(m_extraHeaders) + 1) {
        if (m_formatKnown) {
            ++m_packetCount;
            return true;
        }
        const char* text = reinterpret_cast<const char*>(packet.packet);
        std::string line(text, strnlen(text, size_t(packet.bytes)));
        if (line.rfind("WAVESIZE:", 0) == 0) {
            // Read as atoi would, without its undefined overflow.
            long long value = std::strtoll(line.c_str() + 9, nullptr, 10);
            if (value > INT_MAX)
                value = INT_MAX;
            if (value < INT_MIN)
                value = INT_MIN;
            m_declaredSize = uint32_t(int(value));
        }
    } else if (!DecodeAudio(packet)) {
        return false;
    }
    ++m_packetCount;
    return true;
}

void TSpeexDataSource::ProcessHeader(const ogg_packet& packet)
{
    SpeexHeader* header = speex_packet_to_header(reinterpret_cast<char*>(packet.packet), int(packet.bytes));
    if (!header)
        return;
    struct Free {
        SpeexHeader* h;
        ~Free() { speex_header_free(h); }
    } freeHeader{header};

    if (header->mode < 0 || header->mode >= SPEEX_NB_MODES || header->speex_version_id > 1)
        return;
    const SpeexMode* mode = speex_lib_get_mode(header->mode);
    if (!mode)
        return;
    if (mode->bitstream_version < header->mode_bitstream_version) {
        DebugOut("The file was encoded with a newer version of Speex. You need to upgrade in order to play it.");
        return;
    }
    if (mode->bitstream_version > header->mode_bitstream_version) {
        DebugOut("The file was encoded with an older version of Speex. You need to upgrade your encoder before it "
                 "will work with Trelloc.");
        return;
    }

    // Checked before anything is sized from the header.
    int channels = header->nb_channels == 1 ? 1 : 2;
    int framesPerPacket = header->frames_per_packet == 0 ? 1 : header->frames_per_packet;
    if (framesPerPacket < 1 || framesPerPacket > kSpeexMaxFramesPerPacket || header->rate < 1 ||
        header->rate > kSpeexMaxSampleRate) {
        DebugOut(StrFormat("Speex file could not be opened: unusable header (%d frames per packet, %d Hz)",
                           header->frames_per_packet, header->rate));
        return;
    }

    m_modeId = header->mode;
    m_channels = channels;
    m_framesPerPacket = framesPerPacket;
    m_sampleRate = header->rate;
    if (!MakeDecoder()) {
        m_channels = 0;
        m_sampleRate = 0;
        DebugOut("Decoder initialization failed.");
        return;
    }
    size_t samples = size_t(framesPerPacket) * size_t(m_frameSize) * size_t(channels);
    m_packet.reset(new int16_t[samples]());
    m_packetBytes = uint32_t(samples * 2);
    m_readPosition = 0;
    m_full = false;
    m_extraHeaders = header->extra_headers;
}

// A fresh decoder (and stereo state) for the mode and channels of the
// header; the frame size must not change from one decoder to the next.
bool TSpeexDataSource::MakeDecoder()
{
    if (m_decoder)
        speex_decoder_destroy(m_decoder);
    m_decoder = nullptr;
    const SpeexMode* mode = m_modeId >= 0 && m_modeId < SPEEX_NB_MODES ? speex_lib_get_mode(m_modeId) : nullptr;
    void* decoder = mode ? speex_decoder_init(mode) : nullptr;
    if (!decoder)
        return false;
    int enhance = 1;
    speex_decoder_ctl(decoder, SPEEX_SET_ENH, &enhance);
    int frameSize = 0;
    speex_decoder_ctl(decoder, SPEEX_GET_FRAME_SIZE, &frameSize);
    if (frameSize <= 0 || frameSize > 2048 || (m_frameSize && frameSize != m_frameSize)) {
        speex_decoder_destroy(decoder);
        return false;
    }
    m_decoder = decoder;
    m_frameSize = frameSize;
    if (m_stereo)
        speex_stereo_state_destroy(m_stereo);
    m_stereo = speex_stereo_state_init();
    if (m_channels == 2) {
        SpeexCallback callback{};
        callback.callback_id = SPEEX_INBAND_STEREO;
        callback.func = speex_std_stereo_request_handler;
        callback.data = m_stereo;
        speex_decoder_ctl(m_decoder, SPEEX_SET_HANDLER, &callback);
    }
    return true;
}

bool TSpeexDataSource::DecodeAudio(const ogg_packet& packet)
{
    if (packet.e_o_s && m_stream.serialno == m_speexSerial)
        m_endOfStream = true;
    speex_bits_read_from(&m_bits, reinterpret_cast<char*>(packet.packet), int(packet.bytes));
    std::memset(m_packet.get(), 0, m_packetBytes);
    for (int j = 0; j < m_framesPerPacket; ++j) {
        int16_t* out = m_packet.get() + size_t(j) * size_t(m_frameSize) * size_t(m_channels);
        int result = speex_decode_int(m_decoder, &m_bits, out);
        if (result == -1)
            m_endOfStream = true;
        if (result == -2) {
            DebugOut("Decoding error: corrupted stream?");
            return false;
        }
        m_full = true;
        if (speex_bits_remaining(&m_bits) < 0) {
            DebugOut("Decoding overflow: corrupted stream?");
            return false;
        }
        if (m_channels == 2)
            speex_decode_stereo_int(out, m_frameSize, m_stereo);
    }
    return true;
}

// Back to the state of a newly opened file: the stream is made again from
// the first page (a reset stream would judge page numbers differently, and
// the file would not decode as it did the first time).
void TSpeexDataSource::ResetOgg()
{
    ogg_sync_reset(&m_sync);
    if (m_streamInit)
        ogg_stream_clear(&m_stream);
    m_streamInit = false;
}

void TSpeexDataSource::Rewind()
{
    ResetOgg();
    m_endOfStream = false;
    m_pending = false;
    m_file.Seek(0, kSeekStart);
    m_packetCount = 0;
    m_position = 0;
    m_readSinceStart = false;
    m_readPosition = 0;
    m_full = false;
    m_speexSerial = -1;
    MakeDecoder();
}

uint32_t TSpeexDataSource::ReadOn(uint8_t* out, uint32_t count)
{
    uint32_t copied = 0;
    while (copied < count) {
        while (!m_full) {
            m_readPosition = 0;
            if (!ReadNextPacket())
                return copied;
        }
        uint32_t left = m_packetBytes - m_readPosition;
        uint32_t n = left < count - copied ? left : count - copied;
        if (out)
            std::memcpy(out + copied, reinterpret_cast<const uint8_t*>(m_packet.get()) + m_readPosition, n);
        m_readPosition += n;
        copied += n;
        if (m_readPosition >= m_packetBytes)
            m_full = false;
    }
    return copied;
}

uint32_t TSpeexDataSource::Read(void* buffer, uint32_t offset, uint32_t count)
{
    if (!m_formatKnown)
        return 0;
    // The decoder only goes forward: an earlier offset (or 0 once anything
    // was read, even nothing) starts the file again, a later one decodes up
    // to it.
    if (offset < m_position || (offset == 0 && m_readSinceStart))
        Rewind();
    m_readSinceStart = true;
    if (offset > m_position) {
        uint32_t skipped = ReadOn(nullptr, offset - m_position);
        m_position += skipped;
        if (m_position < offset)
            return 0;
    }
    uint32_t copied = ReadOn(static_cast<uint8_t*>(buffer), count);
    m_position += copied;
    return copied;
}

TSoundDataSourcePtr TSpeexDataSourceBuilder::Create(const str& name, bool stream)
{
    auto source = std::make_shared<TSpeexDataSource>();
    if (!source->Open(name))
        return nullptr;
    if (!stream && source->GetLength() < kInMemorySoundSeconds)
        return MakeMemorySource(source);
    return source;
}

void RegisterSpeexDataSource()
{
    RegisterSoundDataSourceBuilder("spx", &gSpeexBuilder);
}

}  // namespace TR50
