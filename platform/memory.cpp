// The heap's page size. See memory.h.
#include "platform/memory.h"

#if TILLORY_MIMALLOC
#include <mimalloc.h>
#endif

namespace TR50 {

void UseLargeMemoryPages()
{
#if TILLORY_MIMALLOC
    mi_option_enable(mi_option_large_os_pages);
#endif
}

}  // namespace TR50
