// TCamera: a named 4x4 transform exported with a model file. The ".p3d"
// loader makes one per Camera message with CreateCamera and keeps it in the
// container's camera list, the only way to reach it: cameras are not
// registered with the asset manager. The camera computes nothing; its user
// reads the transform.
#pragma once

#include <memory>

#include "core/asset/asset.h"
#include "core/base/matrix.h"
#include "core/base/str.h"
#include "core/proto/camera.pb.h"

namespace TR50 {

class TCamera : public TAsset {
public:
    explicit TCamera(const str& name);

    static void ClassId();
    const char* GetClassName() const override { return "TCamera"; }
    // Its own identities only: a camera has no linked asset.
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override { return IsKindOf(id); }

    bool DoLoad() override = 0;
    virtual const TMat4& GetTransform() const = 0;
    virtual void SetTransform(const TMat4& transform) = 0;
    virtual void ToProtoBuf(DoRurodEri::Camera& message) const = 0;

    const str& GetName() const { return m_name; }

private:
    str m_name;
};

using TCameraPtr = std::shared_ptr<TCamera>;

class TCameraImpl : public TCamera {
public:
    // The identity transform, loaded (state 1).
    explicit TCameraImpl(const str& name);

    static void ClassId();
    const char* GetClassName() const override { return "TCameraImpl"; }
    bool IsKindOf(TAssetClassId id) const override;
    bool IsA(TAssetClassId id) const override { return IsKindOf(id); }

    // True when the load state is 1.
    bool DoLoad() override;
    const TMat4& GetTransform() const override { return m_transform; }
    void SetTransform(const TMat4& transform) override { m_transform = transform; }
    // Field 1 the name, field 2 the transform.
    void ToProtoBuf(DoRurodEri::Camera& message) const override;

private:
    TMat4 m_transform;
};

// A camera named by field 1 with the transform of field 2 exactly as the
// file holds it (without field 2 every value is 0, not the identity). The
// prefix is not used; nothing is registered.
TCameraPtr CreateCamera(const str& prefix, const DoRurodEri::Camera& message);

}  // namespace TR50
