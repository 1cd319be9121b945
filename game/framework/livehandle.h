// Liveness handles: how an object-bound Lua closure learns that the object
// it calls has been destroyed. The owner embeds a TLiveHandle; a closure
// keeps the handle's TLiveKey (two plain words, copied into the closure's
// block) and asks it before every call. A slot of a process-wide table
// carries a generation number that the handle's destruction advances, so a
// key of a dead owner never matches again, also after the slot is reused.
//
// Handles are made, destroyed and asked on the main thread, as Lua runs
// there.
#pragma once

#include <cstdint>

namespace TR50 {

struct TLiveKey {
    uint32_t slot = 0;
    uint32_t generation = 0;
    // False for a default key and once the owner's handle is gone.
    bool IsAlive() const;
};

class TLiveHandle {
public:
    TLiveHandle();
    ~TLiveHandle();
    TLiveHandle(const TLiveHandle&) = delete;
    TLiveHandle& operator=(const TLiveHandle&) = delete;

    TLiveKey GetKey() const { return m_key; }

private:
    TLiveKey m_key;
};

}  // namespace TR50
