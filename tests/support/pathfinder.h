// One path finder (a walker's query object) for a test program's plain
// queries, kept for the program's life like a walker's.
#pragma once

#include "game/world/pathfind.h"

namespace TR50Test {

inline TR50::tPathFinder& Finder()
{
    static TR50::tPathFinder finder;
    return finder;
}

}  // namespace TR50Test
