// TP3dFile: the container for ".p3d" model files. A load reads the whole
// file through the engine file layer, parses it as one P3dFile message and
// builds its entries kind by kind - animations, cameras, meshes, skins,
// models, each in file order - so that models find the file's meshes in
// the asset manager's table.
//
// Bounds: a file larger than 64 MiB is refused before it is read; the
// parse stops at 64 MiB and at 64 levels of nested messages. A file that
// cannot be read or parsed whole (also one lacking a required field) fails
// with nothing built; an entry its builder refuses is left out and the load
// goes on. Options after a "?" in the source name are not part of the file
// name.
#pragma once

#include "core/model/containerfile.h"

namespace TR50 {

class TP3dFile : public TContainerFileImpl {
public:
    // The largest file a load reads, and the parse's nesting limit.
    static constexpr int kMaxFileBytes = 64 << 20;
    static constexpr int kMaxNesting = 64;

    explicit TP3dFile(const str& sourceName) : m_sourceName(sourceName) {}

    static void ClassId();
    const char* GetClassName() const override { return "TP3dFile"; }
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override { return IsKindOf(id); }

    // A loaded or failed container answers from its state. An empty source
    // name answers false and leaves the state at 0. Otherwise the file is
    // loaded (once per container) and the state set to 1 or 2.
    bool DoLoad() override;
    str GetSourceName() const override { return m_sourceName; }

private:
    bool LoadFile();

    str m_sourceName;
};

}  // namespace TR50
