// Fuzz target: the credits file reader on arbitrary bytes, and the column
// texts built from its lines.
//
// Bounds: the reader's own (kMaxCreditsBytes, lines of kMaxCreditsLineBytes,
// kMaxCreditsLines); inputs of up to 2 MB pass it. Oracles: every cell is
// trimmed (no space or tab at either end), holds no line feed and is at
// most one line's bound long; the lines do not outnumber the bound; the
// three columns hold the same number of lines (one per credits line plus
// the first), and each "[" and "]" of a cell became exactly one tag.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/log.h"
#include "game/framework/credits.h"

using namespace TR50;

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

void CheckCell(const std::string& cell)
{
    Check(cell.size() <= kMaxCreditsLineBytes);
    Check(cell.find('\n') == std::string::npos);
    if (!cell.empty()) {
        Check(cell.front() != ' ' && cell.front() != '\t');
        Check(cell.back() != ' ' && cell.back() != '\t');
    }
    const std::string colour = "ffffffff";
    std::string converted = ConvertCreditsCell(cell, colour);
    size_t opens = size_t(std::count(cell.begin(), cell.end(), '['));
    size_t closes = size_t(std::count(cell.begin(), cell.end(), ']'));
    Check(converted.size() == cell.size() - opens - closes + opens * 23 + closes * 7 + 1);
    Check(converted.back() == '\n');
}

size_t Lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (SetLogFolder(nullptr), true);
    (void)quiet;
    if (size > 2 * kMaxCreditsBytes) return 0;
    std::vector<TCreditsLine> lines = SplitCreditsLines(reinterpret_cast<const char*>(data), size);
    Check(lines.size() <= kMaxCreditsLines);
    for (const TCreditsLine& line : lines) {
        if (line.twoColumns) {
            Check(line.left.find('|') == std::string::npos);
            CheckCell(line.left);
            CheckCell(line.right);
        } else {
            Check(line.centre.find('|') == std::string::npos);
            CheckCell(line.centre);
        }
    }
    TCreditsColumns columns = BuildCreditsColumns(lines, "ffffffff");
    Check(Lines(columns.left) == lines.size() + 1);
    Check(Lines(columns.right) == lines.size() + 1);
    Check(Lines(columns.centre) == lines.size() + 1);
    return 0;
}
