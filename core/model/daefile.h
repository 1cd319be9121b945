// TDaeFile: the container for COLLADA ".dae" documents. Its load parses the
// document and hands it to the document reader (TDaeDocument,
// daedocument.h), whose meshes, models and animations become the
// container's lists.
#pragma once

#include "core/model/containerfile.h"

namespace TR50 {

class TDaeFile : public TContainerFileImpl {
public:
    explicit TDaeFile(const str& sourceName) : m_sourceName(sourceName) {}

    static void ClassId();
    const char* GetClassName() const override { return "TDaeFile"; }
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override { return IsKindOf(id); }

    bool DoLoad() override;
    str GetSourceName() const override { return m_sourceName; }

private:
    str m_sourceName;
};

}  // namespace TR50
