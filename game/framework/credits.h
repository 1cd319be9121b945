// TCredits: the credits roll. It reads a plain-text credits file named in
// its window description into two side-by-side columns and a full-width
// centre column, and scrolls the three texts upward in an endless loop
// after a still intro pause.
//
// The credits file is outside input: at most kMaxCreditsBytes are read, in
// lines of at most kMaxCreditsLineBytes bytes (a longer line goes on as the
// next line, as a line reader with a fixed buffer reads it), at most
// kMaxCreditsLines lines. A line holding "|" gives the text before the first
// bar to the left column and the rest to the right; any other line goes to
// the centre. Cells lose spaces and tabs at both ends; "[" and "]" become
// the header colour's font tags. Every line, blank or not, is one font size
// tall in all three columns; the loop is one copy of the texts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/color.h"
#include "core/base/rect.h"
#include "core/base/str.h"
#include "game/framework/windowclassregistrar.h"

namespace TR50 {

class TTextGraphic;

inline constexpr size_t kMaxCreditsBytes = 1 << 20;
inline constexpr size_t kMaxCreditsLineBytes = 1023;
inline constexpr size_t kMaxCreditsLines = 16384;

// One credits line split into its cells, trimmed, not yet converted.
struct TCreditsLine {
    bool twoColumns = false;
    std::string left, right;  // two-column lines
    std::string centre;       // other lines
};

// The credits lines of the file's bytes (at most kMaxCreditsBytes of them
// are looked at).
std::vector<TCreditsLine> SplitCreditsLines(const char* data, size_t size);
// The cell with "[" and "]" replaced by the header colour's font tags and a
// line feed appended.
std::string ConvertCreditsCell(const std::string& cell, const std::string& headerColour);

// The three column texts, each starting with one line feed and holding one
// line per credits line.
struct TCreditsColumns {
    std::string left = "\n", right = "\n", centre = "\n";
};
TCreditsColumns BuildCreditsColumns(const std::vector<TCreditsLine>& lines, const std::string& headerColour);

// The column text as it is laid out: every line feed becomes a "<br>" tag.
// A line the layout closes at a line feed with nothing on it has no height,
// while one closed by "<br>" is one font size tall: so every credits line,
// blank or not, takes one line of the same height in all three columns, the
// columns stay level and the texts scroll by the font size a line.
std::string CreditsLayoutText(const std::string& column);

// The colour as eight hexadecimal digits: red, green, blue and alpha, each
// held to 0..1, times 255 and truncated.
std::string CreditsHeaderColour(const TColor& colour);

class TCredits : public TGameWindowClass<TCredits, TWindow> {
public:
    static constexpr const char* kClassName = "TCredits";
    enum Column { kLeft, kRight, kCentre };

    TCredits();
    ~TCredits() override;

    void Init(TWindowStyle* style) override;
    void Draw() override;
    bool OnTimer() override;

    // The scroll offset in pixels at that engine time; the first call
    // starts the loop. No scrolling while the loop time is 0.
    float ScrollOffsetAt(int32_t now);
    // Where the column is drawn, in screen coordinates.
    TRect GetColumnRect(Column column) const;

    TTextGraphic* GetText(Column column) const { return m_texts[column].get(); }
    int GetLoopHeight() const { return m_loopHeight; }
    int GetFontSize() const { return m_fontSize; }
    const str& GetHeaderColour() const { return m_headerColour; }

private:
    std::unique_ptr<TTextGraphic> m_texts[3];
    bool m_started = false;
    uint32_t m_startTime = 0;
    int m_loopHeight = 0;
    str m_font;
    int m_fontSize = 16;
    int m_columnGap = 0;
    uint32_t m_loopTime = 0;
    uint32_t m_introPause = 0;
    int m_columnWidth = 0;
    TColor m_fontColour;
    str m_headerColour;
    str m_file;
};

}  // namespace TR50
