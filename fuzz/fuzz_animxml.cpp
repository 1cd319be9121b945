// Fuzzes the XML animation description reader. The input is the file's
// text. What must hold after a read: a successful one has at least one
// frame, every frame read, the largest frame sizes, its timelines owned by
// the texture under their own names and every named jump rewritten to a
// position; a failed one leaves no timeline behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/anim/animatedtextureimpl.h"
#include "core/base/log.h"
#include "core/base/settings.h"

using namespace TR50;

namespace {
class FuzzTexture : public TAnimatedTextureImpl {
public:
    FuzzTexture() : TAnimatedTextureImpl("fuzz") { SetLoadState(kLoaded); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        SetLogFolder(nullptr);
        // Scripts are read too.
        TSettings::Set("animreadoldscript", "1");
        return true;
    }();
    (void)once;
    auto texture = std::make_shared<FuzzTexture>();
    bool ok = texture->ReadXmlText(reinterpret_cast<const char*>(data), size, "fuzz");
    const TAnimatedTextureData& d = texture->GetData();
    if (!ok) {
        if (!d.animations.empty()) std::abort();
        return 0;
    }
    if (d.frameCount <= 0 || size_t(d.frameCount) != d.frames.size()) std::abort();
    int32_t maxW = 0, maxH = 0;
    for (const TAnimationFrame& f : d.frames) {
        if (f.w > maxW) maxW = f.w;
        if (f.h > maxH) maxH = f.h;
    }
    if (maxW != d.maxFrameWidth || maxH != d.maxFrameHeight) std::abort();
    if (d.animations.empty()) std::abort();
    for (const auto& [name, timeline] : d.animations) {
        if (name.IsEmpty() || timeline->GetName() != name || timeline->GetOwner() != texture) std::abort();
        if (!(timeline->GetLength() >= 0.0f)) std::abort();
        for (const T2dKeyFrame& k : timeline->GetKeyFrames().GetStorage()) {
            char first = k.argument.c_str()[0];
            if (k.type == kKeyFrameJump && !(first >= '0' && first <= '9')) std::abort();
        }
    }
    // Queries over what was read stay inside it.
    for (int i = -1; i <= d.frameCount; ++i) {
        texture->GetFrameBounds(i);
        texture->GetFrameRect(i);
        texture->SetCurrentFrame(i);
    }
    return 0;
}
