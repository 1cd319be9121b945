// The engine's string value: a handle to a shared, reference-counted,
// copy-on-write UTF-8 buffer. Positions and lengths count code points (a
// negative position counts back from the end); byte counts are named as
// such. Malformed UTF-8 is never read past its end: every walk is bounded by
// the text's byte length and stops at a NUL inside a sequence.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string_view>

namespace TR50 {

// A Unicode code point. Signed so that a negative value can be recognised
// (and refused) where a number is used as a character.
using codepoint = int32_t;

// UTF-8 helpers over NUL-terminated bytes, shared by the text code.

// Writes the UTF-8 form of cp (1 to 4 bytes) and returns the count. Writes
// nothing and returns 0 for U+FEFF, U+FFFE, U+FFFF, negative values and
// anything above U+10FFFF. out must have room for 4 bytes.
int Utf8Encode(codepoint cp, char* out);
// The code point starting at bytes, or 0 for a NUL, for a lone byte of 0x80
// or above, and for a multi-byte sequence in which a following byte lacks its
// top bit (a NUL among them included, so a truncated sequence is never read
// past). Overlong forms and surrogates are not rejected. Null gives 0.
codepoint Utf8Decode(const char* bytes);
// Code points up to the NUL. A sequence cut short by the NUL counts as one.
int Utf8Length(const char* bytes);
// Bytes taken by the first n code points, stopping at the NUL.
int Utf8ByteCount(const char* bytes, int n);
// The standard tolower of a code point below 128; 0 for any other.
codepoint CharToLowerAscii(codepoint c);
// True for a code point below 128 that is a decimal digit.
bool IsDigitAscii(codepoint c);

// The shared record behind a str. Field order follows the record's
// definition; the buffer lives in the same allocation, right behind it.
// Lengths and the position cache are filled lazily from any thread, so they
// are atomics (relaxed: every writer stores a value that is true of the
// text). The cached position and its byte offset are one atomic pair so that
// no reader ever sees a position with another position's offset.
struct TStrRecord {
    char* buffer;                       // UTF-8, always NUL-terminated
    std::atomic<int32_t> refCount;      // starts at 1
    std::atomic<int32_t> length;        // code points, -1 when unknown
    std::atomic<int32_t> byteLength;    // bytes before the NUL, -1 when unknown
    int32_t capacity;                   // buffer size, room for the NUL included
    std::atomic<uint64_t> positionCache;  // low 32 bits: position, high: its byte offset
    int32_t creatingThread;             // identity of the thread that made the record
    std::atomic<int8_t> wellFormed;     // 1: valid UTF-8 steps, 0: malformed, -1: unknown
};

// Looks up the optional collation routine; called once, on the first text
// comparison of the process. Returns null when there is none.
using TStrCollateFunc = int (*)(const char* a, const char* b);
using TStrCollateProvider = TStrCollateFunc (*)();
// Installs the lookup used on the first comparison. Returns false (and
// changes nothing) once that lookup has already happened: the order of
// strings must not change while maps keyed by str exist.
bool SetStrCollateProvider(TStrCollateProvider provider);

class str {
public:
    // Option flags of the search and replace operations (combine with |).
    enum Flags : int {
        kIgnoreCase = 0x01,   // ASCII letters only
        kReplaceAll = 0x02,   // Replace only
        kBackwards = 0x04,    // from the start position towards the beginning
        kAfterMatch = 0x08,   // answer the position just after the match
        kAnchored = 0x10,     // test only at the start position
    };
    // Default start of the searches: position 0 forwards, length - 1 backwards.
    static constexpr int kDefaultStart = -100000000;

    str() noexcept : m_rec(nullptr) {}
    // A copy of the NUL-terminated text; null gives an empty record.
    str(const char* text);
    // A copy of count bytes (no terminator needed); a negative count or a
    // null buffer gives the empty string.
    str(const char* bytes, int count);
    // One code point; an unencodable one (and 0) gives the empty string.
    explicit str(codepoint cp);
    str(const str& other) noexcept : m_rec(other.m_rec)
    {
        if (m_rec)
            m_rec->refCount.fetch_add(1, std::memory_order_relaxed);
    }
    str(str&& other) noexcept : m_rec(other.m_rec) { other.m_rec = nullptr; }
    ~str() { Release(m_rec); }

    str& operator=(const str& other) noexcept;
    str& operator=(str&& other) noexcept;

    // Replaces the value with a new private record holding a copy.
    void Assign(const char* text);
    void Assign(const char* bytes, int count);

    // Reading.
    const char* c_str() const { return m_rec ? m_rec->buffer : ""; }
    int ByteLength() const;
    int Length() const;
    bool IsEmpty() const { return !m_rec || !m_rec->buffer || m_rec->buffer[0] == '\0'; }
    bool IsNotEmpty() const { return !IsEmpty(); }
    bool IsAscii() const;
    // The code point at a position; 0 at or past the end. A negative index
    // counts from the end and is clamped at 0.
    codepoint CharAt(int index) const;
    // count code points from start; -1 (or a count past the end) means the rest.
    str Mid(int start, int count = -1) const;
    int Find(const str& needle, int flags = 0, int start = kDefaultStart) const;
    int FindChar(codepoint cp, int flags = 0, int start = kDefaultStart) const;
    int FindFirstOf(const str& set, int start = kDefaultStart) const;
    // Numbers read from a position (atoi, strtoul and atof rules); 0 when the
    // string is empty or the position is past the end. Out-of-range values
    // saturate instead of being undefined.
    int ToInt(int index = 0) const;
    unsigned int ToUnsigned(int index = 0, int base = 10) const;
    float ToFloat(int index = 0) const;
    // Negative, 0 or positive. Only kIgnoreCase is used.
    int Compare(const str& other, int flags = 0) const;
    bool operator==(const str& other) const;
    // operator!= comes from operator== (C++20 rewriting).
    bool operator<(const str& other) const { return Compare(other, 0) < 0; }

    // Changing: each works on a private record (copy on write).
    // Gives the string a new private record of at least capacity bytes.
    void Reserve(int capacity);
    str& operator+=(const str& other);
    void Append(const char* bytes, int count);
    // Appends one code point; 0 and unencodable code points change nothing.
    void AppendChar(codepoint cp);
    str operator+(const str& other) const;
    str operator+(codepoint cp) const;
    // Inserts at a code-point position; at or past the end it appends.
    void Insert(int position, const str& other);
    // Removes count code points from position; a negative count removes to the end.
    void Erase(int position, int count = -1);
    // Replaces the first (or with kReplaceAll every) occurrence of oldText.
    // Replaced text is never searched again. Returns the number of
    // replacements; an empty oldText replaces nothing.
    int Replace(const str& oldText, const str& newText, int flags = 0, int start = kDefaultStart);
    // Lower-cases the ASCII letters.
    void MakeLower();
    // Sets the string to the printf-formatted text (any length) and returns it.
    str& Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    str& VPrintf(const char* format, va_list args);
    // Assigns StrFormat(format, args...) (declared in core/base/strformat.h).
    template <typename... Args>
    str& SetFormat(const str& format, const Args&... args);
    template <typename... Args>
    str& SetFormat(const char* format, const Args&... args);

    // The record (null for a default string). For tests and diagnostics.
    const TStrRecord* GetRecord() const { return m_rec; }

private:
    static void Release(TStrRecord* rec) noexcept;
    // Makes the record private (copying a shared one) and returns it; creates
    // an empty record when there is none.
    TStrRecord* MakePrivate();
    // Byte offset of a code-point position in [0, Length()].
    int OffsetOf(int position) const;
    // Resolves a negative position from the end, clamped at 0.
    int Resolve(int position) const;
    int ResolveSearchStart(int start, bool backwards) const;
    int FindBytes(const char* needle, int needleBytes, int needleLength, int flags, int start) const;
    void Adopt(TStrRecord* rec) noexcept;

    TStrRecord* m_rec;
};

// A new string: text followed by s.
str operator+(const char* text, const str& s);

// A string's UTF-8 bytes as a view, and a new string of such bytes.
inline std::string_view ByteView(const str& s)
{
    return std::string_view(s.c_str(), static_cast<size_t>(s.ByteLength()));
}
inline str StrFromBytes(std::string_view bytes)
{
    return str(bytes.data(), static_cast<int>(bytes.size()));
}

// printf into a new str (any length).
str StrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace TR50

// StrFormat and str::SetFormat are available wherever str is.
#include "core/base/strformat.h"
