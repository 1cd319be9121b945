// Fixtures of the sound tests: sound files made in code (Ogg Vorbis through
// libvorbisenc, Speex in Ogg through libspeex), a reference Vorbis decoder
// over the bare library, memory files that the engine's file layer opens by
// name, and a fixture that runs the sound manager on the manual mixer.
#pragma once

#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_header.h>
#include <speex/speex_stereo.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/file/path.h"
#include "core/base/str.h"

namespace TR50Test {

// A sine tone (different pitch per channel), interleaved.
inline std::vector<int16_t> Tone(double seconds, int rate, int channels, double hz = 440.0, double amplitude = 12000)
{
    // The cast drops a partial frame. 0.5 seconds at 44100 Hz gives 22050 frames, which is 44100
    // samples in stereo.
    size_t frames = size_t(seconds * rate);
    std::vector<int16_t> pcm(frames * size_t(channels));
    // Channel c sounds at hz * (1 + 0.5 * c), so the default 440 Hz puts 440 Hz on the left and
    // 660 Hz on the right. An amplitude above 32767 would not fit the 16-bit samples.
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[i * channels + c] =
                int16_t(amplitude * std::sin(2.0 * M_PI * hz * (1.0 + 0.5 * c) * double(i) / rate));
    return pcm;
}

// The page's pointers refer to storage inside the ogg stream that later calls on the stream may
// reuse, so the bytes are copied out before the next page is asked for.
inline void AppendPage(std::string& out, const ogg_page& page)
{
    out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
    out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
}

// Ogg Vorbis of the PCM (quality 0.3).
inline std::string EncodeVorbis(const std::vector<int16_t>& pcm, int channels, int rate)
{
    std::string out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // An encoder setup that libvorbisenc refuses gives an empty string instead of a file.
    if (vorbis_encode_init_vbr(&vi, channels, rate, 0.3f) != 0)
        return out;
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1234);
    ogg_packet header, comment, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    ogg_page page;
    // Vorbis audio has to begin on a fresh page. Flushing forces the three header packets out,
    // where ogg_stream_pageout would hold them back until a page had filled.
    while (ogg_stream_flush(&os, &page))
        AppendPage(out, page);

    // Moves whatever the encoder has ready into pages. The analysis gets no packet of its own
    // because the bitrate manager hands the packets out, and a partly filled page stays in the
    // stream for a later call or the last flush.
    auto drain = [&] {
        ogg_packet packet;
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page))
                    AppendPage(out, page);
            }
        }
    };
    size_t frames = pcm.size() / size_t(channels);
    for (size_t done = 0; done < frames;) {
        // The PCM goes in by pieces of at most 1024 frames: 2500 frames are submitted as 1024,
        // 1024 and 452.
        int n = int(std::min<size_t>(1024, frames - done));
        float** buffer = vorbis_analysis_buffer(&vd, n);
        // libvorbis wants one float array per channel in the range -1 to 1, so the interleaved
        // samples are split up and -32768 becomes -1.0.
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                buffer[c][i] = float(pcm[(done + size_t(i)) * channels + c]) / 32768.0f;
        vorbis_analysis_wrote(&vd, n);
        drain();
        done += size_t(n);
    }
    // Writing zero frames marks the end of the input. Only then does the encoder release its last
    // blocks, so the drain has to run once more after it.
    vorbis_analysis_wrote(&vd, 0);
    drain();
    while (ogg_stream_flush(&os, &page))
        AppendPage(out, page);
    // The block and the DSP state go before the vorbis_info, which the DSP state still refers to.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// The source behind the vorbisfile callbacks. It borrows the bytes, which must outlive it, and
// both callbacks that move position keep it between 0 and the size, so the subtraction in the read
// cannot wrap.
struct MemoryReader {
    const std::string* bytes;
    size_t position = 0;
};

// The whole PCM of Ogg Vorbis bytes through a bare ov_read loop.
inline std::vector<int16_t> DecodeVorbis(const std::string& bytes)
{
    MemoryReader reader{&bytes};
    ov_callbacks callbacks{
        [](void* ptr, size_t size, size_t count, void* source) -> size_t {
            auto* r = static_cast<MemoryReader*>(source);
            // With 2000 bytes and position 1500, a request for 2048 single bytes copies 500. The
            // next one copies 0, which vorbisfile takes as the end of the data.
            size_t n = std::min(size * count, r->bytes->size() - r->position);
            std::memcpy(ptr, r->bytes->data() + r->position, n);
            r->position += n;
            return n / size;
        },
        [](void* source, ogg_int64_t offset, int whence) -> int {
            auto* r = static_cast<MemoryReader*>(source);
            ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? ogg_int64_t(r->position)
                                                                           : ogg_int64_t(r->bytes->size());
            // A target outside the data is moved to the nearest end and still reported as a
            // success.
            ogg_int64_t pos = std::clamp<ogg_int64_t>(base + offset, 0, ogg_int64_t(r->bytes->size()));
            r->position = size_t(pos);
            return 0;
        },
        nullptr,
        [](void* source) -> long { return long(static_cast<MemoryReader*>(source)->position); }};
    OggVorbis_File vf;
    std::vector<int16_t> pcm;
    if (ov_open_callbacks(&reader, &vf, nullptr, 0, callbacks) < 0)
        return pcm;
    char buffer[4096];
    int bitstream = 0;
    for (;;) {
        // Asks for little-endian, 16-bit, signed samples. The copy into int16_t below therefore
        // relies on a little-endian host. A call may return less than the buffer holds, hence the
        // loop.
        long n = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &bitstream);
        // A hole is a gap in the data after which decoding can go on. Other errors end the loop
        // like the end of the file does, keeping the samples decoded so far.
        if (n == OV_HOLE)
            continue;
        if (n <= 0)
            break;
        size_t at = pcm.size();
        pcm.resize(at + size_t(n) / 2);
        std::memcpy(pcm.data() + at, buffer, size_t(n));
    }
    ov_clear(&vf);
    return pcm;
}

// The defaults describe a consistent mono file. The two header overrides change only what the
// header claims, while the audio is still coded with channels and framesPerPacket.
struct SpeexOptions {
    int channels = 1;
    int framesPerPacket = 1;
    bool waveSize = true;
    // Written into the header as they stand when not 0 (damaged headers).
    int headerChannels = 0;
    int headerFramesPerPacket = 0;
    // The rate the header states (the narrowband coding is the same).
    int rate = 8000;
    // The last packet's granule position when not negative (else every
    // packet's frames, whole).
    int64_t lastGranule = -1;
};

// Speex (narrowband) in Ogg. declared receives the decoded size (every
// packet's frames, whole) that the "WAVESIZE:" header states.
inline std::string EncodeSpeex(const std::vector<int16_t>& pcm, const SpeexOptions& options,
                               uint32_t* declared = nullptr)
{
    const SpeexMode* mode = speex_lib_get_mode(SPEEX_MODEID_NB);
    const int channels = options.channels;
    void* encoder = speex_encoder_init(mode);
    int frameSize = 0;
    speex_encoder_ctl(encoder, SPEEX_GET_FRAME_SIZE, &frameSize);
    int quality = 8;
    speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
    size_t frames = pcm.size() / size_t(channels);
    size_t perPacket = size_t(frameSize) * size_t(options.framesPerPacket);
    // Rounds up to whole packets. With 160-sample frames, one per packet, 8100 mono frames need 51
    // packets, so the size becomes 51 * 160 * 2 = 16320 bytes, padding included.
    size_t packets = (frames + perPacket - 1) / perPacket;
    uint32_t size = uint32_t(packets * perPacket * size_t(channels) * 2);
    if (declared)
        *declared = size;

    std::string out;
    ogg_stream_state os;
    ogg_stream_init(&os, 77);
    ogg_page page;
    SpeexHeader header;
    speex_init_header(&header, options.rate, channels, mode);
    header.frames_per_packet = options.headerFramesPerPacket ? options.headerFramesPerPacket
                                                             : options.framesPerPacket;
    header.nb_channels = options.headerChannels ? options.headerChannels : channels;
    // Tells a decoder how many packets to pass over between the comment and the audio, so it has
    // to agree with whether the "WAVESIZE:" packet is put below.
    header.extra_headers = options.waveSize ? 1 : 0;
    int headerBytes = 0;
    char* headerPacket = speex_header_to_packet(&header, &headerBytes);
    int64_t packetNo = 0;
    // ogg_stream_packetin copies the data, so callers may free or reuse their buffer right after
    // this returns.
    auto put = [&](const void* data, long bytes, bool bos, bool eos, int64_t granule) {
        ogg_packet p{};
        p.packet = reinterpret_cast<unsigned char*>(const_cast<void*>(data));
        p.bytes = bytes;
        p.b_o_s = bos;
        p.e_o_s = eos;
        p.granulepos = granule;
        p.packetno = packetNo++;
        ogg_stream_packetin(&os, &p);
    };
    put(headerPacket, headerBytes, true, false, 0);
    speex_header_free(headerPacket);
    while (ogg_stream_flush(&os, &page))
        AppendPage(out, page);
    std::string vendor = "test";
    // The comment packet is a 4-byte vendor length, the vendor text and a 4-byte count of zero
    // user comments, 12 bytes in all.
    std::string comment(4, '\0');
    uint32_t len = uint32_t(vendor.size());
    std::memcpy(comment.data(), &len, 4);
    comment += vendor + std::string(4, '\0');
    put(comment.data(), long(comment.size()), false, false, 0);
    if (options.waveSize) {
        std::string text = "WAVESIZE:" + std::to_string(size);
        put(text.data(), long(text.size()), false, false, 0);
    }
    while (ogg_stream_flush(&os, &page))
        AppendPage(out, page);

    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> frame(size_t(frameSize) * size_t(channels));
    std::vector<char> packetBytes(4000);
    for (size_t p = 0; p < packets; ++p) {
        speex_bits_reset(&bits);
        for (int j = 0; j < options.framesPerPacket; ++j) {
            // Index of the frame's first sample per channel. Two frames per packet, p = 3 and j =
            // 1 give frame 7, which starts at 7 * 160 = 1120.
            size_t first = (p * size_t(options.framesPerPacket) + size_t(j)) * size_t(frameSize);
            for (size_t i = 0; i < frame.size(); ++i) {
                size_t at = first * size_t(channels) + i;
                // Samples past the end of the PCM are silence, which fills up the last packet.
                frame[i] = at < pcm.size() ? pcm[at] : 0;
            }
            // This writes the stereo side information and mixes the frame down to mono in place,
            // so it must come before speex_encode_int, which codes that mono signal.
            if (channels == 2)
                speex_encode_stereo_int(frame.data(), frameSize, &bits);
            speex_encode_int(encoder, frame.data(), &bits);
        }
        speex_bits_insert_terminator(&bits);
        int n = speex_bits_write(&bits, packetBytes.data(), int(packetBytes.size()));
        bool last = p + 1 == packets;
        // The granule position counts samples per channel up to the packet's end: 160, 320 and so
        // on for single 160-sample frames. The override touches the last packet alone.
        int64_t granule = last && options.lastGranule >= 0 ? options.lastGranule : int64_t((p + 1) * perPacket);
        put(packetBytes.data(), n, false, last, granule);
        while (ogg_stream_pageout(&os, &page))
            AppendPage(out, page);
    }
    while (ogg_stream_flush(&os, &page))
        AppendPage(out, page);
    speex_bits_destroy(&bits);
    speex_encoder_destroy(encoder);
    ogg_stream_clear(&os);
    return out;
}

// The generator's sequence is fixed by the C++ standard, so the same length and seed give the same
// bytes on every run.
inline std::string RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = char(random() & 0xFF);
    return out;
}

// Bytes registered with the file layer under names; unregistered again when
// the object goes.
class MemoryFiles {
public:
    MemoryFiles() = default;
    ~MemoryFiles() { Clear(); }
    MemoryFiles(const MemoryFiles&) = delete;
    MemoryFiles& operator=(const MemoryFiles&) = delete;

    void Add(const std::string& name, std::string bytes)
    {
        // The file layer is given a bare pointer, so the string lives on the heap, where its
        // characters stay put when the owning pointer moves into the map. When a name is added
        // again, the new bytes are registered before the old ones are freed.
        auto stored = std::make_unique<std::string>(std::move(bytes));
        TR50::RegisterMemoryFile(TR50::str(name.c_str()), stored->data(), stored->size());
        m_files[name] = std::move(stored);
    }
    void Remove(const std::string& name)
    {
        // Unregistering comes before the erase, which frees the bytes the file layer was pointed
        // at.
        TR50::RegisterMemoryFile(TR50::str(name.c_str()), nullptr, 0);
        m_files.erase(name);
    }
    void Clear()
    {
        // Names are unregistered before the map frees their bytes. Afterwards the object can take
        // new files, and a second Clear, such as the destructor's, finds nothing to do.
        for (auto& [name, bytes] : m_files)
            TR50::RegisterMemoryFile(TR50::str(name.c_str()), nullptr, 0);
        m_files.clear();
    }

private:
    std::map<std::string, std::unique_ptr<std::string>> m_files;
};

}  // namespace TR50Test
