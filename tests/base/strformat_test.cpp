// Tests of type-safe formatting: numbered and printf-style placeholders,
// every argument kind, and patterns that must be refused harmlessly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "core/base/log.h"
#include "core/base/str.h"
#include "core/base/strformat.h"
#include "support/tempfolder.h"

using TR50::str;
using TR50::StrFormat;

namespace {

// Checks text formatting by comparing whole results with expected bytes. Most tests put their
// patterns in tables of deferred calls that one helper runs and compares; number specs are instead
// checked against snprintf, and the scanner that finds placeholders is also driven directly. The
// refusal test also reads back the log file, so it depends on process-wide state: the folder being
// logged to and the memory of patterns already reported. The expected strings hold the numbering
// rules too, since printf-style placeholders take arguments in turn while numbered ones leave that
// count alone.
std::string StdText(const str& s)
{
    // The length comes from the byte count and not from the terminator, so a stray zero byte
    // inside the result shows up as a mismatch instead of cutting the text short.
    return std::string(s.c_str(), static_cast<size_t>(s.ByteLength()));
}

// The call is stored as a function because each row passes different argument types and counts;
// wrapping it gives all rows one type, and the formatting runs inside the loop that names the row.
struct Case {
    const char* name;
    std::function<str()> format;
    std::string expected;
};

void RunCases(const std::vector<Case>& cases)
{
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the name tells
    // which row broke.
    for (const Case& c : cases)
        EXPECT_EQ(StdText(c.format()), c.expected) << c.name;
}

// A scoped enum does not convert to int by itself, so the formatter has to accept it as an
// argument kind of its own.
enum class Colour { Red = 3 };

TEST(StrFormat, Placeholders)
{
    // In "%d, %2%, %d" with 7, 8, 9 the first %d takes argument 1, %2% takes argument 2 without
    // moving the count, and the last %d takes automatic number 2, giving "7, 8, 8". A number
    // outside the arguments falls back to the first one, which is also how a single argument
    // serves three placeholders. In "50% sure" the space counts as a printf flag, so "% s" is
    // consumed and "ure" remains. A percent with no type letter after it stays as text.
    RunCases({
        {"numbered repeats", [] { return StrFormat("%1% and %1%", str("x")); }, "x and x"},
        {"numbered swaps", [] { return StrFormat("%2% %1%", str("a"), str("b")); }, "b a"},
        {"numbered takes no automatic number", [] { return StrFormat("%d, %2%, %d", 7, 8, 9); }, "7, 8, 8"},
        {"unknown number picks the first", [] { return StrFormat("%5%|%0%", str("a"), str("b")); }, "a|a"},
        {"one argument serves all", [] { return StrFormat("%d %d %d", 1); }, "1 1 1"},
        {"doubled percent is literal", [] { return StrFormat("%%d %d", 5); }, "%d 5"},
        {"trailing doubled percent", [] { return StrFormat("%d%%", 5); }, "5%"},
        {"three percent signs", [] { return StrFormat("%%%d", 5); }, "%5"},
        {"stray percent stays", [] { return StrFormat("%d items 100%", 5); }, "5 items 100%"},
        {"stray percent with doubled before", [] { return StrFormat("%d a%%b 1%", 5); }, "5 a%b 1%"},
        {"percent space s is a text placeholder", [] { return StrFormat("50% sure", str("x")); }, "50xure"},
        {"no arguments only halves percent pairs", [] { return StrFormat("%d%%"); }, "%d%"},
        {"no arguments from str", [] { return StrFormat(str("a%%b%1%")); }, "a%b%1%"},
        {"numbered and printf mixed",
         [] { return StrFormat("%2%: %s=%04d (%1%)", str("k"), 12); }, "12: k=0012 (k)"},
        {"non-ASCII literal text", [] { return StrFormat(str("\xC3\xA9 %d \xC3\xA9"), 5); }, "\xC3\xA9 5 \xC3\xA9"},
        {"empty format", [] { return StrFormat("", 5); }, ""},
    });
}

TEST(StrFormat, EachArgumentKind)
{
    // Made from a fixed number so that the printed text is known: 0x12ab is 4779 in decimal. The
    // pointer is formatted as a value and is not a real object.
    const void* pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(0x12ab));
    // A typed variable, so the argument is null text and not a null object pointer; the two print
    // differently, "(null)" against "[null]".
    const char* nullText = nullptr;
    // The value's kind and the spec are reconciled instead of trusting the spec. With %hd, 70000
    // wraps to 70000 - 65536 = 4464, while a 64-bit value prints in full even under plain %d.
    // Floats under %d lose their fraction, 1e30 stops at the largest 64-bit integer and NaN gives
    // 0. Text precision counts bytes but backs off to a character boundary: %.2s of "h\xC3\xA9llo"
    // would cut the two-byte letter, so just "h" is printed. Under %c, -1 and 0x110000 lie outside
    // Unicode and print nothing.
    RunCases({
        {"int", [] { return StrFormat("%d|%s|%5d|%-4d|%+d", -5, -5, 42, 7, 5); }, "-5|-5|   42|7   |+5"},
        {"int as hex and octal", [] { return StrFormat("%x|%08X|%o|%#x", 255, 0xabc, 8, 255); },
         "ff|00000ABC|10|0xff"},
        {"negative int as unsigned", [] { return StrFormat("%u|%x", -1, -1); }, "4294967295|ffffffff"},
        {"unsigned", [] { return StrFormat("%u|%s|%d", 4000000000u, 4000000000u, 7u); },
         "4000000000|4000000000|7"},
        {"bool", [] { return StrFormat("%s %s %d %c %c %.1f", true, false, true, true, false, true); },
         "[true] [false] 1 T F 1.0"},
        {"byte", [] { return StrFormat("%s|%02x|%c|%.1f", (unsigned char)200, (unsigned char)200,
                                       (unsigned char)65, (unsigned char)2); },
         "200|c8|A|2.0"},
        {"text", [] { return StrFormat("%s|%-6s|%6s|%c", "ab", "ab", "ab", "\xC3\xA9t\xC3\xA9"); },
         "ab|ab    |    ab|\xC3\xA9"},
        {"null text", [nullText] { return StrFormat("[%s][%c]", nullText, nullText); }, "[(null)][]"},
        {"str as number", [] { return StrFormat("%05d|%s|%x|%.2f", str("42"), str("42"), str("255"), str("2.5")); },
         "00042|42|ff|2.50"},
        {"str as character", [] { return StrFormat("%c", str("\xC3\xA9t\xC3\xA9")); }, "\xC3\xA9"},
        {"str that is not a number", [] { return StrFormat("%d", str("abc")); }, "0"},
        {"object pointer", [pointer] { return StrFormat("%s|%c", pointer, pointer); }, "[12ab]|#"},
        {"object pointer as integer", [pointer] { return StrFormat("%x|%d", pointer, pointer); }, "12ab|4779"},
        {"null object pointer", [] { return StrFormat("%s", static_cast<const int*>(nullptr)); }, "[null]"},
        {"code point", [] { return StrFormat("%c|%c|%c|%c", 233, 0x1D11E, -1, 0x110000); },
         "\xC3\xA9|\xF0\x9D\x84\x9E||"},
        {"code point zero prints nothing", [] { return StrFormat("[%c]", 0); }, "[]"},
        {"float", [] { return StrFormat("%4.1f FPS|%f|%.3f|%e|%g|%G", 3.14159f, 2.5, 1.0005, 12345.678, 0.0001,
                                        1e-10); },
         " 3.1 FPS|2.500000|1.000|1.234568e+04|0.0001|1E-10"},
        {"float widths and flags", [] { return StrFormat("[%8.2f][%-8.2f][%+.1f][%08.3f]", 3.14159, 3.14159, 2.0,
                                                         -1.5); },
         "[    3.14][3.14    ][+2.0][-001.500]"},
        {"long float", [] { return StrFormat("%Lf|%Lg", 1.5, 0.25); }, "1.500000|0.25"},
        {"float as integer is its integer part", [] { return StrFormat("%d|%d|%d", 3.9, -3.9, 1e30); },
         "3|-3|9223372036854775807"},
        {"float as text", [] { return StrFormat("%s", 2.5); }, "2.5"},
        {"int as float", [] { return StrFormat("%f|%.0f", 2, 7u); }, "2.000000|7"},
        {"not a number", [] { return StrFormat("%f|%d", std::nan(""), std::nan("")); }, "nan|0"},
        {"64-bit values print in full", [] { return StrFormat("%d|%lld|%u|%x", int64_t(1) << 40, int64_t(-5),
                                                              uint64_t(1) << 33, uint64_t(0xffffffffff)); },
         "1099511627776|-5|8589934592|ffffffffff"},
        {"length modifiers fit the value", [] { return StrFormat("%ld|%lu|%hd|%hhx|%zu|%I64d|%jd", 5, 6u, 70000,
                                                                 0x1ff, 8u, 9, 10); },
         "5|6|4464|ff|8|9|10"},
        {"char", [] { return StrFormat("%s|%d|%c", 'A', 'A', 'A'); }, "A|65|A"},
        {"enum", [] { return StrFormat("%d", Colour::Red); }, "3"},
        {"short and long", [] { return StrFormat("%d|%d", short(-7), 123456789012L); }, "-7|123456789012"},
        {"wide text marker", [] { return StrFormat("%ws|%ls|%lc", "ab", "cd", 233); }, "ab|cd|\xC3\xA9"},
        {"text precision never splits a character",
         [] { return StrFormat("[%.2s][%.3s][%.0s]", "h\xC3\xA9llo", "h\xC3\xA9llo", "x"); },
         "[h][h\xC3\xA9][]"},
        {"atlas report arguments",
         [] { return StrFormat("%s %d %d %d %d %u %u", str("tex"), 1, 2, 3, 4, 5u, 6u); }, "tex 1 2 3 4 5 6"},
        {"object pointer, str, int, text",
         [] { return StrFormat("[%p:%s] %d %s", static_cast<const void*>(nullptr), str("w"), 3, "t"); },
         "[(nil):w] 3 t"},
    });
}

// Numbers under printf specs print exactly what the C library prints for
// the same spec and value.
TEST(StrFormat, NumbersMatchTheCLibrary)
{
    // Each spec consumes exactly one int, because it is passed unchanged to snprintf with a single
    // value; a spec needing two arguments would make that call undefined.
    const char* intSpecs[] = {"%d", "%5d", "%-5d", "%05d", "%-05d", "%x", "%08X", "%u", "%+d", "% d",
                              "%.3d", "%#o", "%i", "%3x", "%-3u"};
    // The limits are included because the magnitude of INT32_MIN does not fit an int, and 0
    // because precision and the # flag treat it specially.
    const int ints[] = {0, 7, -42, INT32_MIN, INT32_MAX, 0xbeef};
    for (const char* spec : intSpecs) {
        for (int value : ints) {
            // The longest result here is 12 characters, INT32_MIN or -42 in octal with its leading
            // 0, so nothing is truncated.
            char expected[64];
            snprintf(expected, sizeof(expected), spec, value);
            EXPECT_EQ(StdText(StrFormat(spec, value)), expected) << spec << " " << value;
        }
    }
    const char* floatSpecs[] = {"%f", "%.0f", "%10.3f", "%-10.3f", "%010.3f", "%e", "%.2e", "%g", "%.3g",
                                "%012g", "%+f", "%#g", "%G", "%E", "%-12e", "% .1f", "%5.1f"};
    // Negative zero must keep its sign, and the infinities must print as words that zero padding
    // does not fill with zeros.
    const double doubles[] = {0.0, -0.0, 1.5, -2.25, 1e-7, 123456789.125, 1e300, 0.1, HUGE_VAL, -HUGE_VAL};
    for (const char* spec : floatSpecs) {
        for (double value : doubles) {
            // 1e300 under %f needs 301 digits, a point and 6 decimals, 308 characters, so the 64
            // bytes used for integers would not do. Enlarge this before adding bigger values or
            // precisions.
            char expected[512];
            snprintf(expected, sizeof(expected), spec, value);
            EXPECT_EQ(StdText(StrFormat(spec, value)), expected) << spec << " " << value;
        }
    }
}

TEST(StrFormat, LongOutput)
{
    // Long enough that a result built in a modest fixed buffer would come out cut.
    std::string big(5000, 'q');
    EXPECT_EQ(StdText(StrFormat("<%s>", str(big.c_str()))), "<" + big + ">");
    // The digit is followed by 4999 padding spaces and then the bar, which makes 5001 bytes.
    str wide = StrFormat("%-5000d|", 1);
    EXPECT_EQ(wide.ByteLength(), 5001);
    EXPECT_EQ(wide.CharAt(0), '1');
    // A negative index counts from the end, so -1 reads the last character.
    EXPECT_EQ(wide.CharAt(-1), '|');
    std::string manyPieces;
    std::string expected;
    // Here the number of pieces is large and each piece small: 300 placeholders, all naming the
    // same argument, yield 900 bytes.
    for (int i = 0; i < 300; ++i) {
        manyPieces += "%1%,";
        expected += "ab,";
    }
    EXPECT_EQ(StdText(StrFormat(str(manyPieces.c_str()), str("ab"))), expected);

    // A pattern cannot make the output grow without bound.
    std::string greedy;
    // A width of 65536 is still accepted, so these 300 placeholders ask for 19,660,800 bytes in
    // total.
    for (int i = 0; i < 300; ++i)
        greedy += "%65536d";
    str capped = StrFormat(str(greedy.c_str()), 1);
    // The length must equal the limit exactly: output is filled up to the cap and cut there,
    // neither dropped as a whole nor stopped at the last placeholder that fits.
    EXPECT_EQ(static_cast<size_t>(capped.ByteLength()), TR50::TFormatScanner::kMaxOutput);
}

// Placeholders that would write memory, read arguments that were not
// passed, or that are not specs at all print nothing.
TEST(StrFormat, RefusedPlaceholdersPrintNothing)
{
    // A refused placeholder is removed from the output but still uses up its automatic number, so
    // "%*d|%d" with 1 and 2 gives "|2", not "|1". The scan runs from the percent sign to the next
    // type letter: in "100%, done" it swallows "%, d" and leaves "one". Widths and precisions of
    // 999999999 are refused outright instead of being reduced.
    RunCases({
        {"n writes memory", [] { return StrFormat("a%nb", 5); }, "ab"},
        {"n with a length", [] { return StrFormat("a%lln|%d", 5); }, "a|5"},
        {"star width", [] { return StrFormat("[%*d]", 5); }, "[]"},
        {"star precision", [] { return StrFormat("[%.*f]", 5); }, "[]"},
        {"positional", [] { return StrFormat("[%1$s]", str("x")); }, "[]"},
        {"unknown length letter", [] { return StrFormat("[%Zo]", 5); }, "[]"},
        {"words between", [] { return StrFormat("100%, done %d", 5); }, "100one 5"},
        {"huge width", [] { return StrFormat("[%999999999d]", 5); }, "[]"},
        {"huge precision", [] { return StrFormat("[%.999999999f]", 5.0); }, "[]"},
        {"refusal keeps the numbering", [] { return StrFormat("%*d|%d", 1, 2); }, "|2"},
        {"numbered still works after", [] { return StrFormat("%n%1%", str("x")); }, "x"},
    });
}

TEST(StrFormat, RefusalIsLoggedOncePerPattern)
{
    TR50Test::TempFolder folder("strformat_log");
    // Reported patterns are remembered for the whole process. Without this reset, a repeated run
    // of the test in one process would find no new log line.
    TR50::ForgetReportedFormats();
    TR50::SetLogFolder(folder.Path().c_str());
    const str pattern("unique refused %n pattern %d");
    // The refused %n takes automatic number 1, so %d gets number 2, which does not exist, and
    // falls back to the single argument.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(StdText(StrFormat(pattern, 1)), "unique refused  pattern 1");
    // The returned text is ignored here; the call is made for its log line.
    StrFormat("another %*d refused", 1);
    // The folder setting is global, so it is reset before the temporary folder goes out of scope
    // and other tests do not inherit it.
    TR50::SetLogFolder(nullptr);

    std::ifstream file(folder / "logfile.txt");
    std::stringstream content;
    content << file.rdbuf();
    const std::string log = content.str();
    size_t count = 0;
    // Counts occurrences of the text, not lines, so a result of 1 also requires the report to
    // quote the pattern a single time.
    for (size_t at = log.find("unique refused"); at != std::string::npos; at = log.find("unique refused", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << log;
    EXPECT_NE(log.find("%n"), std::string::npos) << log;
    // A second pattern is still reported after the first, which shows that the limit applies per
    // pattern and not to refusals as a whole.
    EXPECT_NE(log.find("another %*d refused"), std::string::npos) << log;
}

TEST(StrFormat, ScannerFindsPlaceholders)
{
    struct ScanCase {
        const char* format;
        // Byte offset at which the scan begins; the row with 2 starts behind its first placeholder
        // and must find the next one.
        int start;
        bool found;
        int placeholderStart;
        // Offset of the placeholder's last byte, inclusive: in "ab %-5.2f cd" the percent sign is
        // at 3 and the f at 8.
        int end;
        int typeCode;
        // The argument named by a numbered placeholder, or -1 for a printf-style one, since
        // ParsePlaceholder does not assign automatic numbers; Next does.
        int number;
        // A numbered placeholder has no printf spec of its own, so "%3%" is reported as "%s" with
        // the text type.
        const char* spec;
    };
    const ScanCase cases[] = {
        {"ab %-5.2f cd", 0, true, 3, 8, TR50::kFormatFloat, -1, "%-5.2f"},
        {"%Lg", 0, true, 0, 2, TR50::kFormatLongFloat, -1, "%Lg"},
        {"x %3% y", 0, true, 2, 4, TR50::kFormatText, 3, "%s"},
        {"%%d %c", 0, true, 4, 5, TR50::kFormatChar, -1, "%c"},
        {"%%", 0, false, -1, -1, 0, -1, ""},
        {"50% sure", 0, true, 2, 4, TR50::kFormatText, -1, "% s"},
        {"%08x", 0, true, 0, 3, TR50::kFormatInteger, -1, "%08x"},
        {"100%", 0, false, -1, -1, 0, -1, ""},
        {"%d %s", 2, true, 3, 4, TR50::kFormatText, -1, "%s"},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.format);
        // A fresh scanner for each row keeps positions and numbers found in one row out of the
        // next.
        TR50::TFormatScanner scanner;
        str format(c.format);
        EXPECT_EQ(scanner.ParsePlaceholder(format, c.start), c.found) << c.format;
        // Rows without a placeholder fill the remaining columns with dummies, which must not be
        // compared.
        if (!c.found)
            continue;
        EXPECT_EQ(scanner.placeholderStart, c.placeholderStart) << c.format;
        EXPECT_EQ(scanner.placeholderEnd, c.end) << c.format;
        EXPECT_EQ(scanner.typeCode, c.typeCode) << c.format;
        EXPECT_EQ(scanner.argumentNumber, c.number) << c.format;
        EXPECT_EQ(StdText(scanner.GetSpec(format)), c.spec) << c.format;
    }

    // Next hands out automatic numbers and collects the literal text.
    TR50::TFormatScanner scanner;
    // The calls collect "a%", then " b", then " c". The numbers are 1 for %d, 2 for %2%, and again
    // 2 for %s, because the numbered placeholder did not advance the count.
    str format("a%%%d b%2% c%s d%");
    ASSERT_TRUE(scanner.Next(format));
    EXPECT_EQ(scanner.argumentNumber, 1);
    ASSERT_TRUE(scanner.Next(format));
    EXPECT_EQ(scanner.argumentNumber, 2);
    ASSERT_TRUE(scanner.Next(format));
    EXPECT_EQ(scanner.argumentNumber, 2);
    EXPECT_EQ(scanner.nextAutomatic, 3);
    // The call that finds nothing more also appends the remaining text " d%", so it has to come
    // before the output is read.
    EXPECT_FALSE(scanner.Next(format));
    EXPECT_EQ(StdText(scanner.GetOutput()), "a% b c d%");
}

TEST(StrFormat, SetFormatAndSmallConversions)
{
    // Starts with text so that the checks show SetFormat replacing the old content and not
    // appending to it.
    str s("old");
    s.SetFormat("%d-%d", 1, 2);
    EXPECT_EQ(StdText(s), "1-2");
    s.SetFormat(str("%s!"), str("x"));
    EXPECT_EQ(StdText(s), "x!");
    // Unsigned chars are formatted as numbers under %02x, two digits each, so 1, 2, 255 and then 4
    // give "0102ff4".
    s.SetFormat("%02x%02x%02x%d", (unsigned char)1, (unsigned char)2, (unsigned char)255, 4);
    EXPECT_EQ(StdText(s), "0102ff4");
    EXPECT_EQ(StdText(TR50::IntToStr(-12)), "-12");
    EXPECT_EQ(StdText(TR50::IntToStr(INT32_MIN)), "-2147483648");
    EXPECT_EQ(StdText(TR50::PointerToStr(nullptr)), "[null]");
    // The value needs 36 bits, so a conversion that passed through a 32-bit integer would lose the
    // leading digit.
    EXPECT_EQ(StdText(TR50::PointerToStr(reinterpret_cast<const void*>(static_cast<uintptr_t>(0xdeadbeef0)))),
              "[deadbeef0]");
}

}  // namespace
