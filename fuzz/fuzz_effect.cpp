// Effect messages from model files: parse, build the effect chain, save it
// again. Inputs are bounded to 64 KiB; chains are cut at 64 passes by the
// effect factory and nesting at 100 levels by the message parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/proto/effect.pb.h"
#include "core/model/effects3d.h"
#include "core/render/effect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    static const bool registered = (TR50::RegisterModelEffects(), true);
    (void)registered;
    DoRurodEri::Effect message;
    if (!message.ParseFromArray(data, int(size))) return 0;
    TR50::TEffectPtr effect = TR50::CreateEffectFromMessage("models/fuzz.p3d", message);
    if (effect) {
        DoRurodEri::Effect saved;
        effect->Save(saved);
        saved.SerializeAsString();
        // What an effect writes builds an effect of the same class again.
        TR50::TEffectPtr again = TR50::CreateEffectFromMessage("models/fuzz.p3d", saved);
        if (!again || std::strcmp(again->GetClassName(), effect->GetClassName()) != 0) std::abort();
    }
    return 0;
}
