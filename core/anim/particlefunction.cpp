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
    for (int i = 0; i < len; ++i)
        offsets[pos + i + 1] = offsets[pos + i] + widths[pos + i];
    return true;
}

float* TParticleStack::Span(int64_t first, int64_t n)
{
    if (values == nullptr || first < 0 || n < 0 || first + n > floatCapacity)
        return nullptr;
    return values + first;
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

bool TParticleStackFrame::SetArgs(int n)
{
    if (n < 0 || top < n)
        return false;
    base = uint8_t(top - n);
    argc = uint8_t(n);
    return true;
}

bool TParticleStackFrame::Push(const float* v, int width)
{
    if (width < 1 || width > TParticleStack::kMaxWidth || base >= TParticleStack::kMaxEntries)
        return false;
    const uint8_t w = uint8_t(width);
    stack->SetValues(base, &w, 1);
    float* dst = stack->Span(stack->offsets[base], width);
    if (dst == nullptr)
        return false;
    std::memmove(dst, v, size_t(width) * sizeof(float));
    base = uint8_t(base + 1);
    top = base;
    return true;
}

TParticleFunction* TParticleStackFrame::GetFunction(int index) const
{
    return system != nullptr ? system->GetRegisteredFunction(~index) : nullptr;
}

float* TParticleStackFrame::Operand(int k, int n)
{
    const int entry = base + k;
    if (k < 0 || entry > TParticleStack::kMaxEntries)
        return nullptr;
    if (n < 0)
        n = stack->widths[entry];
    return stack->Span(stack->offsets[entry], n);
}

}  // namespace TR50
