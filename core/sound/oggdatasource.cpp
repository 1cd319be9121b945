// Ogg Vorbis data source (see oggdatasource.h). The decoder reads through
// callbacks over the engine file or the in-memory copy; both belong to the
// source, so the callbacks never close anything.
#include "core/sound/oggdatasource.h"

#include <climits>
#include <cstring>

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
    ov_pcm_seek(&m_vorbis, 0);
    m_position = 0;
    return true;
}

uint32_t TOggDataSource::Read(void* buffer, uint32_t offset, uint32_t count)
{
    if (!m_open || m_channels <= 0)
        return 0;
    if (offset != m_position) {
        m_position = offset;
        ov_pcm_seek(&m_vorbis, ogg_int64_t(offset / (2u * uint32_t(m_channels))));
    }
    char* out = static_cast<char*>(buffer);
    uint32_t got = 0;
    while (got < count) {
        uint32_t want = count - got;
        if (want > 65536)
            want = 65536;
        int bitstream = 0;
        long n = ov_read(&m_vorbis, out + got, int(want), 0, 2, 1, &bitstream);
        if (n == 0)
            break;
        if (n < 0) {
            if (n == OV_HOLE)
                continue;
            break;
        }
        got += uint32_t(n);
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
