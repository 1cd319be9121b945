// Loading ".p3d" model files: read, parse whole, build the entries.
#include "core/model/p3dfile.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/common.h>

#include <memory>

#include "core/file/file.h"
#include "core/model/skeletalanimation.h"
#include "core/model/skinmesh.h"
#include "core/proto/p3dfile.pb.h"

namespace TR50 {

namespace {

void VerifyRuntimeVersion()
{
    static const bool verified = [] {
        GOOGLE_PROTOBUF_VERIFY_VERSION;
        return true;
    }();
    (void)verified;
}

// The whole file; false when it cannot be opened, is too large, or gives
// fewer bytes than its length.
bool ReadWholeFile(const str& name, std::unique_ptr<uint8_t[]>& bytes, int& length)
{
    TFile file;
    if (!file.Open(name, kFileModeRead)) return false;
    length = file.GetLength();
    if (length < 0 || length > TP3dFile::kMaxFileBytes) return false;
    bytes.reset(new uint8_t[size_t(length) + 1]);
    if (file.Read(bytes.get(), length) != length) return false;
    file.Close();
    return true;
}

// The complete parse: every byte consumed and every required field set.
bool ParseWhole(const uint8_t* bytes, int length, DoRurodEri::P3dFile& message)
{
    google::protobuf::io::CodedInputStream input(bytes, length);
    input.SetTotalBytesLimit(TP3dFile::kMaxFileBytes);
    input.SetRecursionLimit(TP3dFile::kMaxNesting);
    return message.ParseFromCodedStream(&input) && input.ConsumedEntireMessage();
}

template <class List, class Object>
void Append(List& list, const Object& object)
{
    if (object) list.PushBack(object);
}

}  // namespace

void TP3dFile::ClassId() {}

bool TP3dFile::IsKindOf(TAssetClassId id) const
{
    return id == &TP3dFile::ClassId || TContainerFileImpl::IsKindOf(id);
}

bool TP3dFile::DoLoad()
{
    if (GetLoadState() != kNotLoaded) return GetLoadState() == kLoaded;
    if (m_sourceName.IsEmpty()) return false;
    const bool loaded = LoadOnce([this] { return LoadFile(); });
    SetLoadState(loaded ? kLoaded : kFailed);
    return loaded;
}

bool TP3dFile::LoadFile()
{
    std::unique_ptr<uint8_t[]> bytes;
    int length = 0;
    // Options ("?...") select nothing in a model file; the asset manager
    // passes them on with the name.
    if (!ReadWholeFile(StripAssetOptions(m_sourceName), bytes, length)) return false;
    VerifyRuntimeVersion();
    auto message = std::make_unique<DoRurodEri::P3dFile>();
    if (!ParseWhole(bytes.get(), length, *message)) return false;
    bytes.reset();

    const str prefix = GetAssetNamePrefix();
    // Meshes and skins are registered before the models look them up.
    for (const auto& animation : message->animations())
        Append(m_animations, CreateSkeletalAnimation(prefix, animation));
    for (const DoRurodEri::Camera& camera : message->cameras()) Append(m_cameras, CreateCamera(prefix, camera));
    for (const DoRurodEri::Mesh& mesh : message->meshes()) Append(m_meshes, CreateMesh(prefix, mesh));
    for (const DoRurodEri::Skin& skin : message->skins()) Append(m_meshes, CreateSkinMesh(prefix, skin));
    for (const DoRurodEri::Model& model : message->models()) Append(m_models, CreateModel(prefix, model));
    return true;
}

}  // namespace TR50
