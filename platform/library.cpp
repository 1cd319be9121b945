// Run-time library loading over dlopen (see library.h).
#include "platform/library.h"

#include <dlfcn.h>

namespace TR50 {

bool TLibrary::Open(const std::string& path) {
    Close();
    if (path.empty()) return false;
    // A name without a slash would make dlopen search the library path.
    std::string exact = path.find('/') == std::string::npos ? "./" + path : path;
    m_handle = dlopen(exact.c_str(), RTLD_NOW | RTLD_LOCAL);
    return m_handle != nullptr;
}

void TLibrary::Close() {
    if (m_handle) dlclose(m_handle);
    m_handle = nullptr;
}

void* TLibrary::Symbol(const char* name) const {
    if (!m_handle || !name) return nullptr;
    return dlsym(m_handle, name);
}

}  // namespace TR50
