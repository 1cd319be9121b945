// Reporting of caller errors on the engine's list templates.
#include "core/base/lists.h"

#include <string>

#include "core/base/log.h"

namespace TR50 {

void ReportListMisuse(const char* what) {
    std::string line = "List error: ";
    line += what;
    DebugOut(line.c_str());
}

}  // namespace TR50
