// Run-time loading of optional libraries (test harness, game-state modules,
// collation): a loaded shared object and the addresses of its exports.
#pragma once

#include <string>

namespace TR50 {

class TLibrary {
public:
    TLibrary() = default;
    ~TLibrary() { Close(); }
    TLibrary(const TLibrary&) = delete;
    TLibrary& operator=(const TLibrary&) = delete;

    // Loads the library from exactly this path (never through the library
    // search path: a bare name is taken relative to the current folder).
    // False when it does not exist or cannot be loaded.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }
    // The address of an export, null when there is none.
    void* Symbol(const char* name) const;

private:
    void* m_handle = nullptr;
};

}  // namespace TR50
