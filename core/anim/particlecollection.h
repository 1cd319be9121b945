// TParticleCollection: the particles of one system as fixed-size blocks of
// floats in one array, handed out and taken back through a list of live
// blocks (newest first) and a list of free blocks. Creating and removing a
// particle are list operations; nothing is allocated per particle.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/lists.h"

namespace TR50 {

class TParticleCollection {
public:
    using List = TCvLinkList<float*>;

    TParticleCollection() = default;
    virtual ~TParticleCollection() { Clear(); }
    TParticleCollection(const TParticleCollection&) = delete;
    TParticleCollection& operator=(const TParticleCollection&) = delete;

    // Drops every particle and makes `count` blocks of `floatsPerParticle`
    // floats free, the last block first. With `storage` the blocks live
    // there (the caller keeps it alive, count x floatsPerParticle floats);
    // otherwise the collection allocates them. Negative sizes count as 0.
    void Reset(int count, int floatsPerParticle, float* storage = nullptr);
    // Drops every particle and the storage.
    void Clear();
    int GetCount() const { return liveCount; }

    // Takes the first free block and makes it the newest live particle; null
    // when no block is free. The block's floats are left as they are.
    float* Create();
    // Frees the live particle at `where`, which moves on to the next one.
    // False (nothing changed) when `where` is not at a live particle.
    bool Remove(List::Iterator& where);
    // Frees the live particle at a position of the live list's storage and
    // answers the position after it. The list node itself moves to the
    // front of the free list, so nothing is allocated or freed.
    List::Storage::iterator Release(List::Storage::iterator where);

    float* block = nullptr;
    int32_t maxParticles = 0;
    int32_t stride = 0;  // bytes per block
    bool external = false;
    List liveList;
    List freeList;
    int32_t liveCount = 0;

private:
    std::unique_ptr<float[]> m_owned;
};

}  // namespace TR50
