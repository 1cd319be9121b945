// TPixelLock: a texture's pixels locked for the length of a block. Every
// pixel lock in the engine is held this way, so that a copy or a log line
// that throws between the lock and its end leaves no texture locked (a
// surface texture's lock also holds the renderer mutex, which the loader
// thread and every frame wait for).
#pragma once

#include <cstdint>
#include <memory>

namespace TR50 {

// T is anything with Lock(uint32_t*& pixels, int& pitch, int mode) and
// Unlock(): a texture or texture data. A lock that failed unlocks nothing.
template <class T>
class TPixelLock {
public:
    // lock-by-hand: the pixel-lock guard class itself
    TPixelLock(T* target, int mode) : m_target(target)
    {
        m_holds = m_target && m_target->Lock(m_pixels, m_pitch, mode);
    }
    TPixelLock(const std::shared_ptr<T>& target, int mode) : TPixelLock(target.get(), mode) {}
    ~TPixelLock() { End(); }
    TPixelLock(const TPixelLock&) = delete;
    TPixelLock& operator=(const TPixelLock&) = delete;

    bool Holds() const { return m_holds; }
    // Pixels are BGRA words; the pitch counts pixels. Valid while held.
    uint32_t* Pixels() const { return m_pixels; }
    int Pitch() const { return m_pitch; }
    // Keeps the pixels locked past the guard's end, once the work that
    // could fail has succeeded: the lock is then the caller's, ended by its
    // own Unlock.
    void Keep() { m_holds = false; }
    // Unlocks before the block ends (once; nothing when not held).
    void End()
    {
        if (!m_holds) return;
        m_holds = false;
        m_target->Unlock();
    }

private:
    T* m_target;
    uint32_t* m_pixels = nullptr;
    int m_pitch = 0;
    bool m_holds = false;
};

template <class T>
TPixelLock(const std::shared_ptr<T>&, int) -> TPixelLock<T>;

}  // namespace TR50
