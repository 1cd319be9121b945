// The developer switches (see devswitches.h).
#include "game/framework/devswitches.h"

namespace TR50 {

namespace {

TDeveloperSwitches s_switches;

}  // namespace

TDeveloperSwitches& GetDeveloperSwitches() { return s_switches; }

void ResetDeveloperSwitches() { s_switches = TDeveloperSwitches(); }

}  // namespace TR50
