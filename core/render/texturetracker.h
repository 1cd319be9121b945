// TTextureTracker: a model of a fixed amount of video memory. Every texture
// a draw uses is looked up in a least-recently-used list of that capacity
// (the setting "virtualvram"); the bytes of textures that were not in it
// count as texture thrash for the frame statistics. It never touches the
// device. Main thread only.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>

namespace TR50 {

class TTexture;

class TTextureTracker {
public:
    static TTextureTracker& Instance();
    virtual ~TTextureTracker() = default;

    // Reads the capacity setting (emptying the list when it changed) and
    // zeroes the frame's thrash.
    virtual void BeginFrame();
    virtual void NoteTextureUse(const std::shared_ptr<TTexture>& texture);
    virtual int32_t GetThrash() const { return m_frameThrash; }
    virtual void Clear();

    int32_t GetBytesHeld() const { return m_bytesHeld; }

private:
    struct Entry {
        std::weak_ptr<TTexture> texture;
        int32_t size;
    };
    using List = std::list<Entry>;
    List m_list;  // front = least recently used
    std::map<std::weak_ptr<TTexture>, List::iterator, std::owner_less<std::weak_ptr<TTexture>>> m_index;
    int32_t m_bytesHeld = 0;
    int32_t m_capacity = 0;
    int32_t m_frameThrash = 0;
};

}  // namespace TR50
