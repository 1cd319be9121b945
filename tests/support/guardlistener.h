// How the guards (threadguard.cpp, rendererguard.cpp) join GoogleTest's
// listeners so that a failure they add is part of the test's result when
// the result printers print it.
#pragma once

#include <gtest/gtest.h>

namespace TR50Test {

// GoogleTest calls the listeners' end events (OnTestEnd, OnTestSuiteEnd)
// in the reverse of their order in its list, and it appends its result
// printer (the brief one of --gtest_brief) and its XML or JSON writer when
// it reads the command line, after the static objects that register the
// guards. A guard appended then would add its failure after the printer
// had printed the test as passed. So the guard is appended as the program
// starts its tests, after every printer: its end events run before
// theirs, and its failure is printed as the test's ("[  FAILED  ]").
class AppendAtProgramStart : public testing::EmptyTestEventListener {
    testing::TestEventListener* guard_;

    void OnTestProgramStart(const testing::UnitTest&) override {
        if (guard_) testing::UnitTest::GetInstance()->listeners().Append(guard_);
        guard_ = nullptr;
    }

public:
    explicit AppendAtProgramStart(testing::TestEventListener* guard) : guard_(guard) {}
    ~AppendAtProgramStart() override { delete guard_; }
};

// Registers the guard (taking it) from a static object's constructor.
inline void AddGuard(testing::TestEventListener* guard) {
    testing::UnitTest::GetInstance()->listeners().Append(new AppendAtProgramStart(guard));
}

}  // namespace TR50Test
