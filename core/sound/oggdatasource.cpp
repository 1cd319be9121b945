// Ogg Vorbis data source (see oggdatasource.h). The decoder reads through
// callbacks over the engine file or the in-memory copy; both belong to the
// source, so the callbacks never close anything.
#include "core/sound/oggdatasource.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "core/base/log.h"
#include "core/base/settings.h"

namespace TR50 {

namespace {

size_t FileRead(void* ptr, size_t size, size_t count, void* source)
{
    auto* file = static_cast<TFile*>(source);
    if (size == 0 || count == 0)
        return 0;
    size_t wanted = size * count;
    if (count > size_t(INT_MAX) / size)
        wanted = (size_t(INT_MAX) / size) * size;
    int got = file->Read(ptr, int(wanted));
    if (got <= 0)
        return 0;
    int rest = int(size_t(got) % size);
    if (rest)
        file->Seek(-rest, kSeekCurrent);
    return size_t(got) / size;
}

int FileSeek(void* source, ogg_int64_t offset, int whence)
{
    auto* file = static_cast<TFile*>(source);
    if (offset > INT_MAX || offset < INT_MIN)
        return -1;
    int origin = whence == SEEK_SET ? kSeekStart : whence == SEEK_CUR ? kSeekCurrent : kSeekEnd;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return -1;
    return file->Seek(int(offset), origin) ? 0 : -1;
}

long FileTell(void* source)
{
    return static_cast<TFile*>(source)->Tell();
}

size_t MemoryRead(void* ptr, size_t size, size_t count, void* source)
{
    auto* mem = static_cast<TOggMemoryFile*>(source);
    if (size == 0)
        return 0;
    size_t left = size_t(mem->size - mem->position);
    size_t n = count > left / size ? left : size * count;
    std::memcpy(ptr, mem->data.get() + mem->position, n);
    mem->position += int(n);
    return n / size;
}

int MemorySeek(void* source, ogg_int64_t offset, int whence)
{
    auto* mem = static_cast<TOggMemoryFile*>(source);
    ogg_int64_t base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = mem->position; break;
    case SEEK_END: base = mem->size; break;
    default: return -1;
    }
    ogg_int64_t pos = base + offset;
    if (pos < 0)
        pos = 0;
    if (pos > mem->size)
        pos = mem->size;
    mem->position = int(pos);
    return 0;
}

long MemoryTell(void* source)
{
    return static_cast<TOggMemoryFile*>(source)->position;
}

// Whether the pages of an Ogg Vorbis file can be trusted for seeking by
// sample position: every page intact (no bytes skipped between pages), one
// logical stream, and every page's granule position equal to the samples
// its packets decode to (the last page may end earlier). The library's seek
// finds its place from the granule positions, so on a stream that fails
// this it would land elsewhere than a decode from the start reaches. Reads
// the file through read, at most kScanChunk bytes at a time; the caller
// puts the position back.
constexpr long kScanChunk = 65536;

template <class Read>
bool PagesAreConsistent(Read read)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    ogg_stream_state stream;
    bool streamOpen = false;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    bool consistent = true;
    int headers = 0;
    long previousBlock = 0;
    ogg_int64_t samples = 0;
    ogg_int64_t pendingGranule = -2;  // a page's granule, checked at the next page
    for (bool more = true; consistent && more;) {
        char* buffer = ogg_sync_buffer(&sync, kScanChunk);
        const long got = buffer ? read(buffer, kScanChunk) : -1;
        if (got < 0) {
            consistent = false;
            break;
        }
        more = got > 0;
        ogg_sync_wrote(&sync, got);
        ogg_page page;
        for (;;) {
            const long step = ogg_sync_pageseek(&sync, &page);
            if (step == 0)
                break;
            if (step < 0 || (streamOpen && ogg_page_serialno(&page) != stream.serialno)) {
                consistent = false;
                break;
            }
            // The page before this one was not the last: its granule must
            // be exactly the samples decoded so far.
            if (pendingGranule >= 0 && pendingGranule != samples) {
                consistent = false;
                break;
            }
            if (!streamOpen) {
                ogg_stream_init(&stream, ogg_page_serialno(&page));
                streamOpen = true;
            }
            ogg_stream_pagein(&stream, &page);
            ogg_packet packet;
            int out;
            while (consistent && (out = ogg_stream_packetout(&stream, &packet)) != 0) {
                if (out < 0) {
                    consistent = false;
                } else if (headers < 3) {
                    consistent = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
                    ++headers;
                } else {
                    const long block = vorbis_packet_blocksize(&info, &packet);
                    if (block <= 0) {
                        consistent = false;
                    } else {
                        if (previousBlock > 0)
                            samples += (previousBlock + block) / 4;
                        previousBlock = block;
                    }
                }
            }
            const ogg_int64_t granule = ogg_page_granulepos(&page);
            if (headers >= 3 && granule >= 0) {
                if (granule > samples)
                    consistent = false;
                pendingGranule = granule;
            } else if (headers < 3 && granule > 0) {
                consistent = false;
            }
            if (!consistent)
                break;
        }
    }
    if (streamOpen)
        ogg_stream_clear(&stream);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    ogg_sync_clear(&sync);
    return consistent && headers >= 3;
}

TOggDataSourceBuilder gOggBuilder;

}  // namespace

TOggDataSource::TOggDataSource() = default;

TOggDataSource::~TOggDataSource()
{
    Close();
}

void TOggDataSource::Close()
{
    if (m_open)
        ov_clear(&m_vorbis);
    m_open = false;
    m_file.reset();
    m_memory.reset();
}

bool TOggDataSource::Open(const str& name, bool stream)
{
    Close();
    auto file = std::make_unique<TFile>();
    if (!file->Open(name, kFileModeRead) && !file->Open(name + ".ogg", kFileModeRead))
        return false;

    int result;
    if (stream) {
        m_file = std::move(file);
        m_exactSeeks = !PagesAreConsistent([this](char* out, long count) {
            return long(m_file->Read(out, int(count)));
        });
        m_file->Seek(0, kSeekStart);
        ov_callbacks callbacks{&FileRead, &FileSeek, nullptr, &FileTell};
        result = ov_open_callbacks(m_file.get(), &m_vorbis, nullptr, 0, callbacks);
    } else {
        auto memory = std::make_unique<TOggMemoryFile>();
        file->Seek(0, kSeekEnd);
        int size = file->Tell();
        file->Seek(0, kSeekStart);
        if (size < 0 || size > kOggMemoryFileMaxBytes) {
            result = OV_EREAD;
        } else {
            memory->data.reset(new uint8_t[size > 0 ? size : 1]);
            memory->size = file->Read(memory->data.get(), size);
            if (memory->size < 0)
                memory->size = 0;
            file->Close();
            m_memory = std::move(memory);
            m_exactSeeks = !PagesAreConsistent([this](char* out, long count) {
                return long(MemoryRead(out, 1, size_t(count), m_memory.get()));
            });
            m_memory->position = 0;
            ov_callbacks callbacks{&MemoryRead, &MemorySeek, nullptr, &MemoryTell};
            result = ov_open_callbacks(m_memory.get(), &m_vorbis, nullptr, 0, callbacks);
        }
    }
    if (result < 0) {
        // The library has cleared its state; only our own data is left.
        DebugOut("OGG file could not be opened");
        m_file.reset();
        m_memory.reset();
        return false;
    }
    m_open = true;

    vorbis_info* info = ov_info(&m_vorbis, -1);
    m_sampleRate = info ? int(info->rate) : 0;
    m_channels = info ? info->channels : 0;
    double length = ov_time_total(&m_vorbis, -1);
    m_length = length > 0 ? length : 0.0;
    ogg_int64_t frames = ov_pcm_total(&m_vorbis, -1);
    m_size = frames > 0 && m_channels > 0 ? uint64_t(frames) * uint64_t(m_channels) * 2u : 0;
    m_seekFailureLogged = false;
    m_frame.assign(size_t(2 * (m_channels > 0 ? m_channels : 1)), 0);
    m_frameLeft = 0;
    m_position = 0;
    m_decodedTo = 0;
    m_positionValid = false;
    m_positionValid = SeekTo(0);
    return true;
}

bool TOggDataSource::SeekTo(uint32_t offset)
{
    const uint32_t frameBytes = 2u * uint32_t(m_channels);
    bool placed = false;
    if (!m_exactSeeks) {
        const ogg_int64_t frame = ogg_int64_t(offset / frameBytes);
        placed = ov_pcm_seek(&m_vorbis, frame) == 0 && ov_pcm_tell(&m_vorbis) == frame;
    } else {
        // Damaged pages: the place is found by decoding from the start (or
        // from here, going forward), as a decode of the whole stream would.
        uint32_t at = m_positionValid ? m_decodedTo : 0;
        placed = true;
        if (!m_positionValid || offset < at) {
            placed = ov_raw_seek(&m_vorbis, 0) == 0;
            at = 0;
        }
        const uint32_t target = offset - offset % frameBytes;
        std::vector<char> scratch(65536);
        while (placed && at < target) {
            int bitstream = 0;
            const long n = ov_read(&m_vorbis, scratch.data(), int(std::min<uint32_t>(target - at, 65536u)), 0, 2,
                                   1, &bitstream);
            if (n == OV_HOLE)
                continue;
            if (n <= 0)
                placed = false;
            else
                at += uint32_t(n);
        }
        placed = placed && at == target;
    }
    if (placed) {
        m_decodedTo = offset - offset % frameBytes;
        return true;
    }
    // The decoder stands at no known place: nothing is handed out until a
    // later seek succeeds.
    if (!m_seekFailureLogged)
        DebugOut("OGG stream cannot be positioned (damaged?); its data ends there");
    m_seekFailureLogged = true;
    return false;
}

bool TOggDataSource::DecodeFrame()
{
    for (;;) {
        int bitstream = 0;
        const long n = ov_read(&m_vorbis, m_frame.data(), int(m_frame.size()), 0, 2, 1, &bitstream);
        if (n == OV_HOLE)
            continue;
        if (n != long(m_frame.size()))
            return false;
        m_decodedTo += uint32_t(n);
        return true;
    }
}

uint32_t TOggDataSource::Read(void* buffer, uint32_t offset, uint32_t count)
{
    if (!m_open || m_channels <= 0)
        return 0;
    // Nothing beyond the size the stream declares (what a memory copy holds).
    if (uint64_t(offset) >= m_size)
        return 0;
    if (uint64_t(count) > m_size - offset)
        count = uint32_t(m_size - offset);
    const uint32_t frameBytes = uint32_t(m_frame.size());
    if (offset != m_position || !m_positionValid) {
        m_position = offset;
        m_frameLeft = 0;
        m_positionValid = SeekTo(offset);
        if (!m_positionValid)
            return 0;
        // An offset inside a frame: the frame is decoded and its bytes
        // before the offset passed over.
        if (offset % frameBytes != 0) {
            if (!DecodeFrame()) {
                m_positionValid = false;
                return 0;
            }
            m_frameLeft = frameBytes - offset % frameBytes;
        }
    }
    char* out = static_cast<char*>(buffer);
    // The rest of a frame an earlier read began.
    uint32_t got = std::min(count, m_frameLeft);
    std::memcpy(out, m_frame.data() + (frameBytes - m_frameLeft), got);
    m_frameLeft -= got;
    // Whole frames straight from the decoder (it hands out nothing less).
    bool ended = false;
    while (!ended && count - got >= frameBytes) {
        uint32_t want = std::min(count - got, 65536u);
        want -= want % frameBytes;
        int bitstream = 0;
        long n = ov_read(&m_vorbis, out + got, int(want), 0, 2, 1, &bitstream);
        if (n == OV_HOLE)
            continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        got += uint32_t(n);
        m_decodedTo += uint32_t(n);
    }
    // The start of one more frame; its rest waits for the next read.
    if (!ended && got < count && DecodeFrame()) {
        const uint32_t part = count - got;
        std::memcpy(out + got, m_frame.data(), part);
        got += part;
        m_frameLeft = frameBytes - part;
    }
    m_position += got;
    return got;
}

TSoundDataSourcePtr TOggDataSourceBuilder::Create(const str& name, bool stream)
{
    auto source = std::make_shared<TOggDataSource>();
    if (!source->Open(name, stream))
        return nullptr;
    if (stream)
        return source;
    if (source->GetLength() < kInMemorySoundSeconds || TSettings::GetBool("keepogguncompressed"))
        return MakeMemorySource(source);
    return source;
}

void RegisterOggDataSource()
{
    RegisterSoundDataSourceBuilder("ogg", &gOggBuilder);
}

}  // namespace TR50
