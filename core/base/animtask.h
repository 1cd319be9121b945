// Tasks that run on a millisecond schedule, on a shared clock or on the
// engine time source.
#pragma once

#include "core/base/clock.h"
#include "core/base/task.h"

#include <cstdint>
#include <memory>

namespace TR50 {

// A task that decides by itself when it is due and calls DoTask as often as
// its schedule asks. Scheduling modes of SetTimer:
//   0 delay: due ms after the base time, then in every pass until
//     rescheduled or unscheduled;
//   1 from now: next run at the start of this run plus the period;
//   2 fixed rate: next run one period after the last due time;
//   3 fixed rate with catch-up: missed runs are made up in the same pass.
// A task more than 1000 ms late drops its backlog and counts from now.
// The draw pass (query 1) runs the task only while its done flag is set.
class TAnimTask : public TTask {
public:
    explicit TAnimTask(std::shared_ptr<TClock> clock = {});
    ~TAnimTask() override = default;

    static const void* ClassId();
    bool IsA(const void* classId) const override { return classId == ClassId() || TTask::IsA(classId); }

    bool IsReady(int query) override;
    // Runs DoTask once, or repeatedly in catch-up mode; returns the last
    // result of DoTask.
    bool Run() override;
    // One step of the derived task; true keeps the task alive.
    virtual bool DoTask() = 0;

    // The current time of the task's time base (its clock, else the engine
    // time source).
    int32_t GetTime() const;
    // Schedules the task; returns the new next time.
    int32_t SetTimer(int ms, int mode);
    // -1 when unscheduled, else how late the task is (negative while its
    // time lies ahead).
    int32_t GetOverdue() const;
    // Changes the time base, keeping the time that remains until the next run.
    void SetClock(std::shared_ptr<TClock> clock);
    // Parks the task: never ready for the update pass until SetTimer.
    void Unschedule();
    void SetDone(bool value) { done = value; }

    bool IsDone() const { return done; }
    int32_t GetNextTime() const { return nextTime; }
    int32_t GetPeriod() const { return period; }
    const std::shared_ptr<TClock>& GetClock() const { return clock; }

    static constexpr int32_t Unscheduled = -1;
    // A task later than this drops its backlog.
    static constexpr int32_t MaxLateness = 1000;

protected:
    bool done = false;
    int32_t nextTime = Unscheduled;
    int32_t period = 0;
    bool fromNow = false;
    bool catchUp = false;
    std::shared_ptr<TClock> clock;
};

}  // namespace TR50
