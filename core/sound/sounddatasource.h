// Sound data sources: one sound file decoded to 16-bit signed little-endian
// PCM, channels interleaved, read by byte offset. Sources are made by
// builders registered per file extension ("ogg" by the application object,
// "spx" when the game enables Speex); OpenSoundDataSource picks the builder
// by the name's extension or, for a name without a registered one, tries the
// registered extensions in key order. TMemDataSource holds a whole decoded
// sound in memory.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/str.h"

namespace TR50 {

class TSoundDataSource;
using TSoundDataSourcePtr = std::shared_ptr<TSoundDataSource>;

class TSoundDataSource {
public:
    virtual ~TSoundDataSource() = default;
    // Copies up to count bytes of PCM starting at the byte offset; returns
    // the bytes copied (fewer at the end of the data).
    virtual uint32_t Read(void* buffer, uint32_t offset, uint32_t count) = 0;
    // Total PCM bytes.
    virtual uint64_t GetSize() = 0;
    virtual int GetSampleRate() = 0;
    virtual int GetChannels() = 0;
    // Length in seconds.
    virtual double GetLength() = 0;
    // The source one more playing instance reads, given this source's own
    // shared pointer: self when reads by several instances cannot disturb
    // one another (memory, or a decoder that seeks to each read's offset),
    // else a new source with read state of its own; null when that cannot
    // be made.
    virtual TSoundDataSourcePtr OpenForInstance(const TSoundDataSourcePtr& self) { return self; }
};

class TSoundDataSourceBuilder {
public:
    // An opened source for the file, or empty. stream: decode from the file
    // while playing (true) or read the compressed file into memory first.
    virtual TSoundDataSourcePtr Create(const str& name, bool stream) = 0;
    virtual ~TSoundDataSourceBuilder() = default;
};

// Stores the builder under the extension (without the dot), replacing an
// earlier one. The builder must live for the whole process.
void RegisterSoundDataSourceBuilder(const str& extension, TSoundDataSourceBuilder* builder);
// Removes every registration (tests).
void ClearSoundDataSourceBuilders();

// The name itself when that file exists, else name + "." + the first
// registered extension (in key order) whose file exists, else "".
str FindSoundFile(const str& name);

// A source for the name: by its registered extension (whatever the
// builder answers), else by the first registered extension whose file
// name + "." + extension exists; empty when there is none.
TSoundDataSourcePtr OpenSoundDataSource(const str& name, bool stream);

// Sounds shorter than this (seconds) opened without streaming are decoded
// into memory.
constexpr double kInMemorySoundSeconds = 2.0;
// The most PCM a memory source holds (bytes); a larger sound keeps its
// decoding source.
constexpr uint64_t kMemDataSourceMaxBytes = 256u * 1024u * 1024u;

// A whole sound's PCM in memory.
class TMemDataSource : public TSoundDataSource {
public:
    // Copies the source's whole PCM (from offset 0) and keeps the size it
    // really read. The source is not kept.
    explicit TMemDataSource(TSoundDataSource& source);

    uint32_t Read(void* buffer, uint32_t offset, uint32_t count) override;
    uint64_t GetSize() override { return m_size; }
    int GetSampleRate() override { return m_sampleRate; }
    int GetChannels() override { return m_channels; }
    double GetLength() override { return m_length; }

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_size = 0;
    int m_channels = 0;
    int m_sampleRate = 0;
    double m_length = 0.0;
};

// The memory copy of the source when its size is within
// kMemDataSourceMaxBytes, else the source itself.
TSoundDataSourcePtr MakeMemorySource(const TSoundDataSourcePtr& source);

}  // namespace TR50
