// Tests of the string value: lengths and positions over UTF-8, search and
// replace, copy on write, malformed input and the free UTF-8 helpers.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/str.h"

using TR50::codepoint;
using TR50::str;

namespace {

// Copies by byte count, not up to the first NUL, so a comparison also sees what follows an
// embedded NUL.
std::string S(const str& s)
{
    return std::string(s.c_str(), static_cast<size_t>(s.ByteLength()));
}

// Decodes a well-formed UTF-8 text into code points, independently of str.
std::vector<codepoint> Decode(const std::string& text)
{
    // The input must be well formed: the inner loop trusts the lead byte and reads its
    // continuation bytes without checking that they exist.
    std::vector<codepoint> out;
    for (size_t i = 0; i < text.size();) {
        // The unsigned type matters: where plain char is signed, bytes from 0x80 up would be
        // negative and all be taken for one-byte characters.
        unsigned char c = text[i];
        int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // Shifting 0x7F by n leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for n =
        // 2, 3 or 4. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
        codepoint cp = n == 1 ? c : (c & (0x7F >> n));
        for (int k = 1; k < n; ++k)
            cp = (cp << 6) | (text[i + k] & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

TEST(Str, EmptyStringsBehaveAlike)
{
    // These reach emptiness by different routes: default construction, an empty literal, a null
    // pointer, a zero byte count and a Mid that starts past the end. Callers must not be able to
    // tell them apart.
    const str values[] = {str(), str(""), str(static_cast<const char*>(nullptr)), str("abc", 0), str("x").Mid(5)};
    for (const str& s : values) {
        SCOPED_TRACE(testing::Message() << "value " << (&s - values));
        EXPECT_TRUE(s.IsEmpty());
        EXPECT_FALSE(s.IsNotEmpty());
        EXPECT_NE(s.c_str(), nullptr);
        // EXPECT_NE records a failure but does not stop the test, so this guard keeps the next
        // check from dereferencing null.
        if (!s.c_str())
            continue;
        EXPECT_EQ(s.c_str()[0], '\0');
        EXPECT_EQ(s.Length(), 0);
        EXPECT_EQ(s.ByteLength(), 0);
        EXPECT_TRUE(s.IsAscii());
        EXPECT_EQ(s.CharAt(0), 0);
        EXPECT_EQ(s.Find(str("a")), -1);
        EXPECT_TRUE(s == str());
        EXPECT_EQ(s.Compare(str("")), 0);
    }
}

TEST(Str, CharacterAndByteLengths)
{
    struct Case {
        const char* text;
        int length;
        int bytes;
        bool ascii;
    };
    // A malformed sequence still counts as characters. A lead byte claims as many bytes as it
    // announces, or as many as are left, so E0 followed by "ab" is one character of three bytes,
    // while each stray continuation byte counts as one. The literal is split there because the hex
    // escape would otherwise take in the letters a and b.
    const Case cases[] = {
        {"abc", 3, 3, true},
        {"h\xC3\xA9llo", 5, 6, false},                 // é
        {"\xE2\x82\xAC", 1, 3, false},                 // €
        {"\xF0\x9D\x84\x9E!", 2, 5, false},            // 𝄞!
        {"\xC3", 1, 1, false},                         // lead byte alone
        {"a\xE2\x82", 2, 3, false},                    // truncated 3-byte sequence at the end
        {"\x80\x80", 2, 2, false},                     // stray continuation bytes
        {"\xE0" "ab", 1, 3, false},                    // a lead byte swallows what follows
    };
    for (const Case& c : cases) {
        str s(c.text);
        EXPECT_EQ(s.Length(), c.length) << c.text;
        EXPECT_EQ(s.ByteLength(), c.bytes) << c.text;
        EXPECT_EQ(s.IsAscii(), c.ascii) << c.text;
        // The free helper must agree with the member. It takes no length and stops at the NUL, so
        // no row may contain an embedded one.
        EXPECT_EQ(TR50::Utf8Length(c.text), c.length) << c.text;
    }
}

TEST(Str, CharAtCountsCodePointsAndResolvesNegativeIndices)
{
    struct Case {
        const char* text;
        int index;
        codepoint expected;
    };
    // A negative index counts from the end and stops at the first character, so -10 on "abc" gives
    // 'a'. An index at or past the length gives 0 instead. In the four-character text, -3 resolves
    // to 4 - 3 = 1, the euro sign.
    const Case cases[] = {
        {"abc", -1, 'c'},
        {"abc", 3, 0},
        {"abc", -10, 'a'},
        {"abc", 100, 0},
        {"h\xC3\xA9llo", 1, 0xE9},
        {"h\xC3\xA9llo", 2, 'l'},
        {"h\xE2\x82\xAC\xF0\x9D\x84\x9Ex", 2, 0x1D11E},
        {"h\xE2\x82\xAC\xF0\x9D\x84\x9Ex", -1, 'x'},
        {"h\xE2\x82\xAC\xF0\x9D\x84\x9Ex", -3, 0x20AC},
        {"a\xC3", 1, 0},        // truncated sequence decodes to 0
        {"\xC3(", 0, 0},        // following byte lacks its top bit
    };
    for (const Case& c : cases)
        EXPECT_EQ(str(c.text).CharAt(c.index), c.expected) << c.text << " @" << c.index;
}

TEST(Str, SequentialCharAtMatchesDecodingInBothDirections)
{
    std::string text;
    // Cycles through characters of 2, 1, 3 and 4 bytes, so a byte offset cannot be worked out from
    // an index by one fixed factor. The 200 characters take 500 bytes.
    for (int i = 0; i < 200; ++i)
        text += (i % 4 == 0) ? "\xC3\xA9" : (i % 4 == 1) ? "x" : (i % 4 == 2) ? "\xE2\x82\xAC" : "\xF0\x9D\x84\x9E";
    const std::vector<codepoint> expected = Decode(text);
    str s(text.c_str());
    // This one is an ASSERT because the loops below index expected by positions of s; a longer s
    // would read outside the vector.
    ASSERT_EQ(s.Length(), static_cast<int>(expected.size()));
    for (int i = 0; i < s.Length(); ++i)
        EXPECT_EQ(s.CharAt(i), expected[i]) << i;
    for (int i = s.Length() - 1; i >= 0; --i)
        EXPECT_EQ(s.CharAt(i), expected[i]) << i;
    // Jumps that exercise forward from cache, backward from cache and restart.
    for (int i : {150, 10, 149, 80, 199, 0, 101, 100, 3})
        EXPECT_EQ(s.CharAt(i), expected[i]) << i;
}

TEST(Str, Mid)
{
    struct Case {
        const char* text;
        int start;
        int count;
        const char* expected;
    };
    // A count of -1 means the rest of the text, but -5 gives an empty result. A start too far
    // below zero is clamped first and the count then applies in full: -30 with count 2 yields
    // "ab". A count that runs past the end is cut short.
    const Case cases[] = {
        {"h\xC3\xA9llo", 1, -1, "\xC3\xA9llo"},
        {"h\xC3\xA9llo", 4, 10, "o"},
        {"h\xC3\xA9llo", 5, -1, ""},
        {"h\xC3\xA9llo", 1, 1, "\xC3\xA9"},
        {"abcdef", -3, 2, "de"},
        {"abcdef", -30, 2, "ab"},
        {"abc", 1, 0, ""},
        {"abc", 1, -5, ""},
        {"", 0, -1, ""},
    };
    for (const Case& c : cases) {
        str m = str(c.text).Mid(c.start, c.count);
        EXPECT_EQ(S(m), c.expected) << c.text << " " << c.start << " " << c.count;
        // The lengths are checked apart from the bytes because a piece could hold the right text
        // and still carry wrong counts.
        EXPECT_EQ(m.ByteLength(), static_cast<int>(strlen(c.expected)));
        EXPECT_EQ(m.Length(), TR50::Utf8Length(c.expected));
    }
}

TEST(Str, FindWithFlagsAndStarts)
{
    const int D = str::kDefaultStart;
    struct Case {
        const char* haystack;
        const char* needle;
        int flags;
        int start;
        int expected;
    };
    // Starts and results are in characters, so "l" in the accented word is found at 2 although its
    // byte offset is 3. kAfterMatch returns the position behind the match. kAnchored accepts a
    // match only at the start itself. With kBackwards the start is the last position where a match
    // may begin, inclusive: start 3 finds the "a" at 3, and start 1 in "aba" falls back to 0. A
    // start of 100 is clamped when searching backwards, but a forward search from 10 in "abc"
    // finds nothing.
    const Case cases[] = {
        {"abc", "b", str::kAfterMatch, D, 2},
        {"abc", "c", str::kAnchored, 1, -1},
        {"abc", "b", str::kAnchored, 1, 1},
        {"aba", "a", str::kBackwards, D, 2},
        {"aba", "a", str::kBackwards, 1, 0},
        {"abcabc", "bc", 0, 2, 4},
        {"abcabc", "a", str::kBackwards, 3, 3},
        {"abca", "a", str::kBackwards, 100, 3},
        {"abc", "a", 0, 10, -1},
        {"abc", "z", 0, D, -1},
        {"abc", "abcd", 0, D, -1},
        {"xAbcABC", "abc", str::kIgnoreCase, D, 1},
        {"xAbcABC", "abc", str::kIgnoreCase | str::kBackwards, D, 4},
        {"xAbcABC", "abc", 0, D, -1},
        {"h\xC3\xA9llo", "l", 0, D, 2},
        {"h\xC3\xA9llo", "l", 0, 3, 3},
        {"h\xC3\xA9llo", "\xC3\xA9", str::kAfterMatch, D, 2},
        {"h\xC3\xA9llo", "lo", 0, -2, 3},
        {"", "a", 0, D, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str(c.haystack).Find(str(c.needle), c.flags, c.start), c.expected)
            << c.haystack << " / " << c.needle << " flags " << c.flags << " start " << c.start;
}

TEST(Str, FindCharAndFindFirstOf)
{
    str s("h\xC3\xA9llo w\xC3\xA9");
    EXPECT_EQ(s.FindChar(0xE9), 1);
    EXPECT_EQ(s.FindChar(0xE9, str::kAfterMatch), 2);
    EXPECT_EQ(s.FindChar(0xE9, str::kBackwards), 7);
    EXPECT_EQ(s.FindChar('L', str::kIgnoreCase), 2);
    EXPECT_EQ(s.FindChar('z'), -1);
    // 0xFFFF has no encoding here and 0 must not match the terminating NUL, so both report no
    // match.
    EXPECT_EQ(s.FindChar(0xFFFF), -1);
    EXPECT_EQ(s.FindChar(0), -1);

    // The argument is a set of characters, not a substring: 'o' at 4 comes before the space at 5,
    // and starting from 5 the space itself is found.
    EXPECT_EQ(str("hello world").FindFirstOf(str(" o")), 4);
    EXPECT_EQ(str("hello world").FindFirstOf(str(" o"), 5), 5);
    EXPECT_EQ(str("hello world").FindFirstOf(str("xyz")), -1);
    EXPECT_EQ(str("hello world").FindFirstOf(str("d"), 11), -1);
    // The set is matched by whole characters, not bytes; the accented letter at 1 precedes the
    // first 'l' at 2.
    EXPECT_EQ(s.FindFirstOf(str("l\xC3\xA9")), 1);
    EXPECT_EQ(s.FindFirstOf(str("")), -1);
}

TEST(Str, Replace)
{
    const int D = str::kDefaultStart;
    struct Case {
        const char* text;
        const char* oldText;
        const char* newText;
        int flags;
        int start;
        const char* expected;
        int count;
    };
    // The return value is the number of replacements. Inserted text is not searched again: "aaa"
    // with "a" turned into "aa" ends at six letters, where rescanning would never finish. Without
    // kReplaceAll one match changes, the last one under kBackwards. A start of 2 skips the "b" at
    // 1 and reaches the one at 4.
    const Case cases[] = {
        {"a%%b%%c", "%%", "%", str::kReplaceAll, D, "a%b%c", 2},
        {"aaa", "a", "aa", str::kReplaceAll, D, "aaaaaa", 3},
        {"Hello hello", "HELLO", "bye", str::kIgnoreCase | str::kReplaceAll, D, "bye bye", 2},
        {"abcabc", "b", "", 0, D, "acabc", 1},
        {"abcabc", "b", "X", str::kBackwards, D, "abcaXc", 1},
        {"abab", "ab", "x", str::kReplaceAll | str::kBackwards, D, "xx", 2},
        {"abcabc", "b", "X", str::kReplaceAll, 2, "abcaXc", 1},
        {"h\xC3\xA9\xC3\xA9", "\xC3\xA9", "e", str::kReplaceAll, D, "hee", 2},
        {"xyz", "q", "r", str::kReplaceAll, D, "xyz", 0},
        {"xyz", "", "r", str::kReplaceAll, D, "xyz", 0},  // an empty needle replaces nothing
        {"", "a", "b", str::kReplaceAll, D, "", 0},
    };
    for (const Case& c : cases) {
        str s(c.text);
        EXPECT_EQ(s.Replace(str(c.oldText), str(c.newText), c.flags, c.start), c.count) << c.text;
        EXPECT_EQ(S(s), c.expected) << c.text;
        EXPECT_EQ(s.Length(), TR50::Utf8Length(c.expected)) << c.text;
    }
}

TEST(Str, InsertAndErase)
{
    struct Case {
        std::function<void(str&)> change;
        const char* expected;
    };
    // Positions past the end are harmless: Erase does nothing and Insert appends. Insert at -1
    // goes before the last character, giving "hell_o". In the last row the argument is the string
    // being changed, so its old bytes must be used even while the text grows: "he" + "hello" +
    // "llo".
    const Case cases[] = {
        {[](str& s) { s.Erase(-2); }, "hel"},
        {[](str& s) { s.Erase(1, 2); }, "hlo"},
        {[](str& s) { s.Erase(3, 100); }, "hel"},
        {[](str& s) { s.Erase(10); }, "hello"},
        {[](str& s) { s.Erase(0, 0); }, "hello"},
        {[](str& s) { s.Insert(0, str("X")); }, "Xhello"},
        {[](str& s) { s.Insert(2, str("\xC3\xA9")); }, "he\xC3\xA9llo"},
        {[](str& s) { s.Insert(99, str("!")); }, "hello!"},
        {[](str& s) { s.Insert(-1, str("_")); }, "hell_o"},
        {[](str& s) { s.Insert(2, str()); }, "hello"},
        {[](str& s) { s.Insert(2, s); }, "hehellollo"},
    };
    for (const Case& c : cases) {
        str s("hello");
        s.CharAt(4);  // fill the position cache first: changes must reset it
        c.change(s);
        EXPECT_EQ(S(s), c.expected);
        EXPECT_EQ(s.Length(), TR50::Utf8Length(c.expected));
        const std::vector<codepoint> expected = Decode(c.expected);
        // Reading from the last character down makes the first lookup after the change a distant
        // one, where a stale cached position would give a wrong character.
        for (int i = static_cast<int>(expected.size()) - 1; i >= 0; --i)
            EXPECT_EQ(s.CharAt(i), expected[i]) << c.expected << " @" << i;
    }
}

TEST(Str, AppendingKeepsLengthsRight)
{
    str s("ab");
    // Code points that cannot be encoded, 0 and negative values add nothing, so neither count may
    // move.
    s.AppendChar(0xFFFF);
    s.AppendChar(0);
    s.AppendChar(-3);
    EXPECT_EQ(S(s), "ab");
    EXPECT_EQ(s.Length(), 2);
    EXPECT_EQ(s.ByteLength(), 2);

    EXPECT_TRUE(str(0x110000).IsEmpty());
    EXPECT_TRUE(str(-1).IsEmpty());
    EXPECT_EQ(S(str(0xE9)), "\xC3\xA9");

    s.AppendChar(0x1D11E);
    EXPECT_EQ(s.Length(), 3);
    EXPECT_EQ(s.ByteLength(), 6);
    s += str("\xC3\xA9");
    // The count given to Append is in bytes, so only "xy" is added.
    s.Append("xyz", 2);
    EXPECT_EQ(S(s), "ab\xF0\x9D\x84\x9E\xC3\xA9xy");
    EXPECT_EQ(s.Length(), 6);
    // Source and target are the same object here; the length to copy must be the one from before
    // the append, giving 6 + 6 = 12.
    s += s;
    EXPECT_EQ(s.Length(), 12);
    // Byte offset 2 follows "ab", and the 4 bytes there are exactly U+1D11E, so one character is
    // added. The pointer leads into the string's own buffer, which must not be released or
    // overwritten before the bytes are copied.
    s.Append(s.c_str() + 2, 4);  // part of itself
    EXPECT_EQ(s.Length(), 13);
    EXPECT_EQ(s.CharAt(-1), 0x1D11E);

    // Appending completes a truncated sequence: the count must follow.
    str t("a\xC3");
    EXPECT_EQ(t.Length(), 2);
    // The lone A9 would count as one character by itself, but here it completes the sequence begun
    // by C3. Adding the two counts would give 3 instead of 2.
    t += str("\xA9");
    EXPECT_EQ(t.Length(), 2);
    EXPECT_EQ(t.CharAt(1), 0xE9);

    EXPECT_EQ(S(str("ab") + str("cd")), "abcd");
    EXPECT_EQ(S(str("ab") + codepoint(0xE9)), "ab\xC3\xA9");
    EXPECT_EQ(S("x" + str("y")), "xy");
}

TEST(Str, ChangingACopyLeavesTheOriginal)
{
    // Each change must really alter "aBc", as the check on the copy demands. That is why the text
    // has a capital for MakeLower and Replace to act on, and why Reserve is followed by an append.
    const std::function<void(str&)> changes[] = {
        [](str& s) { s += str("!"); },
        [](str& s) { s.Append("?", 1); },
        [](str& s) { s.AppendChar(0xE9); },
        [](str& s) { s.Insert(1, str("-")); },
        [](str& s) { s.Erase(0, 1); },
        [](str& s) { s.Replace(str("B"), str("x")); },
        [](str& s) { s.MakeLower(); },
        [](str& s) { s.Reserve(100); s += str("x"); },
        [](str& s) { s.Printf("%d", 7); },
        [](str& s) { s.Assign("new"); },
    };
    for (const auto& change : changes) {
        str original("aBc");
        str copy = original;
        // Copying shares the record and raises its count to 2. The change must then move the copy
        // to a record of its own, which brings the original's count back to 1.
        EXPECT_EQ(copy.GetRecord(), original.GetRecord());
        EXPECT_EQ(original.GetRecord()->refCount.load(), 2);
        change(copy);
        EXPECT_EQ(S(original), "aBc");
        EXPECT_NE(S(copy), "aBc");
        EXPECT_EQ(original.GetRecord()->refCount.load(), 1);

        // And the other way round.
        str first("aBc");
        // This takes the assignment operator instead of the copy constructor, and changes the
        // source instead of the copy.
        str second;
        second = first;
        change(first);
        EXPECT_EQ(S(second), "aBc");
    }
    str self("keep");
    const TR50::TStrRecord* rec = self.GetRecord();
    str& alias = self;  // the same object, without the compiler's self-assignment warning
    // With a count of 1, an assignment that released the old record before taking the new one
    // would destroy the text it is about to keep.
    self = alias;
    EXPECT_EQ(self.GetRecord(), rec);
    EXPECT_EQ(rec->refCount.load(), 1);
}

TEST(Str, ReserveNeverLosesText)
{
    str s("h\xC3\xA9llo");
    // Has the length counted before the buffer changes, so the later check shows that Reserve
    // keeps it right.
    s.Length();
    // Two bytes are fewer than the six in use: a small request must neither cut the text nor take
    // the capacity below 16.
    s.Reserve(2);
    EXPECT_EQ(S(s), "h\xC3\xA9llo");
    EXPECT_GE(s.GetRecord()->capacity, 16);
    s.Reserve(500);
    EXPECT_EQ(s.GetRecord()->capacity, 500);
    EXPECT_EQ(s.Length(), 5);

    // A reservation made before building a text is used, not dropped, by
    // every way of adding to it.
    const std::function<void(str&)> builds[] = {
        [](str& t) { t += str("abc"); },
        [](str& t) { t.Append("abc", 3); },
        [](str& t) { t.AppendChar('a'); },
        [](str& t) { t.Insert(0, str("abc")); },
    };
    for (const auto& build : builds) {
        str t;
        t.Reserve(64);
        // Remembering the record's address shows whether a build step swapped it. Adding to an
        // empty string is the tempting case: simply sharing the argument's record would give the
        // right text but lose the reservation.
        const TR50::TStrRecord* reserved = t.GetRecord();
        build(t);
        // The second run adds to a text that is no longer empty, which may take another path than
        // the first.
        build(t);
        EXPECT_EQ(t.GetRecord(), reserved);
        EXPECT_EQ(t.GetRecord()->capacity, 64);
        EXPECT_EQ(t.Length(), t.ByteLength());
    }
}

TEST(Str, PrintfAnyLength)
{
    std::string big(5000, 'x');
    str s;
    s.Printf("%s", big.c_str());
    EXPECT_EQ(s.ByteLength(), 5000);
    EXPECT_EQ(S(s), big);
    EXPECT_EQ(S(TR50::StrPrintf("%d-%s-%.2f", 5, "x", 1.5)), "5-x-1.50");
    // With its NUL this text needs 4096 bytes, and the one below needs 4097, so the pair tests
    // both sides of that size.
    std::string exact(4095, 'y');
    EXPECT_EQ(S(TR50::StrPrintf("%s", exact.c_str())), exact);
    exact += 'y';
    EXPECT_EQ(S(TR50::StrPrintf("%s", exact.c_str())), exact);
}

TEST(Str, CompareAndEquality)
{
    EXPECT_FALSE(str("Hello") == str("hello"));
    EXPECT_TRUE(str("Hello") != str("hello"));
    EXPECT_EQ(str("Hello").Compare(str("hello"), str::kIgnoreCase), 0);
    EXPECT_NE(str("Hello").Compare(str("hello")), 0);
    EXPECT_TRUE(str("abc") == "abc");
    EXPECT_TRUE("abc" == str("abc"));
    EXPECT_TRUE(str() == str(""));
    EXPECT_TRUE(str() < str("a"));
    EXPECT_FALSE(str("a") < str());
    EXPECT_TRUE(str("a") < str("b"));
    EXPECT_TRUE(str("ab") < str("abc"));
    // 'z' is 0x7A and the other text begins with 0xC3. As signed bytes 0xC3 would be -61 and sort
    // first.
    EXPECT_TRUE(str("z") < str("\xC3\xA9"));  // bytes compare unsigned
    // The explicit length carries the embedded NUL into the string. A comparison that stopped at
    // the NUL would see "a" on both sides and call them equal.
    EXPECT_FALSE(str("a\0b", 3) == str("a\0c", 3));
    EXPECT_TRUE(str("a\0b", 3) < str("a\0c", 3));
    // The collation lookup has happened with the first comparison: it can no
    // longer be changed.
    EXPECT_FALSE(TR50::SetStrCollateProvider(nullptr));
}

TEST(Str, NumbersFromPositions)
{
    struct Case {
        const char* text;
        int index;
        int asInt;
        float asFloat;
    };
    // The index counts characters, so 1 in the last row skips a two-byte letter. Leading spaces
    // are skipped, parsing stops at the first character that does not fit, and an index past the
    // end gives 0. Integers out of range are clamped to INT_MAX or INT_MIN instead of wrapping.
    const Case cases[] = {
        {"42", 0, 42, 42.0f},
        {"x=17.5", 2, 17, 17.5f},
        {"a12", -2, 12, 12.0f},
        {"abc", 5, 0, 0.0f},
        {"", 0, 0, 0.0f},
        {"  -8", 0, -8, -8.0f},
        {"99999999999", 0, INT_MAX, 99999999999.0f},
        {"-99999999999", 0, INT_MIN, -99999999999.0f},
        {"\xC3\xA9" "7", 1, 7, 7.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(c.text).ToInt(c.index), c.asInt) << c.text;
        EXPECT_FLOAT_EQ(str(c.text).ToFloat(c.index), c.asFloat) << c.text;
    }
    // The second argument is the radix; 0 takes it from the prefix, so "0x1F" is read as
    // hexadecimal.
    EXPECT_EQ(str("ff").ToUnsigned(0, 16), 255u);
    EXPECT_EQ(str("0x1F").ToUnsigned(0, 0), 31u);
    EXPECT_EQ(str("-1").ToUnsigned(0, 10), 0xFFFFFFFFu);
    // -1 alone could not tell wrapping from clamping, since both give 0xFFFFFFFF; -2 shows that
    // negative input wraps.
    EXPECT_EQ(str("-2").ToUnsigned(0, 10), 0xFFFFFFFEu);
    // Too large a value is clamped to 32 bits. Merely cutting off the upper bits of a 64-bit
    // result would give 1215752191.
    EXPECT_EQ(str("99999999999").ToUnsigned(0, 10), 0xFFFFFFFFu);
    EXPECT_EQ(str("x").ToUnsigned(0, 10), 0u);
}

TEST(Str, MakeLowerTouchesOnlyAsciiLetters)
{
    // C3 89 is a capital letter with a lower case form outside ASCII, and it must come through
    // unchanged.
    str s("AbC \xC3\x89Z9");
    s.MakeLower();
    EXPECT_EQ(S(s), "abc \xC3\x89z9");
}

// Every operation on malformed text stays inside the bytes and agrees with
// itself: pieces of length 1 add up to the whole, and reading positions
// backwards gives what reading forwards gave.
TEST(Str, MalformedUtf8IsSafe)
{
    // The row with NULs gives its size explicitly, since building it from a plain C string would
    // stop after the "a".
    const std::string cases[] = {
        std::string("\xC3"),
        std::string("ab\xF0\x9F"),
        std::string("\xE2\x82"),
        std::string("\x80\x81\x82xyz"),
        std::string("wxyz\xE0\xC3\xA9" "ab"),
        std::string("\xFF\xFE\xFD\xFC"),
        std::string("a\0\xC3\0b", 5),
        std::string("\xF4\x90\x80\x80"),
        std::string("\xF0\x9D\x84\x9E\xC0"),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        str s(text.data(), static_cast<int>(text.size()));
        const int length = s.Length();
        EXPECT_GE(length, 1);
        // A length below 1 has already failed the test; going on would only index the vectors and
        // the string with meaningless positions.
        if (length < 1)
            continue;
        std::vector<codepoint> forward;
        int bytes = 0;
        for (int i = 0; i < length; ++i) {
            forward.push_back(s.CharAt(i));
            // The one-character pieces must cover the bytes with no gap or overlap, so their sizes
            // have to add up to the whole.
            bytes += s.Mid(i, 1).ByteLength();
        }
        EXPECT_EQ(bytes, s.ByteLength());
        for (int i = length - 1; i >= 0; --i)
            EXPECT_EQ(s.CharAt(i), forward[i]);
        for (int i = 1; i <= length; ++i)
            EXPECT_EQ(s.CharAt(-i), forward[length - i]);
        EXPECT_EQ(s.Mid(0).ByteLength(), s.ByteLength());

        // The results of these four calls are not checked; they are run to show that malformed
        // text and malformed needles are handled without a crash or an endless search.
        s.Find(str("b"), str::kBackwards);
        s.Find(str("\xC3"), str::kIgnoreCase);
        s.FindFirstOf(str("\xC3\xA9z"));
        s.ToInt(length - 1);

        // The copy shares its record with s, so the last check of the loop also shows that none of
        // these edits reached the original.
        str changed = s;
        changed.Replace(str("\xC3"), str("\xC3\xC3"), str::kReplaceAll);
        changed.Insert(1, str("\xE2"));
        changed.Erase(-2, 1);
        changed.AppendChar(0xE9);
        int changedBytes = 0;
        // The length is asked for after all the edits, and the pieces must again add up, even
        // though the inserted E2 may swallow bytes that were separate characters before.
        for (int i = 0; i < changed.Length(); ++i)
            changedBytes += changed.Mid(i, 1).ByteLength();
        EXPECT_EQ(changedBytes, changed.ByteLength());
        EXPECT_EQ(S(s), text);
    }
}

// Well-formed text changed with malformed pieces: the cached counts must match
// a fresh count of the resulting bytes, wherever the piece lands (a cut-short
// sequence inside the text swallows the bytes behind it).
TEST(Str, CountsStayTrueAfterMalformedPieces)
{
    struct Case {
        std::function<void(str&)> change;
        const char* expected;
    };
    // Adding the piece's count to the old one is not enough. E0 in front of "abc" swallows "a" and
    // "b", which leaves 2 characters, not 1 + 3 = 4.
    const Case cases[] = {
        {[](str& s) { s.Insert(1, str("\xC3")); }, "a\xC3" "bc"},
        {[](str& s) { s.Insert(2, str("\xE2\x82")); }, "ab\xE2\x82" "c"},
        {[](str& s) { s.Insert(1, str("\xF0\x9D")); }, "a\xF0\x9D" "bc"},
        {[](str& s) { s.Insert(0, str("\xE0")); }, "\xE0" "abc"},
        {[](str& s) { s.Replace(str("b"), str("\xC3")); }, "a\xC3" "c"},
        {[](str& s) { s += str("\xE2"); }, "abc\xE2"},
        {[](str& s) { s.Append("\xF0\x9D\x84", 3); }, "abc\xF0\x9D\x84"},
        {[](str& s) { s = s + str("\xC3"); }, "abc\xC3"},
        {[](str& s) { s = str("\xC3") + s; }, "\xC3" "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.expected));
        str s("abc");
        // These two calls fill the cached count and position before the change; without them stale
        // values could not show up.
        s.Length();
        s.CharAt(2);
        c.change(s);
        EXPECT_EQ(S(s), c.expected);
        const str fresh(c.expected);
        EXPECT_EQ(s.Length(), fresh.Length()) << c.expected;
        EXPECT_EQ(s.Length(), TR50::Utf8Length(c.expected)) << c.expected;
        // Starts one past the last character, where both must give 0, and ends at -1, which
        // resolves through the length.
        for (int i = fresh.Length(); i >= -1; --i)
            EXPECT_EQ(s.CharAt(i), fresh.CharAt(i)) << c.expected << " @" << i;
    }
}

// The free helpers never read past the NUL that ends a truncated sequence:
// the text is put right before an unreadable page.
TEST(Str, TruncatedSequencesNeverReadPastTheEnd)
{
    // The page size is asked for at run time because mprotect works on whole pages; a fixed number
    // could leave the boundary in the wrong place.
    const long page = sysconf(_SC_PAGESIZE);
    char* memory = static_cast<char*>(mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(memory, MAP_FAILED);
    // Any access to the second page now faults, so reading even one byte too many ends the test at
    // once.
    ASSERT_EQ(mprotect(memory + page, static_cast<size_t>(page), PROT_NONE), 0);
    const char* tails[] = {"\xF0", "\xF0\x9D", "\xF0\x9D\x84", "\xE2", "\xE2\x82", "\xC3", "a\xF4"};
    for (const char* tail : tails) {
        size_t n = strlen(tail) + 1;
        // n includes the NUL, which therefore lands on the last readable byte. For E2 82, n is 3
        // and the text starts at page - 3.
        char* text = memory + page - n;
        memcpy(text, tail, n);
        // Decodes from the last byte before the NUL. Depending on the tail that is a lead byte
        // with nothing behind it or a lone continuation byte, and both give 0.
        EXPECT_EQ(TR50::Utf8Decode(text + n - 2), 0) << tail;
        EXPECT_EQ(TR50::Utf8Length(text), TR50::Utf8Length(tail));
        // Ten characters are asked for but the text ends sooner, so the result is the n - 1 bytes
        // before the NUL.
        EXPECT_EQ(TR50::Utf8ByteCount(text, 10), static_cast<int>(n - 1));
        str s(text);
        EXPECT_EQ(s.ByteLength(), static_cast<int>(n - 1));
        EXPECT_EQ(s.CharAt(-1), 0);
    }
    munmap(memory, static_cast<size_t>(page) * 2);
}

TEST(Str, FreeUtf8Helpers)
{
    struct EncodeCase {
        codepoint cp;
        int bytes;
        const char* text;
    };
    // The rows sit on both sides of the step from two to three bytes, 0x7FF and 0x800, and at the
    // upper limit 0x10FFFF. U+FEFF, U+FFFE and U+FFFF are refused although they lie inside the
    // range.
    const EncodeCase encodes[] = {
        {0x41, 1, "A"},
        {0xE9, 2, "\xC3\xA9"},
        {0x7FF, 2, "\xDF\xBF"},
        {0x800, 3, "\xE0\xA0\x80"},
        {0x20AC, 3, "\xE2\x82\xAC"},
        {0x1D11E, 4, "\xF0\x9D\x84\x9E"},
        {0x10FFFF, 4, "\xF4\x8F\xBF\xBF"},
        {0xFEFF, 0, ""},
        {0xFFFE, 0, ""},
        {0xFFFF, 0, ""},
        {0x110000, 0, ""},
        {-5, 0, ""},
    };
    for (const EncodeCase& c : encodes) {
        SCOPED_TRACE(testing::Message() << "code point " << c.cp);
        char out[4] = {};
        EXPECT_EQ(TR50::Utf8Encode(c.cp, out), c.bytes) << c.cp;
        // Four bytes leave no room for a NUL after the longest encoding, so the string is built
        // from the expected size.
        EXPECT_EQ(std::string(out, static_cast<size_t>(c.bytes)), c.text);
        // Refused code points have an empty text, which decodes to 0 and not to the code point, so
        // the way back is tested only for the others.
        if (c.bytes > 0) {
            EXPECT_EQ(TR50::Utf8Decode(c.text), c.cp);
        }
    }
    EXPECT_EQ(TR50::Utf8Decode(""), 0);
    EXPECT_EQ(TR50::Utf8Decode("\x80"), 0);
    EXPECT_EQ(TR50::Utf8Decode("\xC3("), 0);
    EXPECT_EQ(TR50::Utf8Decode(nullptr), 0);
    EXPECT_EQ(TR50::Utf8Decode("\xC0\x81"), 1);  // overlong forms are not rejected
    EXPECT_EQ(TR50::Utf8ByteCount("h\xC3\xA9llo", 2), 3);
    EXPECT_EQ(TR50::Utf8ByteCount("h\xC3\xA9llo", 0), 0);
    EXPECT_EQ(TR50::CharToLowerAscii('A'), 'a');
    EXPECT_EQ(TR50::CharToLowerAscii('7'), '7');
    // Outside ASCII the result is 0, not the unchanged input, so a caller cannot use it as a plain
    // pass-through.
    EXPECT_EQ(TR50::CharToLowerAscii(0xC9), 0);
    EXPECT_TRUE(TR50::IsDigitAscii('0'));
    EXPECT_TRUE(TR50::IsDigitAscii('9'));
    EXPECT_FALSE(TR50::IsDigitAscii('a'));
    EXPECT_FALSE(TR50::IsDigitAscii(0x663));  // Arabic-Indic digit
}

// Threads share records freely; each reads positions (which updates the
// shared position cache) and changes only its own copy.
TEST(Str, SharedAcrossThreads)
{
    std::string text;
    for (int i = 0; i < 64; ++i)
        text += "a\xC3\xA9\xE2\x82\xAC";
    const str shared(text.c_str());
    const std::vector<codepoint> expected = Decode(text);
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is not resized while they run, so no
    // lock is needed.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and stays alive until the threads are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                str mine = shared;
                for (int i = 0; i < mine.Length(); i += 7)
                    failures[t] += shared.CharAt(i) != expected[i];
                // Until the append, mine and shared use one record, so forward steps of 7 and
                // backward steps of 5 pull the same position cache in different directions across
                // four threads.
                for (int i = mine.Length() - 1; i >= 0; i -= 5)
                    failures[t] += mine.CharAt(i) != expected[i];
                // This gives mine its own record. The next round copies the shared one again, so
                // sharing and separating happen 50 times in each thread.
                mine.AppendChar('x');
                failures[t] += mine.Length() != static_cast<int>(expected.size()) + 1;
            }
        });
    }
    // Joining must come before failures is read and before the captured locals go out of scope.
    for (auto& thread : threads)
        thread.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
    // All the copies are gone by now; a lost or doubled count update in any thread would leave a
    // value other than 1.
    EXPECT_EQ(shared.GetRecord()->refCount.load(), 1);
    EXPECT_EQ(S(shared), text);
}

}  // namespace
