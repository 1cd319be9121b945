// TVecFont construction, checks and lookups, and the font table.
#include "core/window/vecfont.h"

#include <algorithm>
#include <cstring>

#include "core/base/apphost.h"
#include "core/file/file.h"
#include "core/base/log.h"
#include "core/base/strformat.h"

namespace TR50 {

namespace {

constexpr size_t kHeaderBytes = 12;
// A record holds the 32-bit character code at byte 0, signed 16-bit metrics after it and the
// 32-bit outline offset at byte 14.
constexpr size_t kRecordBytes = 18;

// Both readers build little-endian values byte by byte, so they work at unaligned addresses, which
// 18-byte records produce.
uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Operand bytes after each opcode 0x01..0x08; -1 ends the stream.
int OperandBytes(uint8_t op) {
    switch (op) {
    case 0x01: return 0;
    case 0x02: case 0x03: return 1;
    case 0x04: case 0x05: return 4;
    case 0x06: return 8;
    case 0x07: return 3;
    default: return -1;   // 0x08 and every unknown byte end the glyph
    }
}

}  // namespace

// Steps over opcodes and their operands until an ending byte. The bytes 02 10 08 step from 0 to 2
// and end there, giving true; 04 00 00 steps from 0 to 5, past the end, giving false. An offset at
// or beyond the size is also false.
bool VecStreamEndsInside(const uint8_t* data, size_t size, size_t offset) {
    size_t at = offset;
    while (at < size) {
        int operands = OperandBytes(data[at]);
        if (operands < 0) return true;
        at += 1 + size_t(operands);
    }
    return false;
}

// Decides whether the later lookups may read the data without bounds tests of their own. The
// reason is written only on failure. The header size is tested first because the record count is
// read from inside it.
bool TVecFont::Check(const char** reason) const {
    size_t size = m_data.size();
    const uint8_t* d = m_data.data();
    if (size < kHeaderBytes) { *reason = "shorter than its header"; return false; }
    if (size > kMaxFileBytes) { *reason = "larger than 16 MB"; return false; }
    size_t count = Read16(d + 4);
    // Two records need 12 + 36 = 48 bytes. The count has 16 bits, so the product cannot overflow.
    if (kHeaderBytes + kRecordBytes * count > size) { *reason = "records run past the end"; return false; }
    // Positions already known to start a stream that ends inside: each byte
    // is walked at most once however many records share or overlap streams.
    std::vector<uint8_t> good(size, 0);
    std::vector<size_t> path;
    for (size_t i = 0; i < count; ++i) {
        // Outline offsets count from the start of the file, not from the end of the records.
        size_t offset = Read32(d + kHeaderBytes + kRecordBytes * i + 14);
        if (offset >= size) { *reason = "an outline offset points past the end"; return false; }
        path.clear();
        size_t at = offset;
        bool ends = false;
        while (at < size) {
            // Meeting a position that an earlier record proved good settles this stream as well,
            // without walking its tail again.
            if (good[at]) { ends = true; break; }
            path.push_back(at);
            int operands = OperandBytes(d[at]);
            if (operands < 0) { ends = true; break; }
            at += 1 + size_t(operands);
        }
        if (!ends) { *reason = "an outline runs past the end"; return false; }
        // Marked only once the end was reached; a stream that fails leaves the function before
        // this.
        for (size_t p : path) good[p] = 1;
    }
    return true;
}

TVecFont::TVecFont(std::vector<uint8_t> data, const str& name) : m_data(std::move(data)) {
    // The size test comes first so that the comparison never reads past a short buffer. Empty data
    // gives an empty font without a log line.
    if (m_data.size() < 4 || std::memcmp(m_data.data(), "MVC4", 4) != 0) {
        if (!m_data.empty())
            DebugOut(StrFormat("Font %s is not a vector font (no \"MVC4\"): empty font", name.c_str()));
        return;
    }
    const char* reason = "";
    if (!Check(&reason)) {
        DebugOut(StrFormat("Font %s is damaged (%s): empty font", name.c_str(), reason));
        return;
    }
    const uint8_t* d = m_data.data();
    int count = Read16(d + 4);
    // Set before the calls below, because FindGlyph and the metric readers refuse any index at or
    // above m_count.
    m_count = count;
    m_codes.resize(size_t(count));
    // The codes keep the order of the records, and the binary search in FindGlyph depends on that
    // order being ascending.
    for (int i = 0; i < count; ++i) m_codes[size_t(i)] = Read32(d + kHeaderBytes + kRecordBytes * size_t(i));

    int w = FindGlyph('W');
    if (w >= 0) {
        // Y grows downwards from the baseline, so the top of a glyph is negative: a YMin of -10
        // gives an ascent of 10.
        m_ascent = -GetYMin(w);
    } else {
        // No "W": the tallest ASCII glyph above the baseline sets the ascent.
        for (int i = 0; i < count; ++i)
            if (m_codes[size_t(i)] < 128) m_ascent = std::max(m_ascent, -GetYMin(i));
    }
    // Code 95, the underscore, is left out so that its low stroke does not deepen every line.
    for (int i = 0; i < count; ++i)
        if (m_codes[size_t(i)] < 128 && m_codes[size_t(i)] != 95) m_descent = std::max(m_descent, GetYMax(i));

    if (!(m_ascent + m_descent > 0.0f)) {
        DebugOut(StrFormat("Font %s has no line height (ascent plus descent is 0): empty font", name.c_str()));
        // Back to zero glyphs, so every index is refused from here on and the lookups act as for
        // an empty font.
        m_count = 0;
        m_codes.clear();
        m_ascent = m_descent = 0.0f;
        return;
    }
    // GetMargin works from the ascent and descent, so both must be final here.
    float a = m_ascent + GetMargin(kTop);
    float b = m_descent + GetMargin(kBottom);
    m_glyphScales.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        // h and j tell how much of the room above and below the baseline the glyph fills. With a =
        // 12, a glyph reaching 15 up has h = 1.25 and is scaled by 0.8. The larger overrun
        // decides, and glyphs that fit keep 1, so none is enlarged.
        float h = a > 0 ? -GetYMin(i) / a : 0.0f;
        float j = b > 0 ? GetYMax(i) / b : 0.0f;
        m_glyphScales[size_t(i)] = (h > 1.0f || j > 1.0f) ? 1.0f / std::max(h, j) : 1.0f;
    }
}

// Binary search over the codes; -1 when the code is absent or the font is empty.
int TVecFont::FindGlyph(uint32_t code) const {
    int low = 0, high = m_count - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        uint32_t c = m_codes[size_t(middle)];
        if (c == code) return middle;
        if (c < code) low = middle + 1;
        else high = middle - 1;
    }
    return -1;
}

const uint8_t* TVecFont::GetGlyphOutline(int index) const {
    if (index < 0 || index >= m_count) return nullptr;
    // Points into m_data, so it must not outlive the font. Check has already proved that the
    // stream ends inside the buffer.
    return m_data.data() + Read32(m_data.data() + kHeaderBytes + kRecordBytes * size_t(index) + 14);
}

float TVecFont::Metric(int index, int fieldOffset) const {
    if (index < 0 || index >= m_count) return 0.0f;
    const uint8_t* p = m_data.data() + kHeaderBytes + kRecordBytes * size_t(index) + size_t(fieldOffset);
    // The cast restores the sign and the unit is 1/128: raw 0xFF80 is -128 and gives -1.0.
    return float(int16_t(Read16(p))) / 128.0f;
}

float TVecFont::GetGlyphScale(int index) const {
    if (index < 0 || index >= m_count) return 1.0f;
    return m_glyphScales[size_t(index)];
}

float TVecFont::GetMargin(Side side) const {
    float fraction = side == kTop ? kTopMargin : kBottomMargin;
    // The margins are fractions of the full height including themselves, hence the division. If
    // both fractions were 0.1, an ascent plus descent of 8 would give a full height of 10 and
    // margins of 1 each.
    return fraction * (m_ascent + m_descent) / (1.0f - kTopMargin - kBottomMargin);
}

// --- Font table ---

namespace {

// Reads a whole engine file; false when it cannot be opened or is too big.
bool ReadWholeFile(const str& name, std::vector<uint8_t>* out) {
    TFile file;
    if (!file.Open(name, kFileModeRead)) return false;
    file.Seek(0, kSeekEnd);
    int length = file.Tell();
    file.Seek(0, kSeekStart);
    if (length < 0 || size_t(length) > TVecFont::kMaxFileBytes) {
        DebugOut(StrFormat("Font %s is larger than 16 MB: not read", name.c_str()));
        return false;
    }
    out->resize(size_t(length));
    int got = length > 0 ? file.Read(out->data(), length) : 0;
    // A short read keeps only the bytes that arrived and a failed one leaves none; the font
    // constructor then judges what is left.
    out->resize(size_t(std::max(got, 0)));
    file.Close();
    return true;
}

std::vector<uint8_t> BuiltinImage() {
    size_t size = 0;
    const uint8_t* data = GetBuiltinFontImage(&size);
    return std::vector<uint8_t>(data, data + size);
}

}  // namespace

TFontTable::TFontTable() = default;
TFontTable::~TFontTable() = default;

// Loads a font at its first request and keeps it under that name. The table owns the font, so the
// pointer holds only until AddFont replaces the entry or Clear empties the table.
TVecFont* TFontTable::GetFont(const str& name) {
    auto it = m_fonts.find(name);
    if (it != m_fonts.end()) return it->second.get();
    std::unique_ptr<TVecFont> font;
    if (name == str("__DEFAULT")) {
        font = std::make_unique<TVecFont>(BuiltinImage(), name);
    } else {
        std::vector<uint8_t> data;
        // The fallbacks cover only files that cannot be read. One that reads but is damaged
        // becomes an empty font under its name.
        if (ReadWholeFile(name, &data) || ReadWholeFile("fonts/default.mvec", &data))
            font = std::make_unique<TVecFont>(std::move(data), name);
        else
            font = std::make_unique<TVecFont>(BuiltinImage(), name);
    }
    if (!font) DebugOut(StrFormat("Font not found: %s", name.c_str()));
    TVecFont* result = font.get();
    // A fallback is stored under the requested name too, so a missing file is not tried again on
    // each call.
    m_fonts[name] = std::move(font);
    return result;
}

// Replacing an entry destroys the old font and with it any pointer GetFont gave out for that name.
void TFontTable::AddFont(const str& name, std::unique_ptr<TVecFont> font) { m_fonts[name] = std::move(font); }

void TFontTable::Clear() { m_fonts.clear(); }

TFontTable& GetFontTable() {
    // An application object without a table of its own (a stand-in) shares
    // the process's.
    if (TAppHost* app = TAppHost::Get())
        if (TFontTable* table = app->GetFontTable()) return *table;
    static TFontTable s_processTable;
    return s_processTable;
}

}  // namespace TR50
