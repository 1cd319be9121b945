// The credits roll: the credits file's reader and the scrolling window.
#include "game/framework/credits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/base/log.h"
#include "core/base/strformat.h"
#include "core/base/timesource.h"
#include "core/file/file.h"
#include "core/render/renderer.h"
#include "core/window/markuptext.h"
#include "core/window/windowmanager.h"
#include "core/window/windowstyle.h"

namespace TR50 {

namespace {

// Turns a credits text into three parallel columns and scrolls them in an endless loop. Init does
// all the loading: it splits the file into lines, spreads them over left, right and centre
// columns, doubles each column and lays it out as text. After that the timer only asks for
// redraws, and Draw derives the scroll position from the engine time. The columns line up because
// each source line adds exactly one line to all three, blank where it has no text; code that
// changes one column's line count must change the others too.
const WindowClassRegistrar s_creditsRegistrar(TCredits::kClassName, TCredits::GetCreator());

// At most this many blank lines follow the credits (the window's height in
// lines).
constexpr int kMaxTrailingLines = 4096;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const char* begin, const char* end)
{
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
    return std::string(begin, end);
}

}  // namespace

// Cuts the text at line feeds. A last line without a feed is kept, and a feed at the very end adds
// no empty line: "a\nb" and "a\nb\n" both give two lines. A line longer than the bound is
// continued as further entries, each searched for its own bar.
std::vector<TCreditsLine> SplitCreditsLines(const char* data, size_t size)
{
    std::vector<TCreditsLine> lines;
    if (!data) return lines;
    if (size > kMaxCreditsBytes) {
        DebugOut(StrFormat("The credits are longer than %d bytes; the rest is left out", int(kMaxCreditsBytes)));
        size = kMaxCreditsBytes;
    }
    size_t pos = 0;
    while (pos < size) {
        if (lines.size() >= kMaxCreditsLines) {
            DebugOut(StrFormat("The credits have more than %d lines; the rest are left out", int(kMaxCreditsLines)));
            break;
        }
        // One read of the line reader: up to a line feed, at most the bound.
        size_t limit = std::min(size, pos + kMaxCreditsLineBytes);
        const char* begin = data + pos;
        const char* feed = static_cast<const char*>(std::memchr(begin, '\n', limit - pos));
        const char* end = feed ? feed : data + limit;
        pos = feed ? size_t(feed - data) + 1 : limit;
        // Only a carriage return directly before a found feed is dropped, so a piece cut at the
        // bound keeps its last character.
        if (feed && end > begin && end[-1] == '\r') --end;
        TCreditsLine line;
        // The first bar divides the line and later ones stay in the right cell: "a | b|c" gives
        // "a" and "b|c".
        const char* bar = static_cast<const char*>(std::memchr(begin, '|', size_t(end - begin)));
        if (bar) {
            line.twoColumns = true;
            line.left = Trim(begin, bar);
            line.right = Trim(bar + 1, end);
        } else {
            line.centre = Trim(begin, end);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Square brackets mark header text: with the colour ffffffff, "[Art]" becomes "<font
// color='ffffffff'>Art</font>" and a line feed. Other characters, markup included, pass through
// unchanged.
std::string ConvertCreditsCell(const std::string& cell, const std::string& headerColour)
{
    std::string out;
    out.reserve(cell.size() + 1);
    for (char c : cell) {
        if (c == '[') out += "<font color='" + headerColour + "'>";
        else if (c == ']') out += "</font>";
        else out += c;
    }
    out += '\n';
    return out;
}

TCreditsColumns BuildCreditsColumns(const std::vector<TCreditsLine>& lines, const std::string& headerColour)
{
    TCreditsColumns columns;
    for (const TCreditsLine& line : lines) {
        if (line.twoColumns) {
            columns.left += ConvertCreditsCell(line.left, headerColour);
            columns.right += ConvertCreditsCell(line.right, headerColour);
            columns.centre += '\n';
        } else {
            columns.left += '\n';
            columns.right += '\n';
            columns.centre += ConvertCreditsCell(line.centre, headerColour);
        }
    }
    return columns;
}

std::string CreditsLayoutText(const std::string& column)
{
    std::string out;
    // Each line feed grows from one character to the four of "<br>", hence three extra.
    out.reserve(column.size() + 3 * size_t(std::count(column.begin(), column.end(), '\n')));
    for (char c : column) {
        if (c == '\n') out += "<br>";
        else out += c;
    }
    return out;
}

std::string CreditsHeaderColour(const TColor& colour)
{
    // The clamp keeps each channel to two hex digits, and the fraction is cut off: 0.5 gives 127,
    // written 7f.
    auto byte = [](float v) { return unsigned(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", byte(colour.r), byte(colour.g), byte(colour.b),
                  byte(colour.a));
    return text;
}

TCredits::TCredits() = default;

TCredits::~TCredits() = default;

void TCredits::Init(TWindowStyle* style)
{
    TWindow::Init(style);
    const TColor white(1.0f, 1.0f, 1.0f, 1.0f);
    if (style) {
        m_loopTime = uint32_t(std::max(0, style->GetInt("time", 0)));
        m_introPause = uint32_t(std::max(0, style->GetInt("intropause", 0)));
        m_columnGap = style->GetInt("columngap", 0);
        m_columnWidth = style->GetInt("columnwidth", 0);
        m_font = style->GetString("font", str());
        double size = style->GetNumber("fontsize", 16.0);
        // The size is a divisor below and in Draw, so it must be at least 1; anything outside the
        // range falls back to 16.
        m_fontSize = size >= 1.0 && size < 100000.0 ? int(size) : 16;
        m_fontColour = style->GetColor("fontcolor", white);
        m_headerColour = str(CreditsHeaderColour(style->GetColor("headercolor", white)).c_str());
        m_file = style->GetString("file", str());
    } else {
        m_fontColour = white;
        m_headerColour = str(CreditsHeaderColour(white).c_str());
    }

    std::string bytes;
    TFile file;
    if (m_file.IsNotEmpty() && file.Open(m_file, 0)) {
        int length = file.GetLength();
        // One byte more than the bound is read, so that SplitCreditsLines can tell that the file
        // is too long and log it.
        bytes.resize(std::min(size_t(std::max(length, 0)), kMaxCreditsBytes + 1));
        // Shrinks the buffer to what was really read; a negative result counts as nothing.
        bytes.resize(size_t(std::max(file.Read(bytes.data(), int(bytes.size())), 0)));
    } else {
        DebugOut(StrFormat("TCredits: the credits file \"%s\" could not be opened", m_file.c_str()));
    }
    TCreditsColumns columns = BuildCreditsColumns(SplitCreditsLines(bytes.data(), bytes.size()),
                                                  m_headerColour.c_str());
    // A window's height of blank lines lets the last credit scroll out before the first returns:
    // height 600 at size 16 gives 37 lines.
    int trailing = std::clamp(GetHeight() / m_fontSize, 0, kMaxTrailingLines);
    std::string* texts[3] = {&columns.left, &columns.right, &columns.centre};
    for (std::string* text : texts) {
        text->append(size_t(trailing), '\n');
        *text += *text;  // two copies: the loop is seamless
    }
    // The centre column spans both side columns and the gap: widths of 200 with a gap of 20 give
    // 420.
    const int widths[3] = {m_columnWidth, m_columnWidth, 2 * m_columnWidth + m_columnGap};
    m_loopHeight = 0;
    for (int i = 0; i < 3; ++i) {
        std::string laidOut = CreditsLayoutText(*texts[i]);
        m_texts[i] = TTextGraphic::Create(str(laidOut.data(), int(laidOut.size())), widths[i], GetHeight(), 1,
                                          m_font, m_fontSize, m_fontColour);
        if (!m_texts[i]) continue;
        m_texts[i]->SetPadding(0);
        // One copy's height; every column has as many lines, all one font
        // size tall, so any column that holds text gives it.
        TRect bounds;
        m_texts[i]->GetTextBounds(&bounds, 1.0f);
        // The text holds two copies, so half its height is one loop: a bottom of 1600 gives 800.
        m_loopHeight = std::max(m_loopHeight, bounds.bottom / 2);
    }
    m_started = false;
    m_startTime = 0;
    SetTimer(16, 1);
}

// The first call starts the clock, so loading time is not counted. With a pause of 2000, a loop
// time of 10000 and a loop height of 800, 7000 after the start leaves 5000 and gives offset 400.
// The pause is taken off before the modulo, so it happens once and not in every loop.
float TCredits::ScrollOffsetAt(int32_t now)
{
    if (!m_started) {
        m_started = true;
        m_startTime = uint32_t(now);
    }
    // Unsigned subtraction keeps the elapsed time right when the clock's value wraps.
    uint32_t t = uint32_t(now) - m_startTime;
    t = t < m_introPause ? 0 : t - m_introPause;
    // A loop time of 0 is no valid description: the texts stand still.
    if (m_loopTime == 0) return 0.0f;
    t %= m_loopTime;
    return float(t) * float(m_loopHeight) / float(m_loopTime);
}

// The rectangles start one line above the window and end two below it. For a width of 640 and a
// gap of 20, left runs from 20 to 310 and right from 330 to 620.
TRect TCredits::GetColumnRect(Column column) const
{
    const int w = GetWidth();
    const int h = GetHeight();
    const int top = -m_fontSize;
    const int bottom = h + 2 * m_fontSize;
    switch (column) {
    case kLeft: return TRect(m_columnGap, top, w / 2 - m_columnGap / 2, bottom);
    case kRight: return TRect(w / 2 + m_columnGap / 2, top, w - m_columnGap, bottom);
    default: return TRect(m_columnGap, top, w - m_columnGap, bottom);
    }
}

void TCredits::Draw()
{
    float firstLine = ScrollOffsetAt(GetEngineTime()) / float(m_fontSize);
    TRenderer* renderer = TRenderer::Instance();
    if (!renderer || !renderer->Begin2d()) return;
    for (int i = 0; i < 3; ++i) {
        if (!m_texts[i]) continue;
        TRect rect = GetColumnRect(Column(i));
        m_texts[i]->SetFirstVisibleLine(firstLine);
        m_texts[i]->Draw(TVec2(float(rect.left), float(rect.top)), rect.bottom - rect.top, 1.0f, 1.0f);
    }
    renderer->End2d();
}

bool TCredits::OnTimer()
{
    // A tick moves nothing itself; the position comes from the time, so late ticks make the roll
    // less smooth but not slower.
    if (TWindowManager* windows = GetWindowManager()) windows->Invalidate();
    return true;
}

}  // namespace TR50
