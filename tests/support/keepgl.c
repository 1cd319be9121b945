/* Preloaded into the test programs of the sanitizer run (tools/test.sh):
   keeps the graphics driver's libraries loaded until the process ends. SDL
   unloads the GL driver when the video system stops, and LeakSanitizer then
   sees the driver's own allocations, still held by its globals, as leaks
   from an unknown module that no suppression can name. Loaded, those
   allocations stay reachable, and the driver's real leaks carry library
   names that tools/lsan.supp suppresses. Every other library is closed as
   usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stddef.h>
#include <string.h>

static int IsGraphicsDriver(const char* path) {
    static const char* const kNames[] = {"libEGL", "libGLX", "libGL.", "libGLESv", "libOpenGL", "libGLdispatch",
                                         "libglapi", "_dri.so", "libgallium", "libLLVM", "libgbm", "libdrm",
                                         "libvulkan", NULL};
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    for (int i = 0; kNames[i]; ++i)
        if (strstr(name, kNames[i])) return 1;
    return 0;
}

// True for a handle of a graphics driver (a function of its own: dlclose's
// handle is declared never null, which makes a null check there a warning).
static int IsGraphicsHandle(void* handle) {
    struct link_map* map = NULL;
    return handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && IsGraphicsDriver(map->l_name);
}

int dlclose(void* handle) {
    static int (*real)(void*) = NULL;
    if (!real) real = (int (*)(void*))dlsym(RTLD_NEXT, "dlclose");
    if (IsGraphicsHandle(handle)) return 0;
    return real ? real(handle) : 0;
}
