// Type-safe formatting: the placeholder scanner, the checks that keep a
// pattern from data harmless, and the per-kind conversions.
//
// printf itself only ever sees a spec rebuilt by this file from its parsed
// pieces (flags, width, precision, a length modifier chosen for the value
// actually passed, and the conversion letter), together with exactly one
// value of the type that spec reads. Anything else in a placeholder refuses
// it.
#include "core/base/strformat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "core/base/log.h"

namespace TR50 {

namespace {

// Widths and precisions above this are refused: a pattern must not be able
// to ask for gigabytes of padding.
constexpr int kMaxFieldSize = 65536;
// Longest placeholder accepted (flags may repeat, but not without end).
constexpr int kMaxSpecBytes = 64;

// The letters that end a placeholder. The scanner and ParseSpec share this list, so "n" is in it:
// "%n" is recognised as one placeholder and then refused, instead of the scan running on to a
// later letter.
const char kConversionLetters[] = "cdieEfgGosuxXpn";

inline bool IsConversionLetter(char c)
{
    // strchr also matches the terminating NUL of the list, so a NUL byte inside a pattern has to
    // be ruled out first.
    return c != '\0' && strchr(kConversionLetters, c) != nullptr;
}

// Maps a conversion letter to the kind of conversion ConvertArgument switches on. before is the
// byte in front of the letter and matters for floats alone, as in "%Lf". The default takes the
// integer letters and also "p" and "n".
int TypeCodeOf(char letter, char before)
{
    switch (letter) {
    case 's':
        return kFormatText;
    case 'c':
        return kFormatChar;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        return before == 'L' ? kFormatLongFloat : kFormatFloat;
    default:
        return kFormatInteger;
    }
}

// A printf spec taken apart.
struct SpecParts {
    // Five distinct flags exist and repeats are dropped while parsing, so the array cannot
    // overflow.
    char flags[6] = {};  // each of "-+ #0" at most once
    int flagCount = 0;
    // -1 means not given, which differs from 0: "%.f" parses to precision 0, while "%f" leaves -1
    // and gets six decimals.
    int width = -1;
    int precision = -1;
    int shortness = 0;   // 1 for "h", 2 for "hh"
    char conversion = 0;
    bool leftAlign = false;

    // Lets text be appended unchanged. Length modifiers do not count, so "%ls" is as plain as
    // "%s".
    bool Plain() const { return flagCount == 0 && width < 0 && precision < 0; }
};

// Parses "%[flags][width][.precision][length]conversion". False for anything
// printf would read extra arguments for, writes through, or that is not a
// spec at all.
bool ParseSpec(const char* spec, int bytes, SpecParts& out)
{
    if (bytes < 2 || bytes > kMaxSpecBytes || spec[0] != '%')
        return false;
    int i = 1;
    const int last = bytes - 1;  // the conversion letter
    // A leading "0" is taken here as a flag, which is why a width must start with 1 to 9 below.
    // The NUL test is needed because strchr would accept a NUL as a match.
    while (i < last && spec[i] != '\0' && strchr("-+ #0", spec[i]) != nullptr) {
        if (!memchr(out.flags, spec[i], static_cast<size_t>(out.flagCount)))
            out.flags[out.flagCount++] = spec[i];
        if (spec[i] == '-')
            out.leftAlign = true;
        ++i;
    }
    // Reads digits up to the conversion letter; no digits gives 0. The limit is tested after each
    // digit, so value cannot overflow: "70000" goes 7, 70, 700, 7000, 70000 and is refused at the
    // last step.
    auto readNumber = [&](int& value) {
        value = 0;
        while (i < last && spec[i] >= '0' && spec[i] <= '9') {
            value = value * 10 + (spec[i] - '0');
            if (value > kMaxFieldSize)
                return false;
            ++i;
        }
        return true;
    };
    if (i < last && spec[i] >= '1' && spec[i] <= '9') {
        if (!readNumber(out.width))
            return false;
    }
    if (i < last && spec[i] == '.') {
        ++i;
        if (!readNumber(out.precision))
            return false;
    }
    // Length modifiers: accepted and then replaced by one that fits the
    // value passed. "w" is the wide-text marker ("%ws" acts as "%s").
    while (i < last) {
        char c = spec[i];
        if (c == 'h') {
            ++out.shortness;
            if (out.shortness > 2)
                return false;
            ++i;
        } else if (c == 'l' || c == 'L' || c == 'q' || c == 'j' || c == 'z' || c == 't' || c == 'w') {
            ++i;
        } else if (c == 'I') {
            // The test against last keeps the two digits in front of the conversion letter. In
            // "%I64d" last is 4, so i moves from 1 to 4 and the loop ends on "d".
            if (i + 2 < last && ((spec[i + 1] == '6' && spec[i + 2] == '4') || (spec[i + 1] == '3' && spec[i + 2] == '2')))
                i += 3;
            else
                ++i;
        } else {
            // "*" ends up here too. Letting it through would make printf fetch a width or
            // precision from an argument that is not passed.
            return false;
        }
    }
    if (i != last)
        return false;
    out.conversion = spec[last];
    if (!IsConversionLetter(out.conversion) || out.conversion == 'n')
        return false;
    return true;
}

// Writes "%" flags width .precision into out; returns the count.
int RebuildSpecHead(const SpecParts& parts, char* out)
{
    // The result has no terminator of its own; callers add the modifier, letter and NUL. At most
    // 17 bytes are produced here (percent, 5 flags, 5 width digits, a point and 5 precision
    // digits), which leaves room in the callers' 40-byte buffers.
    int n = 0;
    out[n++] = '%';
    for (int i = 0; i < parts.flagCount; ++i)
        out[n++] = parts.flags[i];
    if (parts.width >= 0)
        n += snprintf(out + n, 16, "%d", parts.width);
    if (parts.precision >= 0)
        n += snprintf(out + n, 16, ".%d", parts.precision);
    return n;
}

// Problems with a pattern are logged once per pattern (a bounded number of
// patterns), so a bad string drawn every frame does not flood the log.
// Never destroyed: threads may format during process exit.
std::mutex& ReportedLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// Touch the set only while holding ReportedLock().
std::unordered_set<std::string>& Reported()
{
    static std::unordered_set<std::string>* reported = new std::unordered_set<std::string>;
    return *reported;
}

// True just the first time a pattern is seen. Refusals and cuts share the set, so a pattern logs
// one problem in total, even if it has several bad placeholders. Once 256 patterns are stored, new
// ones stay silent until ForgetReportedFormats.
bool FirstReportFor(const char* format, int formatBytes)
{
    std::lock_guard<std::mutex> guard(ReportedLock());
    if (Reported().size() >= 256)
        return false;
    return Reported().insert(std::string(format, static_cast<size_t>(formatBytes))).second;
}

// start and end are byte offsets into format, and end is inclusive, hence the + 1 in the length.
void ReportRefused(const char* format, int formatBytes, int start, int end)
{
    if (!FirstReportFor(format, formatBytes))
        return;
    char line[512];
    // Long patterns are shortened to 300 bytes and marked with "...", and snprintf bounds the
    // whole line if the placeholder is long as well.
    int shown = formatBytes > 300 ? 300 : formatBytes;
    snprintf(line, sizeof(line), "StrFormat: refused placeholder \"%.*s\" in \"%.*s%s\"", end - start + 1,
             format + start, shown, format, shown < formatBytes ? "..." : "");
    DebugOut(line);
}

void ReportCut(const char* format, int formatBytes)
{
    if (!FirstReportFor(format, formatBytes))
        return;
    char line[512];
    int shown = formatBytes > 300 ? 300 : formatBytes;
    snprintf(line, sizeof(line), "StrFormat: output cut at %zu bytes for \"%.*s%s\"", TFormatScanner::kMaxOutput,
             shown, format, shown < formatBytes ? "..." : "");
    DebugOut(line);
}

// Formats with the host printf into the scanner's output.
template <typename V>
void AppendPrintf(TFormatScanner& out, const char* spec, V value)
{
    // spec must read exactly one value of type V, since the compiler cannot check a spec built at
    // run time. Short results use the stack buffer; for longer ones the first call yields the
    // needed length and a second call writes the text. "%.300d" returns 300, so 301 bytes are
    // allocated, NUL included.
    char local[256];
    int n = snprintf(local, sizeof(local), spec, value);
    if (n < 0)
        return;
    if (n < static_cast<int>(sizeof(local))) {
        out.AppendOutput(local, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    snprintf(big.data(), big.size(), spec, value);
    out.AppendOutput(big.data(), static_cast<size_t>(n));
}

// Text under a spec: precision cuts (never inside a UTF-8 sequence), width
// pads with spaces, "-" pads on the right. Widths count bytes as printf does.
void AppendTextField(TFormatScanner& out, const SpecParts& parts, const char* text, size_t bytes)
{
    // Walks whole sequences, taking each length from its lead byte. With "%.4s" and characters of
    // 1, 2 and 3 bytes, keep becomes 1, then 3, and the third would reach 6, so 3 bytes remain.
    // keep cannot pass the precision, which is below bytes here, so a malformed lead byte does not
    // lead past the text.
    if (parts.precision >= 0 && bytes > static_cast<size_t>(parts.precision)) {
        size_t keep = 0;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
        while (keep < bytes) {
            unsigned char c = p[keep];
            size_t step = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (keep + step > static_cast<size_t>(parts.precision))
                break;
            keep += step;
        }
        bytes = keep;
    }
    // Computed after the cut, so a shortened text is still padded to the full width. Testing width
    // against bytes first keeps the unsigned subtraction from wrapping.
    size_t pad = parts.width > 0 && static_cast<size_t>(parts.width) > bytes ? parts.width - bytes : 0;
    static const char spaces[] = "                                ";
    auto padOut = [&] {
        // Padding goes out in blocks of up to 32 spaces: a pad of 70 is written as 32, 32 and 6.
        for (size_t left = pad; left > 0;) {
            size_t chunk = left < 32 ? left : 32;
            out.AppendOutput(spaces, chunk);
            left -= chunk;
        }
    };
    if (!parts.leftAlign)
        padOut();
    out.AppendOutput(text, bytes);
    if (parts.leftAlign)
        padOut();
}

// The text form of an argument, written into scratch when it is a number.
// Returns the bytes; scratch must hold 64.
const char* TextOf(const TFormatArg& arg, char* scratch, size_t& bytes, str& keep)
{
    // to_chars adds no terminator, so the text is valid only together with bytes. A 64-bit decimal
    // needs at most 20 characters.
    auto number = [&](auto value) {
        auto result = std::to_chars(scratch, scratch + 64, value);
        bytes = static_cast<size_t>(result.ptr - scratch);
        return scratch;
    };
    switch (arg.GetKind()) {
    case TFormatArg::kInt:
    case TFormatArg::kInt64:
        return number(arg.AsInteger());
    case TFormatArg::kUnsigned:
    case TFormatArg::kByte:
    case TFormatArg::kUnsigned64:
        // The value travels as int64_t; the cast restores unsigned values above INT64_MAX, which
        // would otherwise print as negative.
        return number(static_cast<uint64_t>(arg.AsInteger()));
    case TFormatArg::kChar:
        scratch[0] = static_cast<char>(arg.AsInteger());
        bytes = 1;
        return scratch;
    case TFormatArg::kDouble: {
        int n = snprintf(scratch, 64, "%g", arg.AsDouble());
        bytes = n < 0 ? 0 : static_cast<size_t>(n);
        return scratch;
    }
    case TFormatArg::kText: {
        const char* text = arg.Text();
        if (!text)
            text = "(null)";
        bytes = strlen(text);
        return text;
    }
    case TFormatArg::kStr: {
        const str& s = arg.Str();
        bytes = static_cast<size_t>(s.ByteLength());
        return s.c_str();
    }
    default:
        // AsText builds a temporary string, so the caller's keep has to own it or the returned
        // pointer would dangle. AsText in turn calls TextOf for the kinds it does not handle; a
        // kind handled by neither switch would make the two call each other without end.
        keep = arg.AsText();
        bytes = static_cast<size_t>(keep.ByteLength());
        return keep.c_str();
    }
}

// True when the conversion's flags are at most "-" and "0", which the fast paths
// below apply themselves.
bool OnlyPadFlags(const SpecParts& parts)
{
    // "+", space and "#" change the digits or the prefix, so they are left to printf.
    for (int i = 0; i < parts.flagCount; ++i)
        if (parts.flags[i] != '-' && parts.flags[i] != '0')
            return false;
    return true;
}

// Appends a number's digits padded to the conversion's width as printf pads it:
// "-" pads on the right with spaces, "0" with zeros after the sign, else
// spaces on the left.
void AppendPadded(TFormatScanner& out, const SpecParts& parts, const char* digits, size_t bytes)
{
    size_t pad = parts.width > 0 && static_cast<size_t>(parts.width) > bytes ? parts.width - bytes : 0;
    if (pad == 0) {
        out.AppendOutput(digits, bytes);
        return;
    }
    // The zero flag counts only when "-" is absent, because leftAlign is tested first below, as
    // printf does.
    bool zero = false;
    for (int i = 0; i < parts.flagCount; ++i)
        zero |= parts.flags[i] == '0';
    static const char spaces[] = "                                ";
    static const char zeros[] = "00000000000000000000000000000000";
    auto fill = [&](const char* with) {
        for (size_t left = pad; left > 0;) {
            size_t chunk = left < 32 ? left : 32;
            out.AppendOutput(with, chunk);
            left -= chunk;
        }
    };
    if (parts.leftAlign) {
        out.AppendOutput(digits, bytes);
        fill(spaces);
    } else if (zero) {
        // The sign has to precede the zeros. For "%06d" and -42 the pad is 3, and the pieces "-",
        // "000" and "42" give "-00042".
        size_t sign = (bytes > 0 && digits[0] == '-') ? 1 : 0;
        out.AppendOutput(digits, sign);
        fill(zeros);
        out.AppendOutput(digits + sign, bytes - sign);
    } else {
        fill(spaces);
        out.AppendOutput(digits, bytes);
    }
}

// Common specs are converted with to_chars; the rest go through a rebuilt printf spec. Both routes
// take the size from the argument through IsWide, not from the pattern's length modifiers.
void AppendInteger(TFormatScanner& out, const SpecParts& parts, const TFormatArg& arg)
{
    const int64_t value = arg.AsInteger();
    const char conv = parts.conversion;
    const bool wide = arg.IsWide();
    // A precision sets a minimum digit count and "h" narrows the value; neither is done by
    // to_chars, so such specs take the printf route, as does "o".
    if (parts.precision < 0 && OnlyPadFlags(parts) &&
        (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X') && parts.shortness == 0) {
        char buffer[32];
        std::to_chars_result r;
        if (conv == 'd' || conv == 'i') {
            r = wide ? std::to_chars(buffer, buffer + 32, value)
                     : std::to_chars(buffer, buffer + 32, static_cast<int32_t>(value));
        } else {
            // A narrow value is cut to 32 bits before it is widened, so an int of -1 prints as
            // "ffffffff" under "%x" and not as sixteen digits.
            uint64_t u = wide ? static_cast<uint64_t>(value) : static_cast<uint32_t>(value);
            r = std::to_chars(buffer, buffer + 32, u, conv == 'u' ? 10 : 16);
            // to_chars writes lower-case hex digits; the ASCII cases lie 32 apart.
            if (conv == 'X')
                for (char* c = buffer; c < r.ptr; ++c)
                    if (*c >= 'a' && *c <= 'f')
                        *c = static_cast<char>(*c - 32);
        }
        AppendPadded(out, parts, buffer, static_cast<size_t>(r.ptr - buffer));
        return;
    }
    char spec[40];
    int n = RebuildSpecHead(parts, spec);
    if (conv == 'p') {
        spec[n++] = 'p';
        spec[n] = '\0';
        AppendPrintf(out, spec, reinterpret_cast<const void*>(static_cast<uintptr_t>(value)));
        return;
    }
    // The modifier must match the type passed below, whatever the pattern said: "%hd" with a
    // 64-bit value becomes "%lld", and "%lld" with an int becomes "%d".
    if (wide) {
        spec[n++] = 'l';
        spec[n++] = 'l';
    } else {
        // "h" and "hh" survive for narrow values so that printf truncates them: 300 under "%hhu"
        // prints 44.
        for (int i = 0; i < parts.shortness; ++i)
            spec[n++] = 'h';
    }
    spec[n++] = conv;
    spec[n] = '\0';
    const bool isSigned = conv == 'd' || conv == 'i';
    if (wide) {
        if (isSigned)
            AppendPrintf(out, spec, static_cast<long long>(value));
        else
            AppendPrintf(out, spec, static_cast<unsigned long long>(value));
    } else {
        if (isSigned)
            AppendPrintf(out, spec, static_cast<int>(value));
        else
            AppendPrintf(out, spec, static_cast<unsigned int>(value));
    }
}

void AppendFloat(TFormatScanner& out, const SpecParts& parts, const TFormatArg& arg)
{
    const double value = arg.AsDouble();
    const char conv = parts.conversion;
    // Infinities and NaN go to printf because AppendPadded would fill them with zeros under the
    // "0" flag. "E" and "G" go there for their upper-case output.
    if (OnlyPadFlags(parts) && std::isfinite(value) &&
        (conv == 'f' || conv == 'e' || conv == 'g')) {
        // to_chars with a precision produces exactly printf's text.
        char buffer[400];
        std::chars_format format = conv == 'f' ? std::chars_format::fixed
                                   : conv == 'e' ? std::chars_format::scientific
                                                 : std::chars_format::general;
        // 6 is printf's default precision when none is given.
        int precision = parts.precision >= 0 ? parts.precision : 6;
        auto r = std::to_chars(buffer, buffer + sizeof(buffer), value, format, precision);
        // A large precision can exceed the buffer: 1e308 under "%.200f" needs 309 digits, a point
        // and 200 decimals. to_chars then reports an error and the printf route below produces the
        // text.
        if (r.ec == std::errc()) {
            AppendPadded(out, parts, buffer, static_cast<size_t>(r.ptr - buffer));
            return;
        }
    }
    char spec[40];
    int n = RebuildSpecHead(parts, spec);
    // No "L" is written back, since the value passed is a double: "%Lf" is formatted as "%f".
    spec[n++] = conv;
    spec[n] = '\0';
    AppendPrintf(out, spec, value);
}

// Appends one argument under the placeholder the scanner has just found. Call it after Next
// returned true and before the next call, with the same format, because it reads the scanner's
// offsets into that text.
void ConvertArgument(TFormatScanner& scanner, const char* format, int formatBytes, const TFormatArg& arg)
{
    SpecParts parts;
    // "%1%" carries no spec to parse and acts as a plain "%s".
    if (scanner.numbered) {
        parts.conversion = 's';
    } else if (!ParseSpec(format + scanner.specStart, scanner.placeholderEnd - scanner.specStart + 1, parts)) {
        // A refused placeholder adds nothing to the output, yet its automatic argument number is
        // already used up, so later placeholders keep their arguments.
        ReportRefused(format, formatBytes, scanner.placeholderStart, scanner.placeholderEnd);
        return;
    }

    switch (scanner.typeCode) {
    case kFormatChar: {
        char bytes[4];
        codepoint cp = arg.AsCodepoint();
        // Code point 0 adds nothing, so no NUL lands in the output, and Utf8Encode turns the -1 of
        // AsCodepoint into zero bytes. Width and flags have no effect on this conversion.
        int n = cp == 0 ? 0 : Utf8Encode(cp, bytes);
        scanner.AppendOutput(bytes, static_cast<size_t>(n));
        return;
    }
    case kFormatInteger:
        AppendInteger(scanner, parts, arg);
        return;
    case kFormatFloat:
    case kFormatLongFloat:
        AppendFloat(scanner, parts, arg);
        return;
    default: {
        // scratch and keep must outlive the append below, as text may point into either.
        char scratch[64];
        size_t bytes = 0;
        str keep;
        const char* text = TextOf(arg, scratch, bytes, keep);
        if (parts.Plain())
            scanner.AppendOutput(text, bytes);
        else
            AppendTextField(scanner, parts, text, bytes);
        return;
    }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TFormatArg

codepoint TFormatArg::AsCodepoint() const
{
    // The character shown for "%c". Kinds without a natural character get a fixed one, and numbers
    // outside 0 to 0x10FFFF give -1, which Utf8Encode refuses.
    switch (m_kind) {
    case kBool:
        return m_int ? 'T' : 'F';
    case kText:
        return m_text ? Utf8Decode(m_text) : 0;
    case kStr:
        return m_str->CharAt(0);
    case kPointer:
        return '#';
    case kChar:
        // Keeps the result within 0 to 255; a char held as -23 reads as 233 instead of a refused
        // negative number.
        return static_cast<unsigned char>(m_int);
    case kDouble:
        // The range is tested before the cast because converting an out-of-range double to an
        // integer is undefined. The fraction is dropped, so 65.9 gives 65, "A".
        return (std::isfinite(m_double) && m_double >= 0 && m_double <= 0x10FFFF) ? static_cast<codepoint>(m_double)
                                                                                 : -1;
    case kUnsigned64:
        return static_cast<uint64_t>(m_int) <= 0x10FFFF ? static_cast<codepoint>(m_int) : -1;
    default:
        return (m_int >= 0 && m_int <= 0x10FFFF) ? static_cast<codepoint>(m_int) : -1;
    }
}

// Raw text and pointers yield their address, while a str yields the number it starts with.
// Unsigned 64-bit values above INT64_MAX come back negative, and callers cast them back.
int64_t TFormatArg::AsInteger() const
{
    switch (m_kind) {
    case kText:
        return static_cast<int64_t>(reinterpret_cast<uintptr_t>(m_text));
    case kPointer:
        return static_cast<int64_t>(reinterpret_cast<uintptr_t>(m_pointer));
    case kStr:
        return m_str->ToInt(0);
    case kDouble:
        // The integer part; NaN reads 0 and out-of-range values saturate.
        if (std::isnan(m_double))
            return 0;
        // The limit is 2 to the power 63, the first double too large for int64_t, so equality has
        // to saturate as well.
        if (m_double >= 9.2233720368547758e18)
            return INT64_MAX;
        if (m_double <= -9.2233720368547758e18)
            return INT64_MIN;
        return static_cast<int64_t>(m_double);
    default:
        return m_int;
    }
}

double TFormatArg::AsDouble() const
{
    switch (m_kind) {
    case kText:
        return static_cast<double>(reinterpret_cast<uintptr_t>(m_text));
    case kPointer:
        return static_cast<double>(reinterpret_cast<uintptr_t>(m_pointer));
    case kStr:
        return m_str->ToFloat(0);
    case kDouble:
        return m_double;
    case kUnsigned64:
        // Without the unsigned cast the largest 64-bit value would read as -1.
        return static_cast<double>(static_cast<uint64_t>(m_int));
    default:
        return static_cast<double>(m_int);
    }
}

// Other kinds share one empty string, so the reference is valid for every kind. For kStr it refers
// to the caller's string, not to a copy.
const str& TFormatArg::Str() const
{
    static const str empty;
    return m_kind == kStr ? *m_str : empty;
}

// Decides whether AppendInteger uses 64 or 32 bits. Addresses are wide so that no upper bits are
// lost; a str is narrow because ToInt returns an int.
bool TFormatArg::IsWide() const
{
    switch (m_kind) {
    case kText:
    case kPointer:
    case kInt64:
    case kUnsigned64:
        return true;
    case kDouble: {
        // A double is wide only when its integer part needs it: 3e9 prints in full under "%d",
        // while 3.7 is passed as a 32-bit 3.
        int64_t v = AsInteger();
        return v < INT32_MIN || v > INT32_MAX;
    }
    default:
        return false;
    }
}

str TFormatArg::AsText() const
{
    switch (m_kind) {
    case kBool:
        return str(m_int ? "[true]" : "[false]");
    case kText:
        return str(m_text ? m_text : "(null)");
    case kStr:
        return *m_str;
    case kPointer:
        return PointerToStr(m_pointer);
    default: {
        char scratch[64];
        size_t bytes = 0;
        str keep;
        // The text lies in the local scratch, so it is copied into the returned str.
        const char* text = TextOf(*this, scratch, bytes, keep);
        return str(text, static_cast<int>(bytes));
    }
    }
}

// ---------------------------------------------------------------------------
// TFormatScanner

TFormatScanner::TFormatScanner() : outData(m_inline), outCapacity(sizeof(m_inline)) {}

TFormatScanner::~TFormatScanner()
{
    // The output starts in the inline buffer, which must not be passed to free.
    if (outData != m_inline)
        free(outData);
}

// Appends raw bytes, with no meaning given to "%". Everything the scanner and the conversions
// produce passes through here, so the size limit is enforced in this one place.
void TFormatScanner::AppendOutput(const char* bytes, size_t count)
{
    if (count == 0)
        return;
    // Comparing with the remaining room avoids overflow in outSize + count, and clamping count
    // keeps outSize at or below kMaxOutput, so the subtraction does not wrap. cut is remembered
    // for StrFormatArgs to report.
    if (count > kMaxOutput - outSize) {
        cut = true;
        count = kMaxOutput - outSize;
        if (count == 0)
            return;
    }
    if (outSize + count > outCapacity) {
        size_t capacity = outCapacity * 2;
        while (capacity < outSize + count)
            capacity *= 2;
        char* grown = static_cast<char*>(malloc(capacity));
        // The old buffer is still in place at this point, so a failed allocation drops this piece
        // but keeps the earlier output.
        if (!grown)
            return;
        memcpy(grown, outData, outSize);
        if (outData != m_inline)
            free(outData);
        outData = grown;
        outCapacity = capacity;
    }
    memcpy(outData + outSize, bytes, count);
    outSize += count;
}

// Copies text between placeholders, turning "%%" into "%" and keeping a single "%" as it is.
void TFormatScanner::AppendLiteral(const char* bytes, size_t count)
{
    const char* end = bytes + count;
    while (bytes < end) {
        const char* percent = static_cast<const char*>(memchr(bytes, '%', static_cast<size_t>(end - bytes)));
        if (!percent) {
            AppendOutput(bytes, static_cast<size_t>(end - bytes));
            return;
        }
        // The + 1 copies the first percent sign along with the text before it; a second one is
        // then skipped. "50%% off" is appended as "50%" and " off".
        AppendOutput(bytes, static_cast<size_t>(percent - bytes) + 1);
        bytes = percent + 1;
        if (bytes < end && *bytes == '%')
            ++bytes;
    }
}

// Finds the next placeholder at or after the byte offset start and records its bounds and type. It
// writes no output and does not move position, and on failure the earlier results stay untouched.
bool TFormatScanner::ParsePlaceholder(const char* format, int formatBytes, int start)
{
    if (!format || start < 0)
        return false;
    int i = start;
    while (i < formatBytes) {
        const char* percent = static_cast<const char*>(memchr(format + i, '%', static_cast<size_t>(formatBytes - i)));
        if (!percent)
            return false;
        i = static_cast<int>(percent - format);
        if (i + 1 < formatBytes && format[i + 1] == '%') {
            i += 2;
            continue;
        }
        // Must come before the letter scan, which would otherwise read "%1% items" as a
        // placeholder ending at the "i". Just a single digit is accepted.
        if (i + 2 < formatBytes && format[i + 1] >= '0' && format[i + 1] <= '9' && format[i + 2] == '%') {
            placeholderStart = i;
            specStart = i;
            placeholderEnd = i + 2;
            argumentNumber = format[i + 1] - '0';
            typeCode = kFormatText;
            numbered = true;
            return true;
        }
        // Takes the first conversion letter, however far away, and leaves validation to ParseSpec.
        // In "5% bigger" the placeholder is "% bi", which is refused because "b" is no modifier.
        for (int j = i + 1; j < formatBytes; ++j) {
            if (IsConversionLetter(format[j])) {
                placeholderStart = i;
                specStart = i;
                placeholderEnd = j;
                // Marks an automatic placeholder; Next gives it its number.
                argumentNumber = -1;
                typeCode = TypeCodeOf(format[j], format[j - 1]);
                numbered = false;
                return true;
            }
        }
        return false;
    }
    return false;
}

// start counts bytes here, unlike the code-point positions of str.
bool TFormatScanner::ParsePlaceholder(const str& format, int start)
{
    return ParsePlaceholder(format.c_str(), format.ByteLength(), start);
}

// Appends the literal text before the next placeholder and steps past it. The caller must append
// the converted argument before calling again, or the pieces end up out of order. When no
// placeholder is left, the remaining text is appended and false is returned.
bool TFormatScanner::Next(const char* format, int formatBytes)
{
    if (ParsePlaceholder(format, formatBytes, position)) {
        AppendLiteral(format + position, static_cast<size_t>(placeholderStart - position));
        // Numbered placeholders do not advance the counter, so they can be mixed with automatic
        // ones without shifting them.
        if (!numbered)
            argumentNumber = nextAutomatic++;
        position = placeholderEnd + 1;
        return true;
    }
    if (format && position < formatBytes)
        AppendLiteral(format + position, static_cast<size_t>(formatBytes - position));
    // Further calls find nothing left and append nothing.
    position = formatBytes;
    return false;
}

bool TFormatScanner::Next(const str& format)
{
    return Next(format.c_str(), format.ByteLength());
}

// Returns the placeholder's own text, to be called with the format that was parsed. A numbered
// placeholder is reported as the "%s" it acts as, and the result is empty before the first
// successful parse.
str TFormatScanner::GetSpec(const char* format) const
{
    if (numbered)
        return str("%s");
    if (!format || placeholderStart < 0)
        return str();
    return str(format + specStart, placeholderEnd - specStart + 1);
}

str TFormatScanner::GetOutput() const
{
    return str(outData, static_cast<int>(outSize));
}

// ---------------------------------------------------------------------------
// StrFormat

str StrFormatArgs(const char* format, int formatBytes, const TFormatArg* args, int count)
{
    if (!format)
        return str();
    // A negative size means NUL-terminated text.
    if (formatBytes < 0)
        formatBytes = static_cast<int>(strlen(format));
    TFormatScanner scanner;
    // Without arguments no placeholder is looked for: "%d" stays in the output as written, though
    // "%%" still becomes "%".
    if (count <= 0 || !args) {
        scanner.AppendLiteral(format, static_cast<size_t>(formatBytes));
        return scanner.GetOutput();
    }
    while (scanner.Next(format, formatBytes)) {
        int n = scanner.argumentNumber;
        // A number outside 1 to count falls back to the first argument, which exists because count
        // is at least 1 here. With two arguments, "%0%", "%3%" and a third "%d" all show the first
        // one.
        const TFormatArg& arg = (n >= 1 && n <= count) ? args[n - 1] : args[0];
        ConvertArgument(scanner, format, formatBytes, arg);
    }
    if (scanner.cut)
        ReportCut(format, formatBytes);
    return scanner.GetOutput();
}

str StrFormat(const char* format)
{
    return StrFormatArgs(format, -1, nullptr, 0);
}

// Lets patterns already reported be logged again and frees the 256 places.
void ForgetReportedFormats()
{
    std::lock_guard<std::mutex> guard(ReportedLock());
    Reported().clear();
}

str IntToStr(int value)
{
    // The longest int, "-2147483648", takes 11 characters.
    char buffer[16];
    auto r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return str(buffer, static_cast<int>(r.ptr - buffer));
}

str PointerToStr(const void* pointer)
{
    if (!pointer)
        return str("[null]");
    // Two brackets, up to 16 hex digits and the NUL need 19 bytes.
    char buffer[32];
    int n = snprintf(buffer, sizeof(buffer), "[%llx]",
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
    return str(buffer, n);
}

}  // namespace TR50
