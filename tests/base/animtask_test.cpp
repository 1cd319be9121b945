// Tests of scheduled tasks: the four scheduling modes, the lateness rule,
// clocks that the test drives, and time readings that wrap around.
#include "core/base/animtask.h"

#include "core/base/timesource.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace TR50 {
namespace {

int32_t g_now = 0;
int32_t FakeNow() { return g_now; }

// Times are given relative to an origin, so that the same cases can run at
// any point of the 32-bit range.
int32_t At(int32_t origin, int32_t offset) { return static_cast<int32_t>(static_cast<uint32_t>(origin) + static_cast<uint32_t>(offset)); }

class CountingTask : public TAnimTask {
public:
    explicit CountingTask(std::shared_ptr<TClock> clock = {}, int failOnRun = 0) : TAnimTask(std::move(clock)), m_failOnRun(failOnRun) {}
    bool DoTask() override { return ++runs != m_failOnRun; }
    int runs = 0;

private:
    int m_failOnRun;
};

class AnimTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 5000;
        m_previous = SetEngineTimeSource(&FakeNow);
    }
    void TearDown() override { SetEngineTimeSource(m_previous); }

    // Runs one update pass over a lone task the way a task list does and
    // answers how many steps it made.
    static int Pass(CountingTask& task)
    {
        int before = task.runs;
        if (task.IsReady(0))
            task.Run();
        return task.runs - before;
    }

private:
    TTimeSourceFunc m_previous = nullptr;
};

TEST_F(AnimTaskTest, NewTaskIsDueAtOnce)
{
    CountingTask task;
    EXPECT_EQ(task.GetNextTime(), g_now);
    EXPECT_TRUE(task.IsReady(0));
    EXPECT_FALSE(task.IsReady(1)) << "the draw pass waits for the done flag";
    EXPECT_EQ(task.GetOverdue(), 0);
    EXPECT_TRUE(task.IsA(TAnimTask::ClassId()));
    EXPECT_TRUE(task.IsA(TTask::ClassId()));
}

TEST_F(AnimTaskTest, ModesOverASequenceOfPasses)
{
    struct Case {
        int mode;
        std::vector<int> expectedRuns;  // one per pass time below
    };
    const std::vector<int32_t> passTimes = {50, 100, 130, 250, 260, 520, 600};
    const Case cases[] = {
        {0, {0, 1, 1, 1, 1, 1, 1}},  // delay: due from 100 on, every pass
        {1, {0, 1, 0, 1, 0, 1, 0}},  // from now: 100, 250 -> 350, 520 -> 620
        {2, {0, 1, 0, 1, 0, 1, 1}},  // fixed rate: grid 100, 200, 300, 400
        {3, {0, 1, 0, 1, 0, 3, 1}},  // catch-up: 400 and 500 made up at 520
    };
    for (int32_t origin : {5000, INT32_MAX - 300, -200}) {
        for (const Case& c : cases) {
            g_now = origin;
            CountingTask task;
            EXPECT_EQ(task.SetTimer(100, c.mode), At(origin, 100));
            EXPECT_EQ(task.GetPeriod(), c.mode == 0 ? 0 : 100);
            for (size_t i = 0; i < passTimes.size(); ++i) {
                g_now = At(origin, passTimes[i]);
                EXPECT_EQ(Pass(task), c.expectedRuns[i]) << "mode " << c.mode << ", origin " << origin << ", pass at " << passTimes[i];
            }
        }
    }
}

TEST_F(AnimTaskTest, DelayCountsFromTheCreationTimeUntilUnscheduled)
{
    const int32_t created = g_now;
    CountingTask task;
    g_now += 200;
    EXPECT_EQ(task.SetTimer(500, 0), created + 500);
    task.Unschedule();
    EXPECT_EQ(task.GetNextTime(), TAnimTask::Unscheduled);
    EXPECT_FALSE(task.IsReady(0));
    EXPECT_EQ(task.GetOverdue(), -1);
    EXPECT_EQ(task.SetTimer(500, 0), created + 700);
}

TEST_F(AnimTaskTest, LatenessRule)
{
    struct Case {
        int mode;
        int32_t late;
        int expectedRuns;
        int32_t expectedNext;  // relative to the pass time
    };
    const Case cases[] = {
        {3, 1000, 10, 0},   // exactly a second late keeps the schedule: ten made up
        {3, 1001, 1, 100},  // more than a second: backlog dropped, counted from now
        {2, 1000, 1, -900},
        {2, 1001, 1, 100},
        {1, 1001, 1, 100},
    };
    for (const Case& c : cases) {
        CountingTask task;
        task.SetTimer(100, c.mode);
        const int32_t due = task.GetNextTime();
        g_now = due + c.late;
        EXPECT_EQ(task.GetOverdue(), c.late);
        EXPECT_EQ(Pass(task), c.expectedRuns) << "mode " << c.mode << ", late " << c.late;
        EXPECT_EQ(task.GetNextTime(), g_now + c.expectedNext) << "mode " << c.mode << ", late " << c.late;
    }
}

TEST_F(AnimTaskTest, CatchUpStopsAtAFailedStep)
{
    CountingTask task({}, 3);
    task.SetTimer(100, 3);
    g_now = task.GetNextTime() + 900;
    EXPECT_FALSE(task.Run());
    EXPECT_EQ(task.runs, 3);
}

// Catch-up must always end: with no period the schedule cannot advance, and
// when the grid crosses the 32-bit boundary an unsigned comparison would see
// the next time far ahead of "now" and run for billions of steps.
TEST_F(AnimTaskTest, CatchUpAlwaysTerminates)
{
    CountingTask zero;
    zero.SetTimer(0, 3);
    g_now += 700;
    EXPECT_TRUE(zero.Run());
    EXPECT_EQ(zero.runs, 1);

    g_now = -250;
    CountingTask wrapping;
    wrapping.SetTimer(100, 3);  // due at -150
    g_now = -10;
    EXPECT_TRUE(wrapping.Run());
    EXPECT_EQ(wrapping.runs, 2);
    EXPECT_EQ(wrapping.GetNextTime(), 50);
}

TEST_F(AnimTaskTest, DrawPassFollowsTheDoneFlagOnly)
{
    CountingTask task;
    task.SetDone(true);
    task.Unschedule();
    EXPECT_FALSE(task.IsReady(1)) << "unscheduling clears done";
    task.SetDone(true);
    EXPECT_TRUE(task.IsReady(1));
    EXPECT_FALSE(task.IsReady(0));
    task.SetTimer(10000, 2);
    EXPECT_TRUE(task.IsReady(1));
    EXPECT_FALSE(task.IsReady(0));
}

TEST_F(AnimTaskTest, ReadinessAcrossTheWrap)
{
    CountingTask task;
    g_now = INT32_MAX - 10;
    task.Unschedule();  // so that the delay counts from now
    task.SetTimer(0, 0);
    g_now = At(INT32_MAX - 10, 21);
    EXPECT_LT(g_now, 0);
    EXPECT_TRUE(task.IsReady(0));
    EXPECT_EQ(task.GetOverdue(), 21);

    g_now = INT32_MIN + 10;
    task.Unschedule();
    task.SetTimer(0, 0);
    g_now = INT32_MAX - 10;
    EXPECT_FALSE(task.IsReady(0));
    EXPECT_EQ(task.GetOverdue(), -21);
}

TEST_F(AnimTaskTest, PausingTheClockHoldsTheTask)
{
    std::shared_ptr<TClock> clock = TClock::Create();
    clock->Start();
    CountingTask task(clock);
    EXPECT_EQ(task.GetNextTime(), 0);
    task.SetTimer(100, 2);
    g_now += 100;
    EXPECT_EQ(Pass(task), 1);

    clock->Pause();
    g_now += 5000;
    EXPECT_EQ(Pass(task), 0);
    EXPECT_EQ(task.GetOverdue(), -100);
    clock->Start();
    g_now += 99;
    EXPECT_EQ(Pass(task), 0);
    g_now += 1;
    EXPECT_EQ(Pass(task), 1);
}

TEST_F(AnimTaskTest, SetClockKeepsTheRemainingTime)
{
    CountingTask task;
    task.SetTimer(300, 2);
    std::shared_ptr<TClock> clock = TClock::Create();
    clock->SetTime(40000);
    task.SetClock(clock);
    EXPECT_EQ(task.GetClock(), clock);
    EXPECT_EQ(task.GetNextTime(), 40300);
    EXPECT_EQ(task.GetOverdue(), -300);

    task.SetClock(nullptr);
    EXPECT_EQ(task.GetNextTime(), g_now + 300);

    CountingTask parked(clock);
    parked.Unschedule();
    parked.SetClock(nullptr);
    EXPECT_EQ(parked.GetNextTime(), TAnimTask::Unscheduled);
    EXPECT_EQ(clock.use_count(), 1) << "the old clock reference is released";
}

TEST_F(AnimTaskTest, RunsFromATaskListInBothPasses)
{
    TTaskList list;
    auto* task = new CountingTask({}, 3);
    task->SetTimer(100, 2);
    list.Add(task);
    g_now += 100;
    list.RunTasks(0);
    list.RunTasks(1);
    EXPECT_EQ(task->runs, 1);
    task->SetDone(true);
    list.RunTasks(1);
    EXPECT_EQ(task->runs, 2);
    g_now += 200;  // the draw-pass run advanced the schedule too
    list.RunTasks(0);  // third step fails: the list deletes the task
    EXPECT_TRUE(list.IsEmpty());
}

}  // namespace
}  // namespace TR50
