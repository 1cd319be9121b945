// One task-list pass over 10,000 scheduled tasks, against a minimal
// hand-written loop over the same schedule data. Idle tasks are scheduled
// far ahead (the usual state of timers and animations between frames); due
// tasks run a trivial step every pass.
#include "core/base/animtask.h"
#include "core/base/clock.h"
#include "core/base/task.h"
#include "core/base/timesource.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace TR50;

constexpr int TaskCount = 10000;

class StepTask : public TAnimTask {
public:
    explicit StepTask(std::shared_ptr<TClock> clock = {}) : TAnimTask(std::move(clock)) {}
    bool DoTask() override
    {
        ++steps;
        return true;
    }
    int steps = 0;
};

void FillList(TTaskList& list, bool due, const std::shared_ptr<TClock>& clock)
{
    for (int i = 0; i < TaskCount; ++i) {
        auto* task = new StepTask(clock);
        // Due tasks use delay mode with no delay, so they run in every pass.
        task->SetTimer(due ? 0 : 3600000, due ? 0 : 2);
        list.Add(task);
    }
}

void BM_TaskListPassIdle(benchmark::State& state)
{
    TTaskList list;
    FillList(list, false, nullptr);
    for (auto _ : state)
        list.RunTasks(0);
    state.SetItemsProcessed(state.iterations() * TaskCount);
}
BENCHMARK(BM_TaskListPassIdle)->Unit(benchmark::kMicrosecond);

void BM_TaskListPassIdleOnClock(benchmark::State& state)
{
    std::shared_ptr<TClock> clock = TClock::Create();
    clock->Start();
    TTaskList list;
    FillList(list, false, clock);
    for (auto _ : state)
        list.RunTasks(0);
    state.SetItemsProcessed(state.iterations() * TaskCount);
}
BENCHMARK(BM_TaskListPassIdleOnClock)->Unit(benchmark::kMicrosecond);

void BM_TaskListPassAllDue(benchmark::State& state)
{
    TTaskList list;
    FillList(list, true, nullptr);
    for (auto _ : state)
        list.RunTasks(0);
    state.SetItemsProcessed(state.iterations() * TaskCount);
}
BENCHMARK(BM_TaskListPassAllDue)->Unit(benchmark::kMicrosecond);

// The reference: a plain array of schedules, one time reading per entry as
// the task list makes, and the same signed comparison.
struct PlainTask {
    int32_t nextTime;
    int32_t period;
    int steps;
};

void RunPlain(std::vector<PlainTask>& tasks)
{
    for (PlainTask& task : tasks) {
        int32_t now = GetEngineTime();
        if (static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(task.nextTime)) >= 0) {
            task.nextTime = static_cast<int32_t>(static_cast<uint32_t>(task.nextTime) + static_cast<uint32_t>(task.period));
            ++task.steps;
        }
    }
    benchmark::DoNotOptimize(tasks.data());
}

void BM_PlainLoopIdle(benchmark::State& state)
{
    std::vector<PlainTask> tasks(TaskCount, PlainTask{GetEngineTime() + 3600000, 0, 0});
    for (auto _ : state)
        RunPlain(tasks);
    state.SetItemsProcessed(state.iterations() * TaskCount);
}
BENCHMARK(BM_PlainLoopIdle)->Unit(benchmark::kMicrosecond);

void BM_PlainLoopAllDue(benchmark::State& state)
{
    std::vector<PlainTask> tasks(TaskCount, PlainTask{GetEngineTime(), 0, 0});
    for (auto _ : state)
        RunPlain(tasks);
    state.SetItemsProcessed(state.iterations() * TaskCount);
}
BENCHMARK(BM_PlainLoopAllDue)->Unit(benchmark::kMicrosecond);

}  // namespace
