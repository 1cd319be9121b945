// TOggDataSource: Ogg Vorbis decoded through vorbisfile, either from the
// open file as playback proceeds or from a copy of the compressed file in
// memory; and its builder, registered under "ogg".
#pragma once

#include <vorbis/vorbisfile.h>

#include <memory>
#include <vector>

#include "core/file/file.h"
#include "core/sound/sounddatasource.h"

namespace TR50 {

// The largest compressed file read into memory (bytes).
constexpr int kOggMemoryFileMaxBytes = 256 * 1024 * 1024;

// The compressed file held in memory for a source that does not stream.
struct TOggMemoryFile {
    std::unique_ptr<uint8_t[]> data;
    int size = 0;
    int position = 0;
};

class TOggDataSource : public TSoundDataSource {
public:
    TOggDataSource();
    ~TOggDataSource() override;
    TOggDataSource(const TOggDataSource&) = delete;
    TOggDataSource& operator=(const TOggDataSource&) = delete;

    // Opens the file (or, failing that, name + ".ogg"). A file the Vorbis
    // library refuses logs "OGG file could not be opened".
    virtual bool Open(const str& name, bool stream);

    // A read at another offset than the current position seeks first;
    // reads then continue decoding. On a stream whose pages are damaged
    // (skipped bytes, granule positions going back) a seek decodes from the
    // start instead of trusting the page positions, so every read hands out
    // what a decode of the whole stream has at that offset. A seek that
    // fails hands out nothing, with one log line for the source, rather
    // than data from another place. Reads end at GetSize(). Holes in the stream are
    // skipped; any other decoder error ends the data. Offsets and counts
    // need not be whole sample frames: a read hands out exactly the bytes
    // from its offset on, as the in-memory copy does.
    uint32_t Read(void* buffer, uint32_t offset, uint32_t count) override;
    uint64_t GetSize() override { return m_size; }
    int GetSampleRate() override { return m_sampleRate; }
    int GetChannels() override { return m_channels; }
    double GetLength() override { return m_length; }

private:
    void Close();
    // Positions the decoder at the frame of the byte offset; false, logged
    // once, when it cannot be put exactly there.
    bool SeekTo(uint32_t offset);
    // Decodes one sample frame into m_frame; false at the end of the data.
    bool DecodeFrame();

    int m_sampleRate = 0;
    int m_channels = 0;
    double m_length = 0.0;
    uint64_t m_size = 0;
    OggVorbis_File m_vorbis{};
    bool m_open = false;
    uint32_t m_position = 0;
    bool m_positionValid = false;     // a read at m_position goes on from here
    bool m_seekFailureLogged = false;
    // Damaged pages: seek by decoding from the start, not by the library's
    // granule search (see PagesAreConsistent).
    bool m_exactSeeks = false;
    uint32_t m_decodedTo = 0;         // bytes decoded since the start, when placed
    // The last frame decoded, of which a read handed out only the start:
    // its last m_frameLeft bytes come next (m_position + m_frameLeft ==
    // m_decodedTo while placed).
    std::vector<char> m_frame;
    uint32_t m_frameLeft = 0;
    std::unique_ptr<TFile> m_file;
    std::unique_ptr<TOggMemoryFile> m_memory;
};

class TOggDataSourceBuilder : public TSoundDataSourceBuilder {
public:
    // Streaming: the Ogg source. Not streaming: a memory copy when the sound
    // is shorter than 2 seconds or "keepogguncompressed" is true, else the
    // Ogg source decoding from its in-memory file.
    TSoundDataSourcePtr Create(const str& name, bool stream) override;
};

// Registers the Ogg builder under "ogg".
void RegisterOggDataSource();

}  // namespace TR50
