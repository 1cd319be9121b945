/*
 * Lays out stack entries and looks up registered functions. An entry's offset is the sum of the
 * widths before it: widths 3, 1, 2 give offsets 0, 3, 4 and a total of 6. Particle views use the
 * same layout, one entry per member.
 */
#include "core/anim/particlefunction.h"

#include <cstring>

namespace TR50 {

bool TParticleStack::SetValues(int pos, const uint8_t* w, int len)
{
    if (pos < 0 || len < 0 || pos + len > kMaxEntries)
        return false;
    count = pos + len;
    if (w != widths + pos)
        std::memmove(widths + pos, w, size_t(len));
    // Sums continue from offsets[pos], which must already be right.
    for (int i = 0; i < len; ++i)
        offsets[pos + i + 1] = offsets[pos + i] + widths[pos + i];
    return true;
}

TParticleValueStack::TParticleValueStack()
{
    values = m_floats;
    widths = m_widths;
    count = kMaxEntries;
    capacity = kMaxEntries;
    floatCapacity = kStackFloats;
}

TParticleStack MakeParticleView(float* floats, const uint8_t* memberWidths, int memberCount)
{
    TParticleStack view;
    view.values = floats;
    // SetValues does not write through the pointer when it is the width area
    // itself, so the member list is never modified.
    view.widths = const_cast<uint8_t*>(memberWidths);
    if (memberCount < 0 || memberCount > TParticleStack::kMaxEntries)
        memberCount = 0;
    view.SetValues(0, memberWidths, memberCount);
    view.capacity = view.count;
    view.floatCapacity = view.FloatTotal();
    return view;
}

TParticleFunction* TParticleStackFrame::GetFunction(int index) const
{
    // Negative indexes map to positions by complement: -1 is 0, -3 is 2.
    return system != nullptr ? system->GetRegisteredFunction(~index) : nullptr;
}

}  // namespace TR50
