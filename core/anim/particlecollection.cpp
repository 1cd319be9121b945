/*
 * Hands out blocks by moving their pointers between a live and a free list. Reset must lay out the
 * blocks before Create can give any, and a removed block goes to the front of the free list, so
 * the next Create reuses it. Reset and Clear drop every particle, so pointers obtained earlier
 * must not be used afterwards.
 */
#include "core/anim/particlecollection.h"

#include <iterator>

namespace TR50 {

void TParticleCollection::Reset(int count, int floatsPerParticle, float* storage)
{
    Clear();
    if (count < 0)
        count = 0;
    if (floatsPerParticle < 0)
        floatsPerParticle = 0;
    stride = floatsPerParticle * int32_t(sizeof(float));
    if (storage != nullptr) {
        block = storage;
        external = true;
    } else {
        m_owned.reset(new float[size_t(count) * size_t(floatsPerParticle) + 1]());
        block = m_owned.get();
        external = false;
    }
    maxParticles = count;
    for (int i = 0; i < count; ++i)
        freeList.PushFront(block + size_t(i) * size_t(floatsPerParticle));
    liveCount = 0;
}

void TParticleCollection::Clear()
{
    m_owned.reset();
    liveCount = 0;
    external = false;
    block = nullptr;
    stride = 0;
    maxParticles = 0;
    liveList.Clear();
    freeList.Clear();
}

float* TParticleCollection::Create()
{
    if (freeList.IsEmpty())
        return nullptr;
    float* p = freeList.Front();
    freeList.PopFront();
    liveList.PushFront(p);
    ++liveCount;
    return p;
}

bool TParticleCollection::Remove(List::Iterator& where)
{
    if (liveList.IsEmpty() || where == liveList.End())
        return false;
    // Read before Erase, which moves the iterator on to the next particle.
    float* p = *where;
    if (!liveList.Erase(where))
        return false;
    freeList.PushFront(p);
    --liveCount;
    return true;
}

TParticleCollection::List::Storage::iterator TParticleCollection::Release(List::Storage::iterator where)
{
    List::Storage& live = liveList.GetStorage();
    List::Storage& free = freeList.GetStorage();
    // Taken before the splice, since afterwards the node's successor is one of the free list.
    const auto next = std::next(where);
    free.splice(free.begin(), live, where);
    --liveCount;
    return next;
}

}  // namespace TR50
