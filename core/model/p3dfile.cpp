// Loading ".p3d" model files: read, parse whole, build the entries.
#include "core/model/p3dfile.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/common.h>

#include <memory>

#include "core/base/log.h"
#include "core/file/file.h"
#include "core/model/modelproblems.h"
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

// The whole file; false when it cannot be opened (silently: a missing
// file), is too large, or gives fewer bytes than its length (with a line).
bool ReadWholeFile(const str& name, std::unique_ptr<uint8_t[]>& bytes, int& length)
{
    TFile file;
    if (!file.Open(name, kFileModeRead)) return false;
    length = file.GetLength();
    if (length < 0 || length > TP3dFile::kMaxFileBytes) {
        DebugOut(StrPrintf("ERROR: p3d file %s is larger than %d bytes; not loaded", LogSafeName(name.c_str()).c_str(),
                           TP3dFile::kMaxFileBytes));
        return false;
    }
    bytes.reset(new uint8_t[size_t(length) + 1]);
    if (file.Read(bytes.get(), length) != length) {
        DebugOut(StrPrintf("ERROR: p3d file %s could not be read whole; not loaded", LogSafeName(name.c_str()).c_str()));
        return false;
    }
    file.Close();
    return true;
}

// The complete parse: every byte consumed and every required field set;
// a failure is logged once, naming the file (the library's own line is not
// used).
bool ParseWhole(const str& name, const uint8_t* bytes, int length, DoRurodEri::P3dFile& message)
{
    google::protobuf::io::CodedInputStream input(bytes, length);
    input.SetTotalBytesLimit(TP3dFile::kMaxFileBytes);
    input.SetRecursionLimit(TP3dFile::kMaxNesting);
    if (!message.ParsePartialFromCodedStream(&input) || !input.ConsumedEntireMessage()) {
        DebugOut(StrPrintf("ERROR: p3d file %s is damaged (not a whole model message); not loaded",
                           LogSafeName(name.c_str()).c_str()));
        return false;
    }
    if (!message.IsInitialized()) {
        DebugOut(StrPrintf("ERROR: p3d file %s lacks a required field (a name, or another field every entry "
                           "must have); not loaded",
                           LogSafeName(name.c_str()).c_str()));
        return false;
    }
    return true;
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
    const str fileName = StripAssetOptions(m_sourceName);
    if (!ReadWholeFile(fileName, bytes, length)) return false;
    VerifyRuntimeVersion();
    auto message = std::make_unique<DoRurodEri::P3dFile>();
    if (!ParseWhole(fileName, bytes.get(), length, *message)) return false;
    bytes.reset();

    const str prefix = GetAssetNamePrefix();
    // What the builders refuse or leave out makes one line for the file,
    // with the first reason they met.
    TModelProblemScope problems;
    // Meshes and skins are registered before the models look them up.
    for (const auto& animation : message->animations())
        Append(m_animations, CreateSkeletalAnimation(prefix, animation));
    for (const DoRurodEri::Camera& camera : message->cameras()) Append(m_cameras, CreateCamera(prefix, camera));
    for (const DoRurodEri::Mesh& mesh : message->meshes()) Append(m_meshes, CreateMesh(prefix, mesh));
    for (const DoRurodEri::Skin& skin : message->skins()) Append(m_meshes, CreateSkinMesh(prefix, skin));
    for (const DoRurodEri::Model& model : message->models()) Append(m_models, CreateModel(prefix, model));
    if (problems.Count() > 0) {
        const str more = problems.Count() > 1 ? StrPrintf(" (and %d more)", problems.Count() - 1) : str();
        DebugOut(StrPrintf("p3d file %s loaded in part: %s%s", LogSafeName(fileName.c_str()).c_str(),
                           problems.First().c_str(), more.c_str()));
    }
    return true;
}

}  // namespace TR50
