// Gathering of the problems a model file's builders report (see
// modelproblems.h).
#include "core/model/modelproblems.h"

#include "core/base/log.h"

namespace TR50 {

namespace {

thread_local TModelProblemScope* t_scope = nullptr;

}  // namespace

TModelProblemScope::TModelProblemScope() : m_outer(t_scope)
{
    t_scope = this;
}

TModelProblemScope::~TModelProblemScope()
{
    t_scope = m_outer;
}

void ReportModelProblem(const str& line, bool logOutsideScope)
{
    if (TModelProblemScope* scope = t_scope) {
        if (scope->m_count++ == 0) scope->m_first = line;
        return;
    }
    if (logOutsideScope) DebugOut(line);
}

}  // namespace TR50
