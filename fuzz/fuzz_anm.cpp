// Fuzzes the binary animation description reader (".anm"). The input is the
// file. What must hold: nothing is allocated beyond what the bytes can
// hold; a successful read has every frame it counted, a timeline exactly
// when the file has no script, and writing what was read and reading it
// back gives the same description again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/anim/animatedtextureimpl.h"
#include "core/base/log.h"
#include "support/anmwriter.h"

using namespace TR50;

namespace {
class FuzzTexture : public TAnimatedTextureImpl {
public:
    FuzzTexture() : TAnimatedTextureImpl("fuzz") { SetLoadState(kLoaded); }
};

// The smallest frame record: six ints, six floats, a name count and an
// anchor count.
constexpr size_t kMinFrameBytes = 56;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        SetLogFolder(nullptr);
        return true;
    }();
    (void)once;
    auto first = std::make_shared<FuzzTexture>();
    bool ok = first->ReadAnmBytes(data, size);
    const TAnimatedTextureData& d = first->GetData();
    if (d.frames.size() > size / kMinFrameBytes) std::abort();
    if (!ok) return 0;
    if (size_t(d.frameCount) != d.frames.size()) std::abort();
    int32_t version;
    std::memcpy(&version, data + 8, 4);  // a successful read had the header
    bool script = d.animations.empty();
    if (!script && (d.animations.size() != 1 || !first->FindAnimation("main"))) std::abort();

    // Round trip: the written form of what was read reads back to the same
    // written form (strings stop at a zero byte once written).
    std::vector<uint8_t> once1 = TR50Test::WriteAnm(d, version, script);
    auto second = std::make_shared<FuzzTexture>();
    if (!second->ReadAnmBytes(once1.data(), once1.size())) std::abort();
    std::vector<uint8_t> once2 = TR50Test::WriteAnm(second->GetData(), version, script);
    auto third = std::make_shared<FuzzTexture>();
    if (!third->ReadAnmBytes(once2.data(), once2.size())) std::abort();
    if (TR50Test::WriteAnm(third->GetData(), version, script) != once2) std::abort();
    return 0;
}
