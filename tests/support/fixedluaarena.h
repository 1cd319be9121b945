// Lua states made on one fixed block of memory: a bump allocator that
// never frees, started again from the block's first byte by Reset. The
// state itself is the first thing lua_newstate allocates, so every state
// made after a Reset has the same address: a state closed and the next one
// opened share their address by construction, not by the luck of malloc.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace TR50Test {

class FixedLuaArena {
public:
    static constexpr size_t kBytes = size_t(16) << 20;

    FixedLuaArena() : m_block(new unsigned char[kBytes + kAlign]) {}

    // The next state starts at the block's first bytes again. Every state
    // made before must be closed.
    void Reset() { m_used = 0; }
    // A new state on the block (null when the block is used up).
    lua_State* NewState() { return lua_newstate(&Alloc, this); }

private:
    static constexpr size_t kAlign = 16;

    unsigned char* Base()
    {
        auto address = reinterpret_cast<uintptr_t>(m_block.get());
        return m_block.get() + (kAlign - address % kAlign) % kAlign;
    }

    static void* Alloc(void* ud, void* ptr, size_t oldSize, size_t newSize)
    {
        auto* arena = static_cast<FixedLuaArena*>(ud);
        if (newSize == 0) return nullptr;
        if (ptr && newSize <= oldSize) return ptr;
        const size_t size = (newSize + kAlign - 1) / kAlign * kAlign;
        if (size > kBytes - arena->m_used) return nullptr;
        void* fresh = arena->Base() + arena->m_used;
        arena->m_used += size;
        if (ptr) std::memcpy(fresh, ptr, oldSize);
        return fresh;
    }

    std::unique_ptr<unsigned char[]> m_block;
    size_t m_used = 0;
};

}  // namespace TR50Test
