// The one heap of the path finders (the interval search, its fallback and
// the walk mesh's triangle search): a four-way heap of (cost, node)
// entries, the cheapest on top, ties to the smaller node number.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace TR50 {

// An entry: a cost that is never negative (nor -0.0) and a node number
// that is never negative.
struct tHeapEntry {
    double f;
    int32_t node;
};

class tNavHeap {
public:
    bool Empty() const { return m_heap.empty(); }
    size_t Size() const { return m_heap.size(); }
    size_t Capacity() const { return m_heap.capacity(); }
    void Clear() { m_heap.clear(); }
    // Gives the memory back.
    void Release() { std::vector<tHeapEntry>().swap(m_heap); }
    // The entries in heap order; Make orders them again after their costs
    // were changed.
    tHeapEntry* begin() { return m_heap.data(); }
    tHeapEntry* end() { return m_heap.data() + m_heap.size(); }

    // Inline: a push mostly rises a step or none, less than a call's cost.
    [[gnu::always_inline]] void Push(const tHeapEntry entry)
    {
        m_heap.push_back(entry);
        Rise(m_heap.data(), m_heap.size() - 1, entry);
    }

    // Takes the top entry off a heap that is not empty. The last entry, which
    // goes in its place, is among the dearest and would sink nearly to the
    // bottom: the hole at the top is moved down along the cheapest children
    // to a leaf first, without comparing it there, and the last entry rises
    // from that leaf (a step or two at most, mostly none).
    [[gnu::always_inline]] tHeapEntry Pop()
    {
        const tHeapEntry top = m_heap.front();
        const tHeapEntry last = m_heap.back();
        m_heap.pop_back();
        tHeapEntry* const h = m_heap.data();
        const size_t n = m_heap.size();
        if (n == 0) return top;
        size_t i = 0;
        // Down through the levels with four children, each child addressed
        // from the first (fewer steps than from the heap's start), then the
        // last one's few.
        for (size_t c = 1; c + 3 < n; c = 4 * i + 1) {
            const size_t best = c + CheapestOfFour(h + c);
            h[i] = h[best];
            i = best;
        }
        if (const size_t c = 4 * i + 1; c < n) {
            const size_t best = CheapestChild(h, c, n);
            h[i] = h[best];
            i = best;
        }
        Rise(h, i, last);
        return top;
    }

    // Orders the entries as a heap again.
    void Make()
    {
        for (size_t i = m_heap.size() / 4 + 1; i-- > 0;)
            if (i < m_heap.size()) SiftDown(m_heap, i, m_heap[i]);
    }

private:
    // Four children to an entry (half the depth of a binary heap), the cheapest entry on top and the
    // older (the smaller node number) first among equal costs. The order is
    // total, so entries leave in the same order whatever the heap's shape.
    // Which child is cheapest is as good as random, so the children are
    // compared without jumps: a mispredicted jump costs more than the
    // comparisons. Costs are never negative (sums of lengths, none -0.0) and
    // a node number never is either; the bits of a non-negative double, read
    // as an unsigned integer, rank as its value does, so (f, node) ranks as
    // the one integer of f's bits over the node's, compared in one go.
    static bool Before(const tHeapEntry& a, const tHeapEntry& b)
    {
        using Key = unsigned __int128;
        const Key ka = Key(std::bit_cast<uint64_t>(a.f)) << 64 | uint32_t(a.node);
        const Key kb = Key(std::bit_cast<uint64_t>(b.f)) << 64 | uint32_t(b.node);
        return ka < kb;
    }

    // Which of four children is the cheapest (0 to 3), chosen without jumps.
    [[gnu::always_inline]] static size_t CheapestOfFour(const tHeapEntry* const children)
    {
        const size_t low = size_t(Before(children[1], children[0]));
        const size_t high = 2 + size_t(Before(children[3], children[2]));
        return low + (high - low) * size_t(Before(children[high], children[low]));
    }

    // The cheapest of the children from c (c < n) of a heap of n entries.
    [[gnu::always_inline]] static size_t CheapestChild(const tHeapEntry* const h, const size_t c, const size_t n)
    {
        if (c + 3 < n) return c + CheapestOfFour(h + c);
        size_t best = c;
        for (size_t k = c + 1; k < n; ++k) best = Before(h[k], h[best]) ? k : best;
        return best;
    }

    // Puts entry at place i or below it, the entries under i being a heap.
    static void SiftDown(std::vector<tHeapEntry>& heap, size_t i, const tHeapEntry entry)
    {
        tHeapEntry* const h = heap.data();
        const size_t n = heap.size();
        for (;;) {
            const size_t c = 4 * i + 1;
            if (c >= n) break;
            const size_t best = CheapestChild(h, c, n);
            if (!Before(h[best], entry)) break;
            h[i] = h[best];
            i = best;
        }
        h[i] = entry;
    }

    // Puts entry at place i or above it, the hole being at i.
    [[gnu::always_inline]] static void Rise(tHeapEntry* const h, size_t i, const tHeapEntry entry)
    {
        while (i > 0) {
            const size_t parent = (i - 1) / 4;
            if (!Before(entry, h[parent])) break;
            h[i] = h[parent];
            i = parent;
        }
        h[i] = entry;
    }

    std::vector<tHeapEntry> m_heap;
};

}  // namespace TR50
