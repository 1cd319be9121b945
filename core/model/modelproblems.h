// Problems met while the entries of one model file are built. The builders
// (CreateMesh, CreateSkinMesh, CreateSkeletalAnimation, the model's mesh
// list) report what they refuse or leave out through ReportModelProblem.
// While a TModelProblemScope is open on the thread (a container file
// loading), the reports are gathered, so the file says so in one line that
// names it; with no scope open, a report goes to the log as it stands.
#pragma once

#include "core/base/str.h"

namespace TR50 {

class TModelProblemScope {
public:
    TModelProblemScope();
    ~TModelProblemScope();
    TModelProblemScope(const TModelProblemScope&) = delete;
    TModelProblemScope& operator=(const TModelProblemScope&) = delete;

    // The first report, and how many there were.
    const str& First() const { return m_first; }
    int Count() const { return m_count; }

private:
    friend void ReportModelProblem(const str& line, bool logOutsideScope);
    str m_first;
    int m_count = 0;
    TModelProblemScope* m_outer;
};

// Gathers the line in the innermost open scope of this thread; with none,
// logs it when logOutsideScope (a builder called on its own keeps quiet
// where it always has).
void ReportModelProblem(const str& line, bool logOutsideScope = true);

}  // namespace TR50
