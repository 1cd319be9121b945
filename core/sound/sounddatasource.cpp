// The builder registry, name resolution and the memory source (see
// sounddatasource.h).
#include "core/sound/sounddatasource.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/file/file.h"

namespace TR50 {

namespace {

// Extension to builder, in byte order, so "ogg" is tried before "spx".
struct Registry {
    std::mutex mutex;
    std::map<std::string, TSoundDataSourceBuilder*> builders;
};

Registry& GetRegistry()
{
    // Created on first use, so registration works during static initialization whatever the order
    // of the files. It is never deleted, so it also stays usable while other statics are
    // destroyed.
    static Registry* registry = new Registry;
    return *registry;
}

// Callers walk a copy, so file checks and Create run without the mutex held. The copied pointers
// stay valid because builders live for the whole process.
std::map<std::string, TSoundDataSourceBuilder*> CopyBuilders()
{
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.builders;
}

}  // namespace

void RegisterSoundDataSourceBuilder(const str& extension, TSoundDataSourceBuilder* builder)
{
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (builder)
        r.builders[extension.c_str()] = builder;
    else
        r.builders.erase(extension.c_str());
}

void ClearSoundDataSourceBuilders()
{
    Registry& r = GetRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.builders.clear();
}

str FindSoundFile(const str& name)
{
    if (name.IsEmpty())
        return str();
    if (TFileSystem::FileExists(name))
        return name;
    for (const auto& entry : CopyBuilders()) {
        str candidate = name + "." + str(entry.first.c_str());
        if (TFileSystem::FileExists(candidate))
            return candidate;
    }
    return str();
}

TSoundDataSourcePtr OpenSoundDataSource(const str& name, bool stream)
{
    auto builders = CopyBuilders();
    const char* text = name.c_str();
    // The text after the last dot is matched exactly, case included. For "a.b/hit" it is "b/hit",
    // which is no registered extension, so the loop below tries "a.b/hit.ogg" and so on.
    if (const char* dot = std::strrchr(text, '.')) {
        auto it = builders.find(dot + 1);
        if (it != builders.end())
            return it->second->Create(name, stream);
    }
    for (const auto& entry : builders) {
        str candidate = name + "." + str(entry.first.c_str());
        if (TFileSystem::FileExists(candidate))
            return entry.second->Create(candidate, stream);
    }
    return nullptr;
}

TMemDataSource::TMemDataSource(TSoundDataSource& source)
    : m_channels(source.GetChannels()), m_sampleRate(source.GetSampleRate()), m_length(source.GetLength())
{
    uint64_t size = source.GetSize();
    if (size > kMemDataSourceMaxBytes)
        size = kMemDataSourceMaxBytes;
    // The clamp above makes this narrowing lossless. With a size of 0 nothing is allocated and
    // m_size stays 0, so Read returns before it touches the null m_data.
    uint32_t wanted = uint32_t(size);
    if (wanted) {
        m_data.reset(new uint8_t[wanted]);
        // A source may deliver less than it declared: keep what came.
        m_size = source.Read(m_data.get(), 0, wanted);
        if (m_size > wanted)
            m_size = wanted;
    }
}

uint32_t TMemDataSource::Read(void* buffer, uint32_t offset, uint32_t count)
{
    if (offset >= m_size)
        return 0;
    // Comparing count with the remainder avoids an overflow in offset + count; the test above
    // keeps the subtraction from wrapping. With m_size 1000, offset 900 and count 500, 100 bytes
    // are copied.
    uint32_t n = count < m_size - offset ? count : m_size - offset;
    std::memcpy(buffer, m_data.get() + offset, n);
    return n;
}

TSoundDataSourcePtr MakeMemorySource(const TSoundDataSourcePtr& source)
{
    // A null source is handed back as null. The size test means that the constructor's clamp never
    // cuts a sound short on this path.
    if (!source || source->GetSize() > kMemDataSourceMaxBytes)
        return source;
    return std::make_shared<TMemDataSource>(*source);
}

}  // namespace TR50
