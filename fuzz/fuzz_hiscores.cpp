// Fuzzes the high-score file: any bytes as a deciphered file text and as a
// whole file image. Oracles: what a text parses to prints and parses back
// to the same collections; the file image of those collections decodes to
// them; any image either fails its checksum with empty collections or
// decodes to collections that survive the same round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/data/stringcipher.h"
#include "core/services/hiscorestore.h"
#include "fuzzsupport.h"

using namespace TR50;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The collections print, parse and encode back to themselves.
void CheckRoundTrip(const THiscoreData& data, TStringCipher& cipher) {
    str text = BuildHiscoreText(data);
    THiscoreData again;
    ParseHiscoreText(text.c_str(), size_t(text.ByteLength()), again);
    Check(again == data);
    std::vector<uint8_t> image = EncodeHiscoreFile(data, cipher);
    Check(image.size() > 8 && image.size() % 8 == 0);
    THiscoreData decoded;
    Check(DecodeHiscoreFile(image.data(), image.size(), cipher, decoded));
    Check(decoded == data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    TR50Fuzz::SilenceLog();
    static TStringCipher cipher("FuzzGameKey");
    if (size > 1 << 16) return 0;

    THiscoreData parsed;
    ParseHiscoreText(reinterpret_cast<const char*>(bytes), size, parsed);
    for (const auto& [player, account] : parsed.accounts) Check(player == account.player);
    for (const auto& [name, table] : parsed.tables) Check(name == table.name && !table.rows.empty());
    for (const auto& [player, list] : parsed.medals) Check(player.IsNotEmpty());
    CheckRoundTrip(parsed, cipher);

    THiscoreData decoded;
    bool ok = DecodeHiscoreFile(bytes, size, cipher, decoded);
    if (!ok || size <= 8) Check(decoded.accounts.empty() && decoded.tables.empty() && decoded.medals.empty());
    else CheckRoundTrip(decoded, cipher);
    return 0;
}
