// Type-safe formatting: StrFormat fills a pattern with arguments whose types
// are known at compile time, so each argument is converted by a routine that
// knows its type, whatever the placeholder asks for ("%d" of a str reads it
// as a number, "%s" of a pointer prints "[address]").
//
// Placeholders: "%N%" (one digit) is argument N as text; printf-style ones
// ("%d", "%08x", "%-6s", "%4.1f") take the next argument in order; "%%" is a
// literal percent sign. Patterns may come from data: a placeholder that
// would write memory ("%n"), read an extra argument ("*" widths, "$"
// positions) or is not a well-formed printf spec prints nothing and is
// logged once per pattern. Nothing a pattern says can crash the program.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/base/str.h"

namespace TR50 {

// One argument of a StrFormat call, with its kind. Holds pointers to the
// caller's values, which live until the end of the call.
class TFormatArg {
public:
    enum Kind : uint8_t {
        kInt,         // int (and smaller signed integers)
        kUnsigned,    // unsigned int (and unsigned short)
        kByte,        // unsigned char
        kBool,
        kText,        // const char* / char*
        kStr,
        kPointer,     // any other object pointer
        kInt64,       // long, long long
        kUnsigned64,  // unsigned long, unsigned long long
        kDouble,      // float, double, long double
        kChar,        // char
    };

    template <typename T>
    TFormatArg(const T& value)  // NOLINT: implicit by design
    {
        using D = std::decay_t<T>;
        if constexpr (std::is_same_v<D, bool>) {
            m_kind = kBool;
            m_int = value ? 1 : 0;
        } else if constexpr (std::is_same_v<D, str>) {
            m_kind = kStr;
            m_str = &value;
        } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
            m_kind = kText;
            m_text = value;
        } else if constexpr (std::is_same_v<D, unsigned char>) {
            m_kind = kByte;
            m_int = value;
        } else if constexpr (std::is_same_v<D, char>) {
            m_kind = kChar;
            m_int = value;
        } else if constexpr (std::is_enum_v<D>) {
            SetInteger(static_cast<std::underlying_type_t<D>>(value));
        } else if constexpr (std::is_integral_v<D>) {
            SetInteger(value);
        } else if constexpr (std::is_floating_point_v<D>) {
            m_kind = kDouble;
            m_double = static_cast<double>(value);
        } else if constexpr (std::is_null_pointer_v<D>) {
            m_kind = kPointer;
            m_pointer = nullptr;
        } else if constexpr (std::is_pointer_v<D>) {
            m_kind = kPointer;
            m_pointer = reinterpret_cast<const void*>(value);
        } else {
            static_assert(!sizeof(D*), "StrFormat: unsupported argument type");
        }
    }

    Kind GetKind() const { return m_kind; }

    // The argument as a code point ("%c"), an integer ("%d" and friends), a
    // floating number ("%f" and friends) and text ("%s", "%N%"). A code
    // point of -1 means "no character". Pointers read as their address, a
    // str as its leading number, a bool as 1/0 ("T"/"F", "[true]"/"[false]").
    codepoint AsCodepoint() const;
    int64_t AsInteger() const;
    double AsDouble() const;
    // True when the integer value needs 64 bits to print in full (pointers,
    // 64-bit integers).
    bool IsWide() const;
    str AsText() const;
    // The held text pointer (null unless kText) and string (empty unless kStr).
    const char* Text() const { return m_kind == kText ? m_text : nullptr; }
    const str& Str() const;

private:
    template <typename I>
    void SetInteger(I value)
    {
        if constexpr (std::is_signed_v<I>) {
            m_kind = sizeof(I) <= 4 ? kInt : kInt64;
            m_int = static_cast<int64_t>(value);
        } else {
            m_kind = sizeof(I) <= 4 ? kUnsigned : kUnsigned64;
            m_int = static_cast<int64_t>(static_cast<uint64_t>(value));
        }
    }

    Kind m_kind;
    union {
        int64_t m_int;
        double m_double;
        const char* m_text;
        const str* m_str;
        const void* m_pointer;
    };
};

// Type codes of a placeholder: how it wants its argument converted.
enum TFormatType : int {
    kFormatText = 0,         // s, and every numbered placeholder
    kFormatChar = 1,         // c
    kFormatInteger = 2,      // d i o u x X p n
    kFormatFloat = 3,        // e E f g G
    kFormatLongFloat = 4,    // the same letters right after an "L"
};

// The state of one formatting pass. Positions are byte offsets into the
// pattern: every character the scanner looks for is ASCII, so byte and
// code-point positions name the same places.
class TFormatScanner {
public:
    int position = 0;          // where the next literal run starts
    int placeholderEnd = -1;   // last character of the current placeholder
    int placeholderStart = -1; // its "%"
    int argumentNumber = -1;   // 1-based; -1 while automatic
    int nextAutomatic = 1;     // number of the next printf-style placeholder
    int specStart = 0;         // the printf spec: pattern bytes [specStart, placeholderEnd]
    int typeCode = kFormatText;
    bool numbered = false;     // a "%N%" placeholder (its spec is "%s")

    // Finds the next placeholder at or after start and fills the fields
    // above; false when there is none (the end of the last placeholder stays).
    bool ParsePlaceholder(const char* format, int formatBytes, int start);
    bool ParsePlaceholder(const str& format, int start);
    // Appends the literal text before the next placeholder to the output
    // ("%%" turned into "%") and prepares that placeholder; at the end
    // appends the remaining literal text and returns false.
    bool Next(const char* format, int formatBytes);
    bool Next(const str& format);

    // The conversion text of the current placeholder ("%s" for a numbered one).
    str GetSpec(const char* format) const;
    str GetSpec(const str& format) const { return GetSpec(format.c_str()); }
    // The text built so far.
    str GetOutput() const;

    TFormatScanner();
    ~TFormatScanner();
    TFormatScanner(const TFormatScanner&) = delete;
    TFormatScanner& operator=(const TFormatScanner&) = delete;

    // Output buffer: inline room first, heap beyond it. Output past
    // kMaxOutput bytes is dropped and sets cut.
    static constexpr size_t kMaxOutput = 16u << 20;
    void AppendOutput(const char* bytes, size_t count);
    void AppendLiteral(const char* bytes, size_t count);  // with "%%" -> "%"
    char* outData;
    size_t outSize = 0;
    size_t outCapacity;
    bool cut = false;

private:
    char m_inline[240];
};

// The formatting pass over already-wrapped arguments. StrFormat calls it;
// count 0 only turns "%%" into "%".
str StrFormatArgs(const char* format, int formatBytes, const TFormatArg* args, int count);

// A pattern StrFormat refuses a placeholder of or cuts is logged once per
// process (up to 256 patterns); this forgets which were, for a process
// that must see the lines again (the tests).
void ForgetReportedFormats();

inline str StrFormat(const str& format)
{
    return StrFormatArgs(format.c_str(), format.ByteLength(), nullptr, 0);
}
str StrFormat(const char* format);

template <typename... Args>
str StrFormat(const str& format, const Args&... args)
{
    const TFormatArg list[] = {TFormatArg(args)...};
    return StrFormatArgs(format.c_str(), format.ByteLength(), list, static_cast<int>(sizeof...(Args)));
}

template <typename... Args>
str StrFormat(const char* format, const Args&... args)
{
    const TFormatArg list[] = {TFormatArg(args)...};
    return StrFormatArgs(format, -1, list, static_cast<int>(sizeof...(Args)));
}

template <typename... Args>
str& str::SetFormat(const str& format, const Args&... args)
{
    *this = StrFormat(format, args...);
    return *this;
}

template <typename... Args>
str& str::SetFormat(const char* format, const Args&... args)
{
    *this = StrFormat(format, args...);
    return *this;
}

// "%d" of a value.
str IntToStr(int value);
// "[address]" in lower-case hexadecimal, or "[null]".
str PointerToStr(const void* pointer);

}  // namespace TR50
