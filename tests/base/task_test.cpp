// Tests of clocks (on a time source the test drives) and of task lists whose
// tasks add, remove and delete tasks during a pass.
#include "core/base/clock.h"
#include "core/base/task.h"
#include "core/base/timesource.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace TR50 {
namespace {

// Checks clocks against a hand-driven millisecond counter, and task lists through tasks that write
// what happens to them into a journal. The clock fixture installs the fake counter before each
// test and puts the earlier source back afterwards, so time moves just when a test moves it. The
// task tests compare the journal's joined text, which shows order, skipped runs and deletions at
// once. Ownership is the recurring subject: a list deletes tasks that finish or are still in it at
// the end, while a removed task belongs to whoever removed it.
int32_t g_fakeNow = 0;
// The time source is installed as a plain function pointer, which cannot carry state, so the
// current time has to live in a global.
int32_t FakeTaskNow() { return g_fakeNow; }

class FakeTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset for each test, and far from 0 so that a clock returning the raw counter instead of
        // elapsed time is caught.
        g_fakeNow = 1000000;
        m_previous = SetEngineTimeSource(&FakeTaskNow);
    }
    // The time source is shared by the whole process; leaving the fake one installed would freeze
    // time for the tests that follow.
    void TearDown() override { SetEngineTimeSource(m_previous); }
    // Plain signed addition, so it must not be used to cross INT32_MAX; the wrap test computes its
    // step in unsigned arithmetic instead.
    static void Advance(int32_t ms) { g_fakeNow += ms; }

private:
    TTimeSourceFunc m_previous = nullptr;
};

using ClockTest = FakeTime;

// One step of a clock script: an action, then the time the clock reads.
struct ClockStep {
    enum Action { Wait, Start, Pause, Stop, SetTime } action;
    // Start, Pause and Stop ignore this and carry 0.
    int32_t value;     // milliseconds to wait, or the time to set
    int32_t expected;  // GetTime after the step
};

struct ClockScript {
    const char* name;
    std::vector<ClockStep> steps;
};

TEST_F(ClockTest, Scripts)
{
    using S = ClockStep;
    // A paused clock that was started before resumes from the set time: 1000, then 20 ms later
    // 1020. A clock that has not been started yet shows the set time too, but its first start
    // begins at 0. Setting the time also drops pauses gathered so far: after a 900 ms pause,
    // setting 10 and waiting 5 must give 15, with the 900 not subtracted.
    const ClockScript scripts[] = {
        {"new clock reads 0 until started", {{S::Wait, 700, 0}, {S::Start, 0, 0}, {S::Wait, 500, 500}}},
        {"pause holds the time, start resumes from it",
         {{S::Start, 0, 0}, {S::Wait, 500, 500}, {S::Pause, 0, 500}, {S::Wait, 1000, 500}, {S::Start, 0, 500}, {S::Wait, 250, 750}}},
        {"second start while running changes nothing", {{S::Start, 0, 0}, {S::Wait, 100, 100}, {S::Start, 0, 100}, {S::Wait, 100, 200}}},
        {"set time on a paused clock", {{S::SetTime, 1000, 1000}, {S::Wait, 300, 1000}, {S::Start, 0, 0}}},
        {"set time on a paused, started clock",
         {{S::Start, 0, 0}, {S::Wait, 50, 50}, {S::Pause, 0, 50}, {S::SetTime, 1000, 1000}, {S::Wait, 300, 1000}, {S::Start, 0, 1000}, {S::Wait, 20, 1020}}},
        {"set time on a running clock", {{S::Start, 0, 0}, {S::Wait, 40, 40}, {S::SetTime, 1000, 1000}, {S::Wait, 300, 1300}}},
        {"set time after pauses forgets the paused total",
         {{S::Start, 0, 0}, {S::Pause, 0, 0}, {S::Wait, 900, 0}, {S::Start, 0, 0}, {S::SetTime, 10, 10}, {S::Wait, 5, 15}}},
        {"stop goes to 0 and a start runs from 0",
         {{S::Start, 0, 0}, {S::Wait, 800, 800}, {S::Stop, 0, 0}, {S::Wait, 100, 0}, {S::Start, 0, 0}, {S::Wait, 30, 30}}},
    };
    for (const ClockScript& script : scripts) {
        // Each script gets its own clock, but the fake time is not rewound between scripts, so
        // they begin at different counter values.
        std::shared_ptr<TClock> clock = TClock::Create();
        int index = 0;
        for (const ClockStep& step : script.steps) {
            switch (step.action) {
            case S::Wait: Advance(step.value); break;
            case S::Start: clock->Start(); break;
            case S::Pause: clock->Pause(); break;
            case S::Stop: clock->Stop(); break;
            case S::SetTime: clock->SetTime(step.value); break;
            }
            // Checked after each step, including those that should leave the reading alone; the
            // step index locates a failure inside the script.
            EXPECT_EQ(clock->GetTime(), step.expected) << script.name << ", step " << index;
            ++index;
        }
    }
}

TEST_F(ClockTest, PauseAnswersWhetherItWasPausedAndSharesItself)
{
    std::shared_ptr<TClock> clock;
    // Fills an empty pointer with a new clock, the second way of making one next to Create.
    TClock::InitShared(clock);
    ASSERT_TRUE(clock);
    EXPECT_TRUE(clock->Pause()) << "a new clock is paused";
    clock->Start();
    // Pause reports the state before the call, so a running clock answers false and is paused by
    // it, and the next call answers true.
    EXPECT_FALSE(clock->Pause());
    EXPECT_TRUE(clock->Pause());
    EXPECT_EQ(clock->shared_from_this(), clock);
    EXPECT_STREQ(clock->GetClassName(), "TClock");
    EXPECT_TRUE(clock->IsA(TClock::ClassId()));
    EXPECT_FALSE(clock->IsKindOf(TTask::ClassId()));
}

TEST_F(ClockTest, RunsAcrossTheWrapOfTheMillisecondCounter)
{
    // Starts 100 ms below the top, so that the 300 ms step passes the end of the range by 200.
    g_fakeNow = INT32_MAX - 100;
    std::shared_ptr<TClock> clock = TClock::Create();
    clock->Start();
    // Signed overflow is undefined in C++, hence the detour through unsigned. The elapsed time
    // stays right if the clock takes its difference modulo 2^32.
    g_fakeNow = static_cast<int32_t>(static_cast<uint32_t>(g_fakeNow) + 300u);  // wraps to negative
    EXPECT_EQ(clock->GetTime(), 300);
}

TEST_F(ClockTest, SpeedFactorScalesOnlyTimeAfterTheChange)
{
    std::shared_ptr<TClock> base = TClock::Create();
    base->Start();
    Advance(100);
    // Created when the base already reads 100, so the scaled clock must pick up that value and not
    // begin at 0.
    auto scaled = std::make_shared<TClockSpeedFactor>(base);
    EXPECT_EQ(scaled->GetTime(), 100) << "starts equal to its base";
    EXPECT_STREQ(scaled->GetClassName(), "TClock");
    EXPECT_TRUE(scaled->IsA(TClock::ClassId()));

    Advance(100);
    EXPECT_EQ(scaled->GetTime(), 200);
    // Multiplying the whole base time would give 600 here. The 200 already reached has to be kept,
    // with the factor applied to later time: 10 ms at 3.0 adds 30 and gives 230.
    scaled->SetFactor(3.0f);
    EXPECT_EQ(scaled->GetTime(), 200) << "a factor change never makes the time jump";
    Advance(10);
    EXPECT_EQ(scaled->GetTime(), 230);
    scaled->SetFactor(0.5f);
    // 7 ms at 0.5 is 3.5, of which 3 count, taking 230 to 233.
    Advance(7);
    EXPECT_EQ(scaled->GetTime(), 233) << "truncated toward zero";

    scaled->SetTime(99999);
    EXPECT_EQ(scaled->GetTime(), 233) << "set time does nothing";

    // The scaled clock has no pause state of its own: the answer is that of the base, which was
    // running.
    EXPECT_FALSE(scaled->Pause());
    EXPECT_TRUE(base->IsPaused()) << "pause acts on the base clock";
    Advance(1000);
    EXPECT_EQ(scaled->GetTime(), 233);
    scaled->Start();
    EXPECT_FALSE(base->IsPaused());

    // Stopping also passes through to the base and must clear the time already scaled, or 233
    // would remain.
    scaled->Stop();
    EXPECT_EQ(base->GetTime(), 0);
    EXPECT_EQ(scaled->GetTime(), 0);

    // Without a base the clock must still be usable: it reads 0 and reports itself as paused.
    TClockSpeedFactor orphan(nullptr);
    EXPECT_EQ(orphan.GetTime(), 0);
    EXPECT_TRUE(orphan.Pause());
}

// A task whose steps are given by the test. It records its runs and its
// deletion in a shared journal.
struct Journal {
    // Runs are stored as the task's name and deletions as the name with a leading ~, in the order
    // they happen.
    std::vector<std::string> events;
    int deleted = 0;
    std::string Joined() const
    {
        std::string text;
        for (const std::string& event : events)
            text += (text.empty() ? "" : " ") + event;
        return text;
    }
};

// The journal is held by reference and written to by the destructor, so it must outlive the tasks.
// The tests therefore declare it before the list, whose destructor may still delete tasks.
class ScriptTask : public TTask {
public:
    ScriptTask(Journal& journal, std::string name, std::function<bool()> step = nullptr)
        : m_journal(journal), m_name(std::move(name)), m_step(std::move(step))
    {
    }
    ~ScriptTask() override
    {
        m_journal.events.push_back("~" + m_name);
        m_journal.deleted++;
    }
    // A negative readyQuery accepts any pass; otherwise the task runs just in passes with the same
    // value.
    bool IsReady(int query) override { return readyQuery < 0 || query == readyQuery; }
    bool Run() override
    {
        // Recorded before the step, so whatever the step causes appears after the task's own name.
        m_journal.events.push_back(m_name);
        // True keeps the task in the list; false means it has finished, and the list then deletes
        // it. Without a step the task stays.
        return m_step ? m_step() : true;
    }
    int readyQuery = -1;

private:
    Journal& m_journal;
    std::string m_name;
    std::function<bool()> m_step;
};

TEST(TaskList, RunsInOrderAndDeletesFinishedTasks)
{
    Journal journal;
    {
        TTaskList list;
        int bRuns = 0;
        list.Add(new ScriptTask(journal, "a"));
        // Returns true on the first run and false on the second, so b runs in two passes and is
        // deleted in the second.
        list.Add(new ScriptTask(journal, "b", [&] { return ++bRuns < 2; }));
        auto* drawOnly = new ScriptTask(journal, "d");
        // This task refuses the two passes with value 0 and is reached by the pass with value 1.
        drawOnly->readyQuery = 1;
        list.Add(drawOnly);

        list.RunTasks(0);
        list.RunTasks(0);
        EXPECT_EQ(journal.Joined(), "a b a b ~b");
        EXPECT_EQ(list.GetCount(), 2u);
        journal.events.clear();
        list.RunTasks(1);
        EXPECT_EQ(journal.Joined(), "a d") << "the pass value reaches IsReady";
        journal.events.clear();
    }
    EXPECT_EQ(journal.Joined(), "~a ~d") << "the list deletes its tasks";
    EXPECT_EQ(journal.deleted, 3);
}

TEST(TaskList, RemoveOutsideAPass)
{
    Journal journal;
    TTaskList list;
    // These tasks live on the stack, which works because Remove returns ownership without
    // deleting. A task left in the list at the end would be deleted by it although it was never
    // allocated with new.
    ScriptTask kept(journal, "kept");
    ScriptTask stranger(journal, "stranger");
    list.Add(&kept);
    EXPECT_FALSE(list.Remove(&stranger));
    EXPECT_FALSE(list.Remove(nullptr));
    EXPECT_TRUE(list.Remove(&kept));
    EXPECT_FALSE(list.Remove(&kept));
    EXPECT_TRUE(list.IsEmpty());
    list.RunTasks(0);
    EXPECT_TRUE(journal.events.empty());
}

TEST(TaskList, TaskRemovingItselfLeavesAfterThePassUndeleted)
{
    Journal journal;
    TTaskList list;
    // Declared before the task exists because the step captures the variable by reference; it
    // holds the task by the time the pass runs.
    ScriptTask* self = nullptr;
    auto* last = new ScriptTask(journal, "last");
    self = new ScriptTask(journal, "self", [&] {
        EXPECT_TRUE(list.Remove(self));
        EXPECT_FALSE(list.Remove(self)) << "already removed";
        EXPECT_TRUE(list.Contains(self)) << "taken out only when the pass ends";
        return true;
    });
    list.Add(self);
    list.Add(last);
    list.RunTasks(0);
    EXPECT_FALSE(list.Contains(self));
    // The second pass proves that the removal took effect: self ran once and last twice.
    list.RunTasks(0);
    EXPECT_EQ(journal.Joined(), "self last last");
    EXPECT_EQ(journal.deleted, 0);
    delete self;  // it belongs to the caller now
}

TEST(TaskList, RemovedDuringAPassIsSkippedAndNeverDeleted)
{
    Journal journal;
    TTaskList list;
    auto* victim = new ScriptTask(journal, "victim");
    auto* finisher = new ScriptTask(journal, "finisher");
    // Added first, so both targets are still waiting when it removes them, and the same pass must
    // step over them.
    list.Add(new ScriptTask(journal, "remover", [&] {
        list.Remove(victim);
        list.Remove(finisher);
        return true;
    }));
    list.Add(victim);
    list.Add(finisher);
    list.RunTasks(0);
    EXPECT_EQ(journal.Joined(), "remover");
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(journal.deleted, 0);
    // Both removals passed ownership to the test, which therefore has to delete the tasks itself.
    delete victim;
    delete finisher;
}

// A task that hands itself back during its own run and then finishes:
// whoever removed it owns it, so the list must not delete it too.
TEST(TaskList, RemovedTaskThatFinishesIsNotDeletedByTheList)
{
    Journal journal;
    TTaskList list;
    ScriptTask* task = nullptr;
    task = new ScriptTask(journal, "t", [&] {
        list.Remove(task);
        // False would normally make the list delete the task, so the earlier removal has to take
        // precedence over finishing.
        return false;
    });
    list.Add(task);
    list.RunTasks(0);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(journal.deleted, 0);
    delete task;
    // A count of 1 shows that the task was alive until this delete and that the list had not
    // deleted it as well.
    EXPECT_EQ(journal.deleted, 1);
}

TEST(TaskList, TasksAddedDuringAPassRunInThatPass)
{
    Journal journal;
    TTaskList list;
    bool added = false;
    list.Add(new ScriptTask(journal, "first"));
    list.Add(new ScriptTask(journal, "adder", [&] {
        // Limits the adding to one pass, so that running the list again would not grow it further.
        if (!added) {
            added = true;
            // Add is called while the list is being walked, so the pass must cope with the list
            // growing and go on to the new entries.
            list.Add(new ScriptTask(journal, "new1"));
            list.Add(new ScriptTask(journal, "new2", [] { return false; }));
        }
        return true;
    }));
    list.RunTasks(0);
    EXPECT_EQ(journal.Joined(), "first adder new1 new2 ~new2");
    // first, adder and new1 remain; new2 finished in the pass it was added in and is gone.
    EXPECT_EQ(list.GetCount(), 3u);
}

TEST(TaskList, DeleteAllFromAStepDeletesEachTaskOnce)
{
    Journal journal;
    std::vector<ScriptTask*> tasks;
    {
        TTaskList list;
        list.Add(new ScriptTask(journal, "before"));
        list.Add(new ScriptTask(journal, "clearer", [&] {
            // The task calling this is still executing, so its own deletion has to wait until the
            // step has returned.
            list.DeleteAll();
            // Finishing gives the list a second reason to delete this task, on top of DeleteAll;
            // it must still happen once.
            return false;
        }));
        list.Add(new ScriptTask(journal, "after1"));
        list.Add(new ScriptTask(journal, "after2"));
        list.RunTasks(0);
        EXPECT_TRUE(list.IsEmpty());
        EXPECT_EQ(journal.deleted, 4);
        // The later tasks do not run after the clear. The caller is deleted first, right after its
        // step, and the others follow in list order.
        EXPECT_EQ(journal.Joined(), "before clearer ~clearer ~before ~after1 ~after2");
    }
    EXPECT_EQ(journal.deleted, 4) << "the destructor finds nothing left to delete";
}

TEST(TaskList, DeleteAllDuringAPassSparesTasksRemovedEarlier)
{
    Journal journal;
    TTaskList list;
    auto* removed = new ScriptTask(journal, "removed");
    list.Add(new ScriptTask(journal, "clearer", [&] {
        // The order matters: once removed, the task belongs to the test, and the DeleteAll that
        // follows must leave it alone even though the pass has not ended.
        list.Remove(removed);
        list.DeleteAll();
        // Asking to stay does not save the task, since DeleteAll has already marked it for
        // deletion.
        return true;
    }));
    list.Add(removed);
    list.RunTasks(0);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(journal.Joined(), "clearer ~clearer");
    delete removed;
}

TEST(TaskList, NestedPassIsRefused)
{
    Journal journal;
    TTaskList list;
    list.Add(new ScriptTask(journal, "outer", [&] {
        // The inner call must return without running anything; otherwise outer would start itself
        // again without end.
        list.RunTasks(0);
        return false;
    }));
    list.Add(new ScriptTask(journal, "next"));
    list.RunTasks(0);
    // The refusal leaves the outer pass intact: outer finishes and is deleted at once, and next
    // still gets its single run.
    EXPECT_EQ(journal.Joined(), "outer ~outer next");
}

}  // namespace
}  // namespace TR50
