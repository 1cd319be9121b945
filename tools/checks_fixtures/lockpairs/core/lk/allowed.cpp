/*
 * Unlocks a TMutex through a pointer, which must be set first.
 */
#include "core/lk/lockstub.h"
struct Guard { TMutex* m_mutex; void Release(); };
void Guard::Release() { m_mutex->Unlock(); }
