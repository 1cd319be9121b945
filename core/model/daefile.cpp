// TDaeFile: class tests and the load that reports the missing reader.
#include "core/model/daefile.h"

#include "core/base/log.h"

namespace TR50 {

void TDaeFile::ClassId() {}

bool TDaeFile::IsKindOf(TAssetClassId id) const
{
    return id == &TDaeFile::ClassId || TContainerFileImpl::IsKindOf(id);
}

bool TDaeFile::DoLoad()
{
    if (GetLoadState() != kNotLoaded) return GetLoadState() == kLoaded;
    return LoadOnce([this] {
        DebugOut(StrPrintf("TDaeFile : %s not loaded: COLLADA documents cannot be read yet",
                           LogSafeName(m_sourceName.c_str()).c_str()));
        return false;
    });
}

}  // namespace TR50
