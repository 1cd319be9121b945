// Scheduled tasks. Times are 32-bit millisecond counts compared by signed
// difference, so readings that wrap around still order correctly.
#include "core/base/animtask.h"

#include "core/base/timesource.h"

namespace TR50 {

TAnimTask::TAnimTask(std::shared_ptr<TClock> clockRef) : clock(std::move(clockRef))
{
    nextTime = GetTime();
}

const void* TAnimTask::ClassId()
{
    static const char identity = 0;
    return &identity;
}

int32_t TAnimTask::GetTime() const
{
    return clock ? clock->GetTime() : GetEngineTime();
}

bool TAnimTask::IsReady(int query)
{
    if (query == 1)
        return done;
    if (nextTime == Unscheduled)
        return false;
    return WrapSub(GetTime(), nextTime) >= 0;
}

bool TAnimTask::Run()
{
    const int32_t now = GetTime();
    if (WrapSub(now, nextTime) > MaxLateness)
        nextTime = GetTime();
    bool result;
    do {
        nextTime = fromNow ? WrapAdd(now, period) : WrapAdd(nextTime, period);
        result = DoTask();
        // Catch-up needs a positive period to make progress; the signed
        // difference keeps the loop bounded across a wrap of the counter.
    } while (result && catchUp && period > 0 && WrapSub(nextTime, now) < 0);
    return result;
}

int32_t TAnimTask::SetTimer(int ms, int mode)
{
    period = ms;
    fromNow = false;
    catchUp = false;
    switch (mode) {
    case 0:
        period = 0;
        break;
    case 1:
        fromNow = true;
        break;
    case 3:
        catchUp = true;
        break;
    default:
        break;
    }
    int32_t base = (fromNow || nextTime == Unscheduled) ? GetTime() : nextTime;
    nextTime = WrapAdd(base, ms);
    return nextTime;
}

int32_t TAnimTask::GetOverdue() const
{
    if (nextTime == Unscheduled)
        return Unscheduled;
    return WrapSub(GetTime(), nextTime);
}

void TAnimTask::SetClock(std::shared_ptr<TClock> newClock)
{
    if (nextTime == Unscheduled) {
        clock = std::move(newClock);
        return;
    }
    int32_t remaining = WrapSub(nextTime, GetTime());
    clock = std::move(newClock);
    nextTime = WrapAdd(GetTime(), remaining);
}

void TAnimTask::Unschedule()
{
    nextTime = Unscheduled;
    done = false;
}

}  // namespace TR50
