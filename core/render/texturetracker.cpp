// The texture tracker's least-recently-used list.
#include "core/render/texturetracker.h"

#include "core/base/settings.h"
#include "core/render/texture.h"

namespace TR50 {

TTextureTracker& TTextureTracker::Instance() {
    static TTextureTracker tracker;
    return tracker;
}

void TTextureTracker::BeginFrame() {
    int32_t capacity = int32_t(TSettings::Get("virtualvram", "0").ToInt());
    if (capacity != m_capacity) {
        m_capacity = capacity;
        Clear();
    }
    m_frameThrash = 0;
}

void TTextureTracker::Clear() {
    m_list.clear();
    m_index.clear();
    m_bytesHeld = 0;
}

void TTextureTracker::NoteTextureUse(const std::shared_ptr<TTexture>& texture) {
    if (!texture) return;
    // The texture whose memory counts: a proxy counts its source.
    std::shared_ptr<TTexture> counted = texture;
    if (!counted->GetDeviceTexture())
        if (auto source = counted->GetProxySource()) counted = source;
    auto found = m_index.find(counted);
    if (found != m_index.end()) {
        if (std::next(found->second) != m_list.end()) m_list.splice(m_list.end(), m_list, found->second);
        return;
    }
    // The logical size counts, not the padded surface.
    int32_t size = int32_t(int64_t(counted->GetWidth()) * counted->GetHeight() * 4);
    // A texture larger than the whole capacity (any texture while
    // "virtualvram" is 0) would push every entry out, itself last: the same
    // end without making and dropping its entry at every flush.
    if (size > m_capacity) {
        m_frameThrash += size;
        Clear();
        return;
    }
    m_list.push_back(Entry{counted, size});
    m_index[counted] = std::prev(m_list.end());
    m_bytesHeld += size;
    m_frameThrash += size;
    while (m_bytesHeld > m_capacity && !m_list.empty()) {
        m_index.erase(m_list.front().texture);
        m_bytesHeld -= m_list.front().size;
        m_list.pop_front();
    }
}

}  // namespace TR50
