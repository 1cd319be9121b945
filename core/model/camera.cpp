// Cameras: construction, class tests and their messages.
#include "core/model/camera.h"

#include "core/model/modelconvert.h"

namespace TR50 {

TCamera::TCamera(const str& name) : m_name(name)
{
    // A camera has no load work of its own, so it counts as loaded from construction on;
    // TCameraImpl::DoLoad only reports this state.
    SetLoadState(kLoaded);
}

// The body stays empty because only the function's address is used: IsKindOf compares it with the
// id asked for.
void TCamera::ClassId() {}

bool TCamera::IsKindOf(TAssetClassId id) const
{
    return id == &TCamera::ClassId || id == &TAsset::ClassId;
}

TCameraImpl::TCameraImpl(const str& name) : TCamera(name) {}

void TCameraImpl::ClassId() {}

bool TCameraImpl::IsKindOf(TAssetClassId id) const
{
    return id == &TCameraImpl::ClassId || TCamera::IsKindOf(id);
}

bool TCameraImpl::DoLoad()
{
    return GetLoadState() == kLoaded;
}

void TCameraImpl::ToProtoBuf(DoRurodEri::Camera& message) const
{
    // The byte length is passed along, so the name is not cut at an embedded zero byte.
    message.set_name(GetName().c_str(), size_t(GetName().ByteLength()));
    Mat4ToMessage(GetTransform(), message.mutable_transform());
}

TCameraPtr CreateCamera(const str&, const DoRurodEri::Camera& message)
{
    auto camera = std::make_shared<TCameraImpl>(str(message.name().data(), int(message.name().size())));
    camera->SetTransform(Mat4FromMessage(message.transform()));
    return camera;
}

}  // namespace TR50
