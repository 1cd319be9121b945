// The slot table behind TLiveHandle (see livehandle.h). Generations start
// at 1, so a default key (generation 0) is never alive; free slots are
// reused, each with its generation advanced.
#include "game/framework/livehandle.h"

#include <vector>

namespace TR50 {

namespace {

struct SlotTable {
    std::vector<uint32_t> generations;  // the live generation of each slot, 0 while free
    std::vector<uint32_t> nextGeneration;
    std::vector<uint32_t> freeSlots;
};

SlotTable& Slots()
{
    static SlotTable* table = new SlotTable();  // outlives every static owner
    return *table;
}

}  // namespace

bool TLiveKey::IsAlive() const
{
    const SlotTable& t = Slots();
    return generation != 0 && slot < t.generations.size() && t.generations[slot] == generation;
}

TLiveHandle::TLiveHandle()
{
    SlotTable& t = Slots();
    if (t.freeSlots.empty()) {
        m_key.slot = static_cast<uint32_t>(t.generations.size());
        t.generations.push_back(0);
        t.nextGeneration.push_back(1);
    } else {
        m_key.slot = t.freeSlots.back();
        t.freeSlots.pop_back();
    }
    uint32_t& next = t.nextGeneration[m_key.slot];
    m_key.generation = next;
    next = next == UINT32_MAX ? 1 : next + 1;
    t.generations[m_key.slot] = m_key.generation;
}

TLiveHandle::~TLiveHandle()
{
    SlotTable& t = Slots();
    t.generations[m_key.slot] = 0;
    t.freeSlots.push_back(m_key.slot);
}

}  // namespace TR50
