// Starting the built game (the `tillory` program beside the test program)
// the way a player would, for the tests that drive the whole program from
// outside: its data folders under a test's own folder, its error output
// thrown away, several copies allowed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace TR50Test {

// Starts `program` with --multiple and its data folders under root, on the
// X display `xDisplay` (a DISPLAY value such as ":5") or, when that is
// empty, on SDL's offscreen driver. Answers the child's id (-1 on failure).
inline pid_t StartBuiltProgram(const std::string& program, const std::string& root, const std::string& xDisplay)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (xDisplay.empty()) {
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
        } else {
            setenv("DISPLAY", xDisplay.c_str(), 1);
            unsetenv("SDL_VIDEODRIVER");
        }
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_DESKTOP_DIR", (root + "/desktop").c_str(), 1);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        execl(program.c_str(), program.c_str(), "--multiple", (char*)nullptr);
        _exit(99);
    }
    return pid;
}

}  // namespace TR50Test
