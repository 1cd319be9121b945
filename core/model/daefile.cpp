// TDaeFile: class tests and the load of one COLLADA document through the
// document reader.
#include "core/model/daefile.h"

#include <memory>

#include "core/base/log.h"
#include "core/base/xmlparse.h"
#include "core/file/file.h"
#include "core/model/daedocument.h"

namespace TR50 {

namespace {

// The whole file as text; false when it cannot be opened. A file beyond the
// XML text bound is read as empty, so it fails as a document without root.
bool ReadWholeFile(const str& name, std::string& text)
{
    TFile file;
    if (!file.Open(name, kFileModeRead)) return false;
    const int length = file.GetLength();
    text.clear();
    if (length <= 0 || size_t(length) > kMaxXmlTextBytes) return true;
    text.resize(size_t(length));
    text.resize(size_t(std::max(file.Read(text.data(), length), 0)));
    return true;
}

}  // namespace

void TDaeFile::ClassId() {}

bool TDaeFile::IsKindOf(TAssetClassId id) const
{
    return id == &TDaeFile::ClassId || TContainerFileImpl::IsKindOf(id);
}

bool TDaeFile::DoLoad()
{
    if (GetLoadState() != kNotLoaded) return GetLoadState() == kLoaded;
    // A file that is missing or holds no COLLADA root leaves the state at 0,
    // so a later load reads it again.
    std::string text;
    if (!ReadWholeFile(StripAssetOptions(m_sourceName), text)) {
        KeepNotLoaded();
        return false;
    }
    auto xml = std::make_unique<TXmlDocument>();
    const tinyxml2::XMLElement* root =
        !text.empty() && ParseXmlText(*xml, text.data(), text.size(), m_sourceName.c_str()) ? xml->RootElement()
                                                                                              : nullptr;
    const str name = LogSafeName(m_sourceName.c_str());
    if (!root) {
        DebugOut(StrPrintf("ERROR: Collada File %s has no root element.", name.c_str()));
        KeepNotLoaded();
        return false;
    }
    if (std::string_view(root->Name()) != "COLLADA") {
        DebugOut(StrPrintf("ERROR: Collada File %s missing 'COLLADA' element.", name.c_str()));
        KeepNotLoaded();
        return false;
    }
    text.clear();
    text.shrink_to_fit();

    const bool loaded = LoadOnce([&] {
        TDaeDocument document(GetAssetNamePrefix(), root, str());
        for (const auto& camera : document.GetCameras().GetStorage()) m_cameras.PushBack(camera);
        for (const auto& mesh : document.GetMeshes().GetStorage()) m_meshes.PushBack(mesh);
        for (const auto& model : document.GetModels().GetStorage()) m_models.PushBack(model);
        for (const auto& animation : document.GetAnimations().GetStorage()) m_animations.PushBack(animation);
        RegisterContents();
        // One line for a document read only in part or not at all, with
        // the first reason the reader met.
        const str why = document.GetFirstProblem();
        if (!document.GetResult())
            DebugOut(StrPrintf("ERROR: Collada File %s could not be loaded: %s", name.c_str(),
                               why.IsNotEmpty() ? why.c_str() : "a count, index or reference it holds is wrong"));
        else if (why.IsNotEmpty())
            DebugOut(StrPrintf("Collada File %s loaded in part: %s", name.c_str(), why.c_str()));
        return document.GetResult();
    });
    SetLoadState(loaded ? kLoaded : kFailed);
    return loaded;
}

}  // namespace TR50
