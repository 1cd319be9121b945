// The locks, guards and look-alikes the fixture uses.
#pragma once
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
void Work();
struct TMutex { bool Lock(int milliseconds = -1); void Unlock(); };
struct TMutexLock { explicit TMutexLock(TMutex& mutex); ~TMutexLock(); void Keep(); };
struct TTexture { bool Lock(unsigned** pixels, int* pitch, int level); void Unlock(); };
struct TCvSemaphore { bool Release(); void Acquire(); };
struct TSpinLock { void lock(); void unlock(); };
// Not locks: an Unlock or unlock without a lock.
struct TAward { void Unlock(); };
struct TDoor { void unlock(); };
// A macro over a release, used in another file.
#define RELEASE(m) (m).Unlock()
