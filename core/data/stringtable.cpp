// The string table: reading the spreadsheet rows (plain and "ZXML"), the
// lookup with its escapes, the movie player's labels, the start-up loading
// and the optional collation library.
//
// Guarantee of the readers: no read leaves the file's bytes or the inflated
// buffer, whatever a table file holds. The compressed header's sizes are
// checked against the file's real length and kMaxTableBytes before anything
// is inflated.
#include "core/data/stringtable.h"

#include <zlib.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "core/file/file.h"
#include "core/base/log.h"
#include "core/file/path.h"
#include "core/base/settings.h"
#include "core/base/xmlparse.h"
#include "platform/library.h"
#include "platform/process.h"

namespace TR50 {

namespace {

// Read once per process, at the first successful lookup.
TSettingReadOnce g_stringTest("stringtest");

constexpr size_t kZxmlHeaderSize = 12;
// zlib cannot inflate more than about 1032 bytes from one compressed byte; a
// header that claims more describes no real stream.
constexpr uint64_t kMaxInflateRatio = 1032;

uint32_t ReadLittleEndian(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The cell's bytes with entity and character references decoded as the
// XML reader decodes element text.
str DecodeCell(const char* begin, const char* end) {
    std::string out = DecodeXmlEntities(std::string_view(begin, size_t(end - begin)));
    return str(out.data(), int(out.size()));
}

// First occurrence of needle in [from, end), or end.
const char* Find(const char* from, const char* end, std::string_view needle) {
    std::string_view hay(from, size_t(end - from));
    size_t at = hay.find(needle);
    return at == std::string_view::npos ? end : from + at;
}

const char* FindChar(const char* from, const char* end, char c) {
    const void* at = std::memchr(from, c, size_t(end - from));
    return at ? static_cast<const char*>(at) : end;
}

// The content of the "<Data" cell starting at cell: from after the ">" that
// closes its start tag to the next "<" (or the end of the text). False when
// the start tag does not close before limit.
bool CellContent(const char* cell, const char* limit, const char* textEnd, const char*& begin,
                 const char*& end) {
    const char* close = FindChar(cell, limit, '>');
    if (close == limit) return false;
    begin = close + 1;
    end = FindChar(begin, textEnd, '<');
    return true;
}

// Every character but a space becomes "x".
str MaskForStringTest(const str& text) {
    std::string out;
    const char* p = text.c_str();
    while (*p) {
        int n = Utf8ByteCount(p, 1);
        if (n <= 0) break;
        out += *p == ' ' ? ' ' : 'x';
        p += n;
    }
    return str(out.c_str());
}

bool StringTestOn() { return g_stringTest.Get(); }

// "digits only" (and at least one).
bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The argument number of a digit run, saturated (any huge number is simply
// out of range).
long ArgumentNumber(std::string_view digits) {
    long n = 0;
    for (char c : digits) {
        n = n * 10 + (c - '0');
        if (n > 1000000) return 1000000;
    }
    return n;
}

}  // namespace

// --- Loading ---

bool TStringTable::Reload(const str& path) {
    Clear();
    return Load(path);
}

TStringTable::TStringTable(const TStringTable& other) : m_entries(other.m_entries), m_quiet(other.m_quiet) {
    RebuildIndex();
}

TStringTable& TStringTable::operator=(const TStringTable& other) {
    if (this != &other) {
        m_entries = other.m_entries;
        m_quiet = other.m_quiet;
        RebuildIndex();
    }
    return *this;
}

void TStringTable::RebuildIndex() {
    m_index.clear();
    m_index.reserve(m_entries.size());
    for (const auto& [label, text] : m_entries) m_index.emplace(std::string_view(label.c_str()), &text);
}

void TStringTable::Clear() {
    m_index.clear();
    m_entries.clear();
}

void TStringTable::SetString(const str& label, const str& text) {
    auto [entry, added] = m_entries.insert_or_assign(label, text);
    if (added) m_index.emplace(std::string_view(entry->first.c_str()), &entry->second);
}

const str* TStringTable::FindText(std::string_view label) const {
    size_t zero = label.find('\0');
    if (zero != std::string_view::npos) label = label.substr(0, zero);
    auto found = m_index.find(label);
    return found == m_index.end() ? nullptr : found->second;
}

bool TStringTable::Load(const str& path) {
    TFile file;
    if (!file.Open(path, kFileModeRead)) return false;
    int length = file.GetLength();
    if (length < 0) length = 0;
    if (length > kMaxTableBytes) {
        DebugOut(StrFormat("String table %s is larger than %d bytes; not loaded", path.c_str(), kMaxTableBytes));
        return false;
    }
    std::vector<char> bytes(static_cast<size_t>(length));
    int got = length > 0 ? file.Read(bytes.data(), length) : 0;
    bytes.resize(size_t(got > 0 ? got : 0));
    return LoadFromMemory(bytes.data(), bytes.size(), path.c_str());
}

bool TStringTable::LoadFromMemory(const void* data, size_t size, const char* nameForLog) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (!bytes) size = 0;
    if (size < 4 || std::memcmp(bytes, "ZXML", 4) != 0) {
        ParseRows(reinterpret_cast<const char*>(bytes), size);
        return true;
    }
    if (size < kZxmlHeaderSize) {
        DebugOut(StrFormat("Compressed string table %s is shorter than its header; not loaded", nameForLog));
        return false;
    }
    uint32_t packed = ReadLittleEndian(bytes + 4);
    uint32_t plain = ReadLittleEndian(bytes + 8);
    if (packed > size - kZxmlHeaderSize) {
        DebugOut(StrFormat("Compressed string table %s claims %u compressed bytes but holds %u; not loaded",
                           nameForLog, packed, unsigned(size - kZxmlHeaderSize)));
        return false;
    }
    if (plain > uint32_t(kMaxTableBytes) || uint64_t(plain) > uint64_t(packed) * kMaxInflateRatio + 64) {
        DebugOut(StrFormat("Compressed string table %s claims %u bytes of text, more than its data can hold; "
                           "not loaded",
                           nameForLog, plain));
        return false;
    }
    // One byte more for the terminator, as the plain reader expects.
    std::vector<char> text(size_t(plain) + 1, '\0');
    uLongf produced = plain;
    int result = uncompress(reinterpret_cast<Bytef*>(text.data()), &produced, bytes + kZxmlHeaderSize, packed);
    if (result != Z_OK) {
        // What did inflate is kept: a damaged table still gives its first rows.
        DebugOut(StrFormat("Compressed string table %s did not inflate cleanly (zlib %d)", nameForLog, result));
    }
    if (produced > plain) produced = plain;
    ParseRows(text.data(), size_t(produced));
    return true;
}

void TStringTable::ParseRows(const char* text, size_t size) {
    if (!text || size == 0) return;
    // The text ends at its first zero byte, as a terminated text would.
    const char* end = text + strnlen(text, size);
    const char* row = Find(text, end, "<Row");
    while (row != end) {
        const char* next = Find(row + 4, end, "<Row");
        const char* labelCell = Find(row + 4, next, "<Data");
        const char* labelBegin;
        const char* labelEnd;
        if (labelCell != next && CellContent(labelCell + 5, next, end, labelBegin, labelEnd)) {
            str label = DecodeCell(labelBegin, labelEnd);
            str value;
            const char* textCell = Find(labelEnd, next, "<Data");
            const char* textBegin;
            const char* textEnd;
            if (textCell != next && CellContent(textCell + 5, next, end, textBegin, textEnd))
                value = DecodeCell(textBegin, textEnd);
            SetString(label, value);
        }
        row = next;
    }
}

bool LoadStartupStringTables(TStringTable& table) {
    bool loaded = table.Reload("strings.xml");
    for (const char* prefix : {"user:", "common:"}) {
        size_t prefixLength = std::strlen(prefix);
        str name;
        while (FileIndexNext(prefix, name, false)) {
            std::string_view rest(name.c_str());
            if (rest.size() < prefixLength) continue;
            rest.remove_prefix(prefixLength);
            if (rest.substr(0, 6) != "string" || rest.find(".xml") == std::string_view::npos) continue;
            table.Load(name);
        }
    }
    return loaded;
}

// --- Lookup ---


str TStringTable::GetString(const str& label, const str& a1, const str& a2, const str& a3, const str& a4,
                            const str& a5) const {
    const str* args[5] = {&a1, &a2, &a3, &a4, &a5};
    return Expand(label, 5, args, false);
}

str TStringTable::Lookup(const str& label, int count, const str* args, bool argEscapes) const {
    if (!args || count <= 0) return Expand(label, 0, nullptr, argEscapes);
    std::vector<const str*> pointers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) pointers[size_t(i)] = &args[i];
    return Expand(label, count, pointers.data(), argEscapes);
}

str TStringTable::Expand(const str& label, int count, const str* const* args, bool argEscapes) const {
    auto fail = [&]() {
        if (!m_quiet) DebugOut(str(" ##### : Missing string for label '") + label + "'");
        return str(kFailureText);
    };
    const str* found = FindText(label.c_str());
    if (!found) return fail();
    if (!args) count = 0;

    const std::string_view text(found->c_str(), size_t(found->ByteLength()));
    if (text.find('%') == std::string_view::npos)
        return StringTestOn() ? MaskForStringTest(*found) : *found;
    // One scratch buffer per thread: the result is copied out of it once.
    thread_local std::string out;
    out.clear();
    bool tooLong = false;
    // Appends piece unless the result would outgrow kMaxExpandedBytes.
    auto append = [&](std::string_view piece) -> bool {
        if (out.size() + piece.size() > kMaxExpandedBytes) {
            tooLong = true;
            return false;
        }
        out += piece;
        return true;
    };
    auto failTooLong = [&]() {
        if (!m_quiet)
            DebugOut(StrFormat("String '%s' expands to more than %d bytes; lookup failed", label.c_str(),
                               int(kMaxExpandedBytes)));
        return fail();
    };
    // Expands one escape's content; false when the lookup fails.
    auto expand = [&](std::string_view inside) -> bool {
        if (inside.empty()) return append("%");
        if (AllDigits(inside)) {
            long n = ArgumentNumber(inside);
            if (n < 1 || n > count) return false;
            const str& arg = *args[n - 1];
            std::string_view a(arg.c_str(), size_t(arg.ByteLength()));
            if (!argEscapes || a.empty() || a[0] != '%') return append(a);
            if (a == "%%") return append("%");
            if (a.size() > 2 && a.back() == '%') {
                const str* ref = FindText(a.substr(1, a.size() - 2));
                if (!ref) return false;
                return append(ref->c_str());
            }
            return false;
        }
        const str* ref = FindText(inside);
        if (!ref) return false;
        return append(ref->c_str());
    };

    size_t i = 0;
    while (i < text.size()) {
        size_t percent = text.find('%', i);
        if (percent == std::string_view::npos) {
            if (!append(text.substr(i))) return failTooLong();
            break;
        }
        if (!append(text.substr(i, percent - i))) return failTooLong();
        size_t close = text.find('%', percent + 1);
        if (close == std::string_view::npos) {
            DebugOut(str("Non-matched percent (%) escape found in string ") + *found + ", '" + label + "'");
            if (!expand(text.substr(percent + 1))) return tooLong ? failTooLong() : fail();
            // The characters after the lone "%" are then copied as they stand.
            if (!append(text.substr(percent + 1))) return failTooLong();
            break;
        }
        if (!expand(text.substr(percent + 1, close - percent - 1))) return tooLong ? failTooLong() : fail();
        i = close + 1;
    }

    str result(out.data(), int(out.size()));
    if (StringTestOn()) return MaskForStringTest(result);
    return result;
}

void TStringTable::GetFlashLabels(std::vector<str>& out) const {
    size_t before = out.size();
    for (const auto& [label, text] : m_entries)
        if (std::strncmp(label.c_str(), "FLASH_", 6) == 0) out.push_back(label);
    if (out.size() != before) return;
    for (const auto& [label, text] : m_entries) {
        int a = 0, b = 0;
        if (std::sscanf(label.c_str(), "flash%2d_%2d", &a, &b) != 0) out.push_back(label);
    }
}

// --- Collation library ---

TDllCollateHandler::TDllCollateHandler(std::unique_ptr<TLibrary> library, CollateFunc collate)
    : m_library(std::move(library)), m_collate(collate) {}

TDllCollateHandler::TDllCollateHandler(TDllCollateHandler&& other) noexcept
    : m_library(std::move(other.m_library)), m_collate(other.m_collate) {
    other.m_collate = nullptr;
}

TDllCollateHandler::~TDllCollateHandler() = default;

int TDllCollateHandler::Compare(const char* a, const char* b) const {
    return m_collate ? m_collate(a ? a : "", b ? b : "") : 0;
}

std::unique_ptr<TDllCollateHandler> TDllCollateHandler::Create() {
    std::string exe = GetExecutablePath();
    return Create(str(exe.substr(0, exe.rfind('/') + 1).c_str()));
}

std::unique_ptr<TDllCollateHandler> TDllCollateHandler::Create(const str& programFolder) {
    std::string folder = programFolder.c_str();
    if (folder.empty()) return nullptr;
    auto library = std::make_unique<TLibrary>();
    if (!library->Open(folder + "cvlocale.dll") && !library->Open(folder + "assets/cvlocale.dll")) return nullptr;
    auto collate = reinterpret_cast<CollateFunc>(library->Symbol("cvCollate"));
    if (!collate) return nullptr;  // the library is freed with its holder
    return std::unique_ptr<TDllCollateHandler>(new TDllCollateHandler(std::move(library), collate));
}

namespace {

TStrCollateFunc FindDllCollation() {
    // Kept until the process ends: strings compare during exit too.
    static TDllCollateHandler* handler = TDllCollateHandler::Create().release();
    return handler ? handler->GetFunction() : nullptr;
}

}  // namespace

bool InstallDllCollation() { return SetStrCollateProvider(&FindDllCollation); }

}  // namespace TR50
