// Starting a helper program (the desktop's URL opener, or a host's browser)
// with an argument vector: never through a shell, so no character of an
// argument can change what runs.
#pragma once

#include <string>
#include <vector>

namespace TR50 {

// The desktop's program that opens a URL in the user's preferred application.
constexpr const char* kDesktopUrlOpener = "xdg-open";

// Starts program (found through PATH when it has no slash) with the given
// arguments and does not wait for it; standard input is /dev/null. The
// finished process is reaped in the background. False, with *error set when
// given, when the program cannot be started.
bool StartDetachedProgram(const std::string& program, const std::vector<std::string>& arguments,
                          std::string* error = nullptr);

}  // namespace TR50
