// The source tree's and the build folder's paths, for tests that read the
// sample content and the documents of the tree, or load what the build made
// beside the test programs (game-state modules, score-server libraries, the
// collation stub).
// They are set in one generated file (buildpaths.cpp in the build folder),
// so that the compile commands of the tests hold no path of the tree.
#pragma once

namespace TR50Test {

extern const char* const kSourceDir;
extern const char* const kBuildDir;

} // namespace TR50Test
