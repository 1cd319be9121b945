// Markup text: the tag parser and the line layout of TTextGraphic, with the
// small queries (bounds, links, hover, scroll limit). Drawing lives in
// markupdraw.cpp.
#include "core/window/markuptext.h"

#include <climits>
#include <cmath>
#include <string>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/window/vecfont.h"

namespace TR50 {

namespace {

constexpr codepoint kSoftHyphen = 0xAD;
constexpr int kMaxTagText = 128;
// Point sizes, pads and tab positions from markup are held to these, so
// that no position overflows whatever a text asks for.
constexpr int kMaxPointSize = 4096;
constexpr int kMaxPad = 16384;
constexpr int kMaxTab = 65536;

// Rounds to the nearest int, holding the result to the int range.
int RoundInt(float v) {
    if (!(v == v)) return 0;
    // Two thousand million is exact as a float, while INT_MAX is not and would round up out of
    // range.
    if (v >= 2.0e9f) return 2000000000;
    if (v <= -2.0e9f) return -2000000000;
    return int(std::lround(v));
}

// Turns UTF-8 bytes into code points. Layout and drawing index the resulting vector, so run
// positions are character indexes, not byte offsets. A bad or cut-off sequence yields one U+FFFD
// for its first byte and reading resumes at the next byte, so 0xC3 0x41 gives U+FFFD and then 'A'.
std::vector<codepoint> Decode(const str& text) {
    std::vector<codepoint> out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str());
    size_t n = size_t(text.ByteLength());
    for (size_t i = 0; i < n;) {
        unsigned c = p[i];
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + size_t(len) > n) { out.push_back(0xFFFD); ++i; continue; }
        // The mask strips the length bits: for 0xC3 0xA9, len is 2 and 0xC3 & 0x1F is 3; then 3 <<
        // 6 | 0x29 gives 0xE9.
        codepoint cp = len == 1 ? codepoint(c) : codepoint(c & (0x7F >> len));
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            if ((p[i + size_t(k)] & 0xC0) != 0x80) { ok = false; break; }
            cp = cp << 6 | codepoint(p[i + size_t(k)] & 0x3F);
        }
        if (!ok) { out.push_back(0xFFFD); ++i; continue; }
        out.push_back(cp);
        i += size_t(len);
    }
    return out;
}

// The tag text's attribute value: from the first double quote after the
// name (else single quote) to the next one of the same kind.
bool FindAttribute(const std::u32string& tag, const char* name, std::u32string* value) {
    std::u32string key;
    for (const char* c = name; *c; ++c) key.push_back(char32_t(*c));
    size_t at = tag.find(key);
    if (at == std::u32string::npos) return false;
    for (char32_t quote : {U'"', U'\''}) {
        size_t open = tag.find(quote, at + key.size());
        if (open == std::u32string::npos) continue;
        size_t close = tag.find(quote, open + 1);
        if (close == std::u32string::npos) continue;
        *value = tag.substr(open + 1, close - open - 1);
        return true;
    }
    return false;
}

// Reads an optional sign and the digits after it and ignores the rest: "12px" gives 12, and text
// without leading digits gives 0. Capping n at each step keeps both the multiplication and the
// final int in range for input of any length.
int ToNumber(const std::u32string& v) {
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == U'-' || v[i] == U'+')) negative = v[i++] == U'-';
    long long n = 0;
    for (; i < v.size() && v[i] >= U'0' && v[i] <= U'9'; ++i) n = std::min(n * 10 + (v[i] - U'0'), 1000000000LL);
    return int(negative ? -n : n);
}

uint32_t ToHex(const std::u32string& v, size_t from) {
    uint32_t n = 0;
    for (size_t i = from; i < v.size(); ++i) {
        char32_t c = v[i];
        uint32_t d;
        if (c >= U'0' && c <= U'9') d = c - U'0';
        else if (c >= U'a' && c <= U'f') d = c - U'a' + 10;
        else if (c >= U'A' && c <= U'F') d = c - U'A' + 10;
        else break;
        n = n << 4 | d;
    }
    return n;
}

// A colour value: exactly 8 characters (and allowed) is red, green, blue,
// alpha; otherwise red, green, blue from the low 24 bits with alpha 255.
TColor ToColor(const std::u32string& v, bool allowAlpha) {
    // "#FF8000" skips the mark and reads 0xFF8000, giving 255, 128, 0 with alpha 255; "FF800080"
    // with alpha allowed gives the same colour with alpha 128.
    size_t from = !v.empty() && v[0] == U'#' ? 1 : 0;
    uint32_t n = ToHex(v, from);
    TColor c;
    if (allowAlpha && v.size() == 8)
        c.SetFrom255(n >> 24 & 0xFF, n >> 16 & 0xFF, n >> 8 & 0xFF, n & 0xFF);
    else
        c.SetFrom255(n >> 16 & 0xFF, n >> 8 & 0xFF, n & 0xFF, 255);
    return c;
}

bool StartsWith(const std::u32string& tag, const char* name) {
    size_t i = 1;
    for (const char* c = name; *c; ++c, ++i)
        if (i >= tag.size() || tag[i] != char32_t(*c)) return false;
    return true;
}

str ToStr(const std::u32string& v) {
    str s;
    for (char32_t c : v) s.AppendChar(codepoint(c));
    return s;
}

}  // namespace

// Puts a backslash before each '<' and each backslash, so that the text is not read as tags or
// escapes: "a<b" becomes "a\<b" and shows as typed. Newlines still break lines, and malformed
// bytes come out as U+FFFD.
str EscapeMarkup(const str& text) {
    str out;
    for (codepoint c : Decode(text)) {
        if (c == '\\' || c == '<') out.AppendChar('\\');
        out.AppendChar(c);
    }
    return out;
}

// --- Tag parser ---

void TTextLayout::Reset() {
    m_fontDepth = 0;
    m_bold = m_italic = m_underline = false;
    m_alignDepth = 0;
    m_align[0] = -1;
    m_linkId = str();
    m_hoverColor = TColor();
    m_outlineSize = 0.0f;
    m_outlineColor = TColor();
    m_outlineMode = 0;
}

// Reads one tag at index and applies it to the running style; effects on the line itself go back
// through out. False means there is no complete tag here, so the caller treats a '<' as ordinary
// text. The style is then untouched, because nothing is applied before the tag is known to be
// complete. On success out->length counts the raw characters, dropped spaces included, so the
// caller can step over the tag.
bool TTextLayout::ParseTag(const std::vector<codepoint>& text, int index, TagResult* out) {
    *out = TagResult();
    int n = int(text.size());
    if (index < 0 || index >= n || text[size_t(index)] != '<') return false;
    std::u32string tag;
    bool quoted = false, lower = true, complete = false;
    int j = index;
    for (; j < n; ++j) {
        // A long tag ends where its text reaches the limit (the rest is
        // text); so does one padded with a great many spaces.
        if (int(tag.size()) >= kMaxTagText || j - index >= TTextGraphic::kMaxTagScan) { complete = true; break; }
        codepoint c = text[size_t(j)];
        if (c == '"' || c == '\'') quoted = !quoted;
        if (c == ' ') {
            // Names are lowered and unquoted spaces dropped, while a value's first word keeps its
            // case: FONT Face="Arial" is stored as fontface="Arial".
            lower = true;
            if (!quoted) continue;
        }
        if (c == '=') lower = false;
        if (lower && c > 0 && c < 128) c = CharToLowerAscii(c);
        tag.push_back(char32_t(c));
        if (c == '>') { complete = true; ++j; break; }
    }
    if (!complete) return false;
    out->length = j - index;

    std::u32string value;
    // Each successful call overwrites the shared value, so it must be used before the next call.
    auto has = [&](const char* name) { return FindAttribute(tag, name, &value); };
    // Tags are matched by prefix, so br has to be tested before b; otherwise a line break would
    // switch bold on.
    if (StartsWith(tag, "br")) {
        out->lineBreak = true;
        if (has("pad")) out->pad = std::clamp(ToNumber(value), 0, kMaxPad);
    } else if (StartsWith(tag, "/p")) {
        out->lineBreak = true;
    } else if (StartsWith(tag, "a")) {
        m_linkId = has("id") ? ToStr(value) : str();
        m_hoverColor = has("color") ? ToColor(value, false) : TopFont().color;
    } else if (StartsWith(tag, "/a")) {
        m_linkId = str();
        m_hoverColor = TopFont().color;
    } else if (StartsWith(tag, "b")) {
        m_bold = true;
    } else if (StartsWith(tag, "/b")) {
        m_bold = false;
    } else if (StartsWith(tag, "i")) {
        m_italic = true;
    } else if (StartsWith(tag, "/i")) {
        m_italic = false;
    } else if (StartsWith(tag, "u")) {
        m_underline = true;
    } else if (StartsWith(tag, "/u")) {
        m_underline = false;
    } else if (StartsWith(tag, "cursor")) {
        out->cursor = true;
    } else if (StartsWith(tag, "center") || StartsWith(tag, "left") || StartsWith(tag, "right")) {
        int a = StartsWith(tag, "center") ? kHAlignCenter : StartsWith(tag, "left") ? kHAlignLeft : kHAlignRight;
        // The depth counts on past the stack size while the entry is not stored, so surplus
        // opening tags still pair with their closing tags.
        ++m_alignDepth;
        if (m_alignDepth < kStackSize) m_align[m_alignDepth] = a;
        out->lineBreak = true;
        out->alignmentChanged = true;
    } else if (StartsWith(tag, "/center") || StartsWith(tag, "/left") || StartsWith(tag, "/right")) {
        m_alignDepth = std::max(m_alignDepth - 1, 0);
        out->lineBreak = true;
        out->alignmentChanged = true;
    } else if (StartsWith(tag, "font")) {
        // Starts from a copy of the current entry, so attributes the tag leaves out are inherited
        // and the closing tag only has to step back.
        FontEntry entry = TopFont();
        if (has("size")) entry.size = std::clamp(ToNumber(value), 0, kMaxPointSize);
        if (has("color")) entry.color = ToColor(value, true);
        if (has("face")) entry.face = ToStr(value);
        ++m_fontDepth;
        if (m_fontDepth < kStackSize) m_fonts[m_fontDepth] = entry;
    } else if (StartsWith(tag, "/font")) {
        m_fontDepth = std::max(m_fontDepth - 1, 0);
    } else if (StartsWith(tag, "outline")) {
        m_outlineColor = has("color") ? ToColor(value, false) : TColor(0, 0, 0, 1);
        if (!has("track")) m_outlineMode = 0;
        else if (value == U"wide") m_outlineMode = 1;
        else if (value == U"narrow") m_outlineMode = 0;
        m_outlineSize = has("size") ? float(std::clamp(ToNumber(value), 0, kMaxPad)) : 2.0f;
    } else if (StartsWith(tag, "/outline")) {
        m_outlineMode = 0;
        m_outlineSize = 0.0f;
        m_outlineColor = TColor();
    } else if (StartsWith(tag, "tab")) {
        out->hasTab = true;
        // Stored in quarter pixels, the unit of the pen: pos 50 becomes 200.
        out->tabPosition = has("pos") ? std::clamp(ToNumber(value), -kMaxTab, kMaxTab) * 4 : 0;
    }
    // An unknown tag also counts as read: its text is hidden and no style changes.
    return true;
}

// --- Graphic ---

TTextGraphic::TTextGraphic(const str& text, int boxWidth, int boxHeight, int flags, const str& fontName,
                           int pointSize, const TColor& color)
    : m_boxWidth(boxWidth), m_boxHeight(boxHeight), m_pointSize(pointSize), m_color(color), m_flags(flags) {
    m_fontName = str("__DEFAULT");
    SetFont(fontName);
    m_constructed = true;
    m_text = text;
    m_chars = Decode(text);
    Layout();
}

TTextGraphic::~TTextGraphic() = default;

std::unique_ptr<TTextGraphic> TTextGraphic::Create(const str& text, int boxWidth, int boxHeight, int flags,
                                                   const str& fontName, int pointSize, const TColor& color) {
    return std::make_unique<TTextGraphic>(text, boxWidth, boxHeight, flags, fontName, pointSize, color);
}

void TTextGraphic::SetText(const str& text) {
    if (text == m_text) return;
    m_text = text;
    m_chars = Decode(text);
    Layout();
}

void TTextGraphic::SetFont(const str& name) {
    str wanted = name.IsEmpty() ? str("__DEFAULT") : name;
    if (wanted.Compare(m_fontName) == 0) return;
    m_fontName = wanted;
    if (m_constructed) Layout();
}

void TTextGraphic::SetPointSize(int size) {
    if (size == m_pointSize) return;
    m_pointSize = size;
    Layout();
}

void TTextGraphic::SetFlags(int flags) {
    if (flags == m_flags) return;
    m_flags = flags;
    Layout();
}

void TTextGraphic::SetColor(const TColor& color) {
    if (color == m_color) return;
    m_color = color;
    Layout();
}

void TTextGraphic::SetRotation(float degrees, int originX, int originY) {
    float radians = degrees * float(M_PI) / 180.0f;
    float c = std::cos(radians), s = std::sin(radians);
    // A rotation of nearly nothing, such as 0.005 or 360 degrees, is snapped to none, since Draw
    // skips its rotation step only when m_sin is exactly 0.
    if (std::fabs(c - 1.0f) < 0.0001f && std::fabs(s) < 0.0001f) {
        c = 1.0f;
        s = 0.0f;
    }
    if (c == m_cos && s == m_sin && originX == m_rotOriginX && originY == m_rotOriginY) return;
    m_cos = c;
    m_sin = s;
    m_rotOriginX = originX;
    m_rotOriginY = originY;
    Layout();
}

TVecFont* TTextGraphic::GetFont(const str& name) { return GetFontTable().GetFont(name); }

bool TTextGraphic::HasGlyph(const str& fontName, codepoint code, bool allowFallback) {
    TVecFont* font = GetFont(fontName);
    if (font && font->HasGlyph(uint32_t(code))) return true;
    if (allowFallback || !font || font->IsEmpty()) {
        TVecFont* fallback = GetFont("fonts/default.mvec");
        return fallback && fallback->HasGlyph(uint32_t(code));
    }
    return false;
}

// Tells whether the text has something visible to draw: a character counts only if its glyph box
// has both width and height. The text is taken literally, so the letters inside a tag count as
// well.
bool TTextGraphic::ShowsAnyCharacter(const str& fontName, const str& text) {
    TVecFont* font = GetFont(fontName);
    TVecFont* fallback = GetFont("fonts/default.mvec");
    for (codepoint c : Decode(text)) {
        if (c == kSoftHyphen) continue;
        TVecFont* drawing = font && font->HasGlyph(uint32_t(c)) ? font : fallback;
        const int glyph = drawing ? drawing->FindGlyph(uint32_t(c)) : -1;
        if (glyph >= 0 && drawing->GetXMax(glyph) > drawing->GetXMin(glyph) &&
            drawing->GetYMax(glyph) > drawing->GetYMin(glyph))
            return true;
    }
    return false;
}

namespace {

// Gives quarter pixels per font unit, chosen so that ascent plus descent spans 0.8 of the point
// size: at size 20 and height 1000 the scale is 0.064, so the full height is 64 quarter pixels, or
// 16 pixels. Returns 0 without a font or a positive height.
float RunScale(const TVecFont* font, int pointSize) {
    if (!font) return 0.0f;
    float height = font->GetAscent() + font->GetDescent();
    return height > 0.0f ? 0.8f * float(pointSize) * 4.0f / height : 0.0f;
}

}  // namespace

// Rebuilds the lines in a single call. The outer loop makes a line, the middle one a run of
// uniform style, and the inner one consumes characters until a tag, a font change, a newline or a
// full line closes the run. The pen is in quarter pixels, while startX, endX, offsets and heights
// are in pixels. A wrap may move index backwards; the characters after the break are then measured
// again on the next line.
void TTextGraphic::Layout() {
    m_lines.clear();
    m_layout.Reset();
    m_layout.m_fonts[0].face = m_fontName;
    m_layout.m_fonts[0].size = m_pointSize;
    m_layout.m_fonts[0].color = m_color;
    m_boundsLeft = INT_MAX;
    m_boundsRight = 0;
    int alignOverride = -1;
    TVecFont* fallback = GetFont("fonts/default.mvec");
    bool missingLogged = false;

    const std::vector<codepoint>& text = m_chars;
    const int n = int(text.size());
    int total = 0;
    int index = 0;
    bool nextInFallback = false;
    while (index < n) {
        auto line = std::make_shared<TTextLine>();
        std::vector<TTextRun>& runs = line->runs;
        // pen is the right edge of what is placed so far, ink included; overhang, zero or
        // negative, leads back to where the next glyph starts. bearing is the shift that the first
        // glyph caused.
        float pen = 0.0f, overhang = 0.0f, bearing = 0.0f;
        bool firstGlyph = true, prevItalic = false;
        int spaceIndex = -1, spaceRun = -1, spaceStart = -1;
        float spacePen = 0.0f;
        int hyphenIndex = -1, hyphenRun = -1;
        float hyphenPen = 0.0f;
        int pad = 0;
        bool alignChanged = false, lineOpen = true;

        auto closeRun = [&](TTextRun& run, int last) {
            run.lastChar = last;
            run.endX = RoundInt(pen) / 4;
        };
        // Drops the runs after keep and returns the font stack to where it
        // stood when the first dropped run began (the cut point).
        auto dropAfter = [&](int keep) {
            if (keep + 1 < int(runs.size())) m_layout.m_fontDepth = runs[size_t(keep + 1)].fontDepth;
            runs.resize(size_t(keep + 1));
        };

        while (lineOpen && index < n) {
            // A run in the current style.
            const TTextLayout::FontEntry& entry = m_layout.TopFont();
            TVecFont* styleFont = GetFont(entry.face);
            TTextRun run;
            // A fallback run remembers the style's font in primaryFont, so the text can return to
            // it at the first character it has.
            if (nextInFallback) {
                run.font = fallback;
                run.primaryFont = styleFont;
            } else {
                run.font = styleFont;
            }
            nextInFallback = false;
            run.pointSize = entry.size;
            run.color = entry.color;
            run.bold = m_layout.m_bold;
            run.italic = m_layout.m_italic;
            run.underline = m_layout.m_underline;
            run.linkId = m_layout.m_linkId;
            run.hoverColor = m_layout.m_hoverColor;
            run.outlineSize = m_layout.m_outlineSize;
            run.outlineColor = m_layout.m_outlineColor;
            run.outlineMode = m_layout.m_outlineMode;
            run.fontDepth = m_layout.m_fontDepth;
            run.scale = RunScale(run.font, run.pointSize);
            if (run.font) run.baseline = int((run.font->GetAscent() + run.font->GetMargin(TVecFont::kTop)) * run.scale);
            run.firstChar = index;
            run.startX = RoundInt(pen) / 4;
            if (run.italic != prevItalic && run.font)
                pen += (run.italic ? run.font->GetDescent() : run.font->GetAscent()) / 3.0f * run.scale;
            prevItalic = run.italic;
            runs.push_back(run);
            int runIndex = int(runs.size()) - 1;

            bool runOpen = true;
            while (runOpen) {
                TTextRun& r = runs[size_t(runIndex)];
                if (index >= n) {
                    closeRun(r, n - 1);
                    lineOpen = false;
                    break;
                }
                codepoint c = text[size_t(index)];
                TTextLayout::TagResult tag;
                if (c == '<' && m_layout.ParseTag(text, index, &tag)) {
                    closeRun(r, index - 1);
                    if (tag.cursor) r.cursorAfter = true;
                    // A covered run keeps its height though it holds no characters, so a line with
                    // just a br tag is as tall as the font. A center tag at the start of a line
                    // ends that line with an uncovered run, which adds no height.
                    if (tag.cursor || tag.lineBreak) r.tagCovered = tag.cursor || !tag.alignmentChanged;
                    index += tag.length;
                    if (tag.hasTab) {
                        r.tabPosition = tag.tabPosition;
                        pen = float(tag.tabPosition);
                        overhang = 0.0f;
                    }
                    if (tag.lineBreak) {
                        pad += tag.pad;
                        lineOpen = false;
                    }
                    if (tag.alignmentChanged) alignChanged = true;
                    break;
                }
                // Stays at the backslash of an escaped pair, so that when a run is cut here the
                // next one begins with the backslash and the escape is read again.
                int charIndex = index;
                if (c == '\\' && index + 1 < n) {
                    ++index;
                    c = text[size_t(index)];
                } else if (c == '\n') {
                    closeRun(r, index - 1);
                    ++index;
                    lineOpen = false;
                    break;
                }
                if (!r.font) {
                    if (!missingLogged) {
                        missingLogged = true;
                        DebugOut(StrFormat("ERROR: FONT missing in text when attempting to render string %s.",
                                           m_text.c_str()));
                    }
                    ++index;
                    continue;
                }
                if (r.primaryFont && r.primaryFont->HasGlyph(uint32_t(c))) {
                    closeRun(r, charIndex - 1);
                    index = charIndex;
                    break;
                }
                int glyph = r.font->FindGlyph(uint32_t(c));
                if (glyph < 0) {
                    // Only a run in the style's own font may switch, which stops the two fonts
                    // handing a character back and forth. A character that neither has is dropped
                    // without width.
                    if (!r.primaryFont && fallback && fallback != r.font && fallback->HasGlyph(uint32_t(c))) {
                        closeRun(r, charIndex - 1);
                        index = charIndex;
                        nextInFallback = true;
                        break;
                    }
                    ++index;
                    continue;
                }
                float advance = r.font->GetAdvance(glyph);
                if (r.outlineMode == 1 && r.scale > 0.0f) advance += 2.0f * r.outlineSize * 4.0f / r.scale;
                float xMax = r.font->GetXMax(glyph);
                float newPen = pen + overhang, newOverhang = 0.0f, newBearing = bearing;
                if (firstGlyph) {
                    // Puts the first glyph's ink 4 quarter pixels, or one pixel, from the line's
                    // start: xMin 50 at scale 0.064 is 3.2, so the shift is 0.8.
                    newBearing = 4.0f - r.font->GetXMin(glyph) * r.scale;
                    newPen += newBearing;
                }
                // Ink wider than the advance must fit the box too: advance 10 and xMax 12 at scale
                // 1 move the pen by 12 and set the overhang to -2, so the next glyph starts at 10.
                if (xMax > advance) {
                    newPen += xMax * r.scale;
                    newOverhang = (advance - xMax) * r.scale;
                } else {
                    newPen += advance * r.scale;
                }
                // The added 4 keeps one pixel free: in a box of 100, or 400 quarter pixels, a
                // newPen of 396 fits and 397 does not. The 64-bit product cannot overflow.
                bool fits = (m_flags & kNoWrap) || int64_t(m_boxWidth) * 4 >= RoundInt(newPen + 4.0f);
                if (c == kSoftHyphen && fits) {
                    // Invisible unless the line breaks here.
                    closeRun(r, charIndex - 1);
                    hyphenIndex = index;
                    hyphenRun = runIndex;
                    hyphenPen = newPen;
                    ++index;
                    break;
                }
                // Taking the first character even when it is too wide guarantees progress;
                // otherwise a box narrower than one glyph would loop for ever.
                if (fits || firstGlyph) {
                    // A line holds at least one character.
                    if (c == ' ') {
                        spaceIndex = index;
                        spaceStart = charIndex;   // the backslash of an escaped space
                        spaceRun = runIndex;
                        spacePen = pen;
                        // The later break point wins, so a space discards an earlier hyphen.
                        hyphenIndex = -1;
                    }
                    pen = newPen;
                    overhang = newOverhang;
                    bearing = newBearing;
                    firstGlyph = false;
                    ++index;
                    continue;
                }
                // The character does not fit.
                if (hyphenIndex >= 0) {
                    dropAfter(hyphenRun);
                    pen = hyphenPen;
                    // Closing the run again, this time at the hyphen, makes the hyphen part of the
                    // run and so drawn.
                    closeRun(runs[size_t(hyphenRun)], hyphenIndex);
                    index = hyphenIndex + 1;
                } else if (spaceIndex >= 0 && spacePen != 0.0f) {
                    // In "ab cd" with room for "ab c", the space at index 2 is chosen: the run is
                    // closed at index 1 and the next line starts at 3. A space met with the pen at
                    // 0 is not used as a break.
                    dropAfter(spaceRun);
                    pen = spacePen;
                    closeRun(runs[size_t(spaceRun)], spaceStart - 1);
                    index = spaceIndex + 1;
                } else {
                    closeRun(r, charIndex - 1);
                    index = charIndex;
                }
                lineOpen = false;
                break;
            }
        }
        // A line cut off by the end of the text leaves its last run open.
        if (!runs.empty() && runs.back().lastChar == -2) closeRun(runs.back(), n - 1);

        // Close the line.
        for (TTextRun& r : runs) {
            // Empty runs left behind by style tags must not make the line taller than its text.
            if (r.lastChar < r.firstChar && !r.tagCovered) {
                r.pointSize = 0;
                r.baseline = 0;
            }
            line->height = std::max(line->height, r.pointSize);
            line->baseline = std::max(line->baseline, r.baseline);
            if (r.outlineMode == 1) line->outlineExtent = std::max(line->outlineExtent, r.outlineSize);
        }
        line->height += pad + int(2.0f * line->outlineExtent);
        int align = alignOverride != -1 ? alignOverride : (m_flags & 3);
        int width = RoundInt(pen);
        if (align == kHAlignCenter) {
            // Anchor and offset are kept apart because drawing scales only the offset. In a box of
            // 200, a width of 320 quarter pixels, or 80 pixels, gives anchor 100 and offset -40,
            // so the line starts near 60.
            line->anchor = m_boxWidth / 2;
            line->offset = -float(width / 4) * 0.5f;
        } else if (align == kHAlignRight) {
            line->anchor = m_boxWidth - 1;
            line->offset = -float(width / 4);
        } else {
            line->anchor = 0;
            line->offset = 0.0f;
        }
        line->offset += bearing * 0.25f + 0.5f;
        // Read only after this line is placed, so an alignment tag governs the lines that follow
        // it.
        if (alignChanged) alignOverride = m_layout.TopAlignment();
        m_boundsLeft = std::min(m_boundsLeft, line->anchor);
        m_boundsRight = std::max(m_boundsRight, line->anchor + width);
        total += line->height;
        m_lines.push_back(std::move(line));
    }
    m_totalHeight = total;
    if (m_flags & kVAlignCenter) {
        m_verticalAnchor = m_boxHeight / 2;
        m_verticalOffset = -float(total) / 2.0f;
    } else if (m_flags & kVAlignBottom) {
        m_verticalAnchor = m_boxHeight;
        m_verticalOffset = -float(total);
    } else {
        m_verticalAnchor = 0;
        m_verticalOffset = 0.0f;
    }
    if (m_lines.empty()) m_boundsLeft = 0;
}

// --- Queries ---

int TTextGraphic::GetMaxFirstLine(float scale) const {
    float sum = 0.0f;
    for (int i = int(m_lines.size()) - 1; i >= 0; --i) {
        sum += scale * float(m_lines[size_t(i)]->height + m_padding);
        if (sum > float(m_boxHeight)) return i + 1;
    }
    return 0;
}

void TTextGraphic::GetTextBounds(TRect* out, float scale) const {
    int left = INT_MAX, right = 0;
    for (size_t i = size_t(std::max(0, int(m_firstVisible))); i < m_lines.size(); ++i) {
        const TTextLine& line = *m_lines[i];
        if (line.runs.empty()) continue;
        float shift = float(line.anchor) + scale * line.offset;
        if (float(line.runs.front().startX) + shift < float(left))
            left = int(scale * float(line.runs.front().startX) + shift);
        if (float(right) < float(line.runs.back().endX) + shift)
            right = int(scale * float(line.runs.back().endX) + shift);
    }
    out->top = m_verticalAnchor + int(scale * m_verticalOffset);
    out->bottom = int(scale * float(m_totalHeight)) + out->top;
    out->left = left == INT_MAX ? 0 : left;
    out->right = right;
}

// Works in unscaled, unrotated layout pixels and takes the first visible line to stand at the top
// of the text block. The result is empty both for a miss and for a run without a link.
str TTextGraphic::GetLinkAt(const TVec2& point) const {
    float y = float(m_verticalAnchor) + m_verticalOffset;
    for (size_t i = size_t(std::max(0, int(m_firstVisible))); i < m_lines.size(); ++i) {
        const TTextLine& line = *m_lines[i];
        // The gap above a line belongs to it: with padding 4 and height 20 the first line covers
        // -4 to 20 and the second 20 to 44, so no point falls between them.
        if (y - float(m_padding) <= point.y && point.y < y + float(line.height)) {
            for (const TTextRun& run : line.runs) {
                float x0 = float(line.anchor + run.startX) + line.offset;
                float x1 = float(line.anchor + run.endX) + line.offset;
                if (x0 <= point.x && point.x < x1) return run.linkId;
            }
        }
        y += float(m_padding + line.height);
    }
    return str();
}

// Returns true only when the hovered link changed, so the caller can tell when the look of the
// text differs. No new layout is needed, as DrawRun compares each run's link id with
// m_hoveredLink. A null point clears the hover.
bool TTextGraphic::UpdateHover(const TVec2* point) {
    str link = point ? GetLinkAt(*point) : str();
    if (link.Compare(m_hoveredLink) == 0) return false;
    m_hoveredLink = link;
    return true;
}

}  // namespace TR50
