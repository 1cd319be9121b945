// The credits roll: the file's lines split into cells (a table of lines and
// the column texts they give), the header colour, and the window made from
// a Lua dialog with its doubled texts, scroll offsets on a hand-driven
// time and its three rectangles.
#include <gtest/gtest.h>

#include <string>

#include "core/window/markuptext.h"
#include "core/window/vecfont.h"
#include "framework/menu_fixture.h"
#include "game/framework/credits.h"

using namespace TR50;
using namespace TR50Test;

namespace {

TEST(CreditsReaderTest, LinesBecomeTrimmedCellsWithHeaderTags)
{
    struct Case {
        std::string file;
        const char* left;
        const char* right;
        const char* centre;
    } cases[] = {
        {"Design|Ann Smith\n", "\nDesign\n", "\nAnn Smith\n", "\n\n"},
        {" \t[Programming]  \n", "\n\n", "\n\n", "\n<font color='ffffffff'>Programming</font>\n"},
        {"Art | Bo | Cy", "\nArt\n", "\nBo | Cy\n", "\n\n"},
        {"\n", "\n\n", "\n\n", "\n\n"},
        {"one\r\ntwo", "\n\n\n", "\n\n\n", "\none\ntwo\n"},
        {"|", "\n\n", "\n\n", "\n\n"},
        {"a ]b[ c|", "\na </font>b<font color='ffffffff'> c\n", "\n\n", "\n\n"},
        {"", "\n", "\n", "\n"},
    };
    for (const Case& c : cases) {
        TCreditsColumns columns = BuildCreditsColumns(SplitCreditsLines(c.file.data(), c.file.size()), "ffffffff");
        EXPECT_EQ(columns.left, c.left) << c.file;
        EXPECT_EQ(columns.right, c.right) << c.file;
        EXPECT_EQ(columns.centre, c.centre) << c.file;
    }
    // A line longer than the bound goes on as the next line.
    std::string longLine = std::string(1500, 'x') + "\n";
    auto lines = SplitCreditsLines(longLine.data(), longLine.size());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].centre.size(), kMaxCreditsLineBytes);
    EXPECT_EQ(lines[1].centre.size(), 1500 - kMaxCreditsLineBytes);

    struct Colour {
        TColor colour;
        const char* text;
    } colours[] = {{TColor(1, 1, 1, 1), "ffffffff"},
                   {TColor(1, 0.5f, 0, 0.25f), "ff7f003f"},
                   {TColor(2, -1, 0.999f, 1e30f), "ff00feff"}};
    for (const Colour& c : colours) EXPECT_EQ(CreditsHeaderColour(c.colour), c.text);
}

class CreditsTest : public MenuFixture {
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        // A host with a font table: the credits' texts are laid out with
        // the built-in font.
        TAppHost::Set(&fontHost);
        AddFile("credits.txt", "Tillory\n\n[Programming]\nDesign|Ann Smith\n");
    }
    void TearDown() override
    {
        MenuFixture::TearDown();
        TAppHost::Set(nullptr);
    }
    TCredits* OpenCredits(const std::string& keys)
    {
        TWindow* dialog = Open("MakeDialog { TCredits { name = 'roll', x = 0, y = 0, w = 800, h = 600, " + keys +
                               " } }");
        return dialog ? WindowCast<TCredits>(dialog->FindChild("roll", -1)) : nullptr;
    }
    FontHost fontHost;
};

TEST_F(CreditsTest, ColumnsHoldTwoCopiesWithTheTrailingBlankLines)
{
    TCredits* credits = OpenCredits("file = 'credits.txt', fontsize = 20, columnwidth = 300, columngap = 20");
    ASSERT_NE(credits, nullptr);
    // 600 / 20 = 30 blank lines after the credits, then the second copy.
    std::string blanks(30, '\n');
    std::string left = "\n\n\n\nDesign\n" + blanks;
    std::string centre = "\nTillory\n\n<font color='ffffffff'>Programming</font>\n\n" + blanks;
    EXPECT_EQ(credits->GetText(TCredits::kLeft)->GetText(), str(CreditsLayoutText(left + left).c_str()));
    EXPECT_EQ(credits->GetText(TCredits::kCentre)->GetText(), str(CreditsLayoutText(centre + centre).c_str()));
    // Every line of every column is one font size tall, blank lines too, so
    // the columns stay level and one copy is its line count times 20.
    const int linesPerCopy = 1 + 4 + 30;
    EXPECT_EQ(credits->GetLoopHeight(), linesPerCopy * 20);
    for (TCredits::Column column : {TCredits::kLeft, TCredits::kRight, TCredits::kCentre}) {
        SCOPED_TRACE(testing::Message() << "column " << int(column));
        const auto& lines = credits->GetText(column)->GetLines();
        EXPECT_EQ(lines.size(), size_t(2 * linesPerCopy)) << int(column);
        for (const auto& line : lines) EXPECT_EQ(line->height, 20) << int(column);
    }

    struct Rect {
        TCredits::Column column;
        TRect rect;
    } rects[] = {{TCredits::kLeft, TRect(20, -20, 390, 640)},
                 {TCredits::kRight, TRect(410, -20, 780, 640)},
                 {TCredits::kCentre, TRect(20, -20, 780, 640)}};
    for (const Rect& r : rects) EXPECT_EQ(credits->GetColumnRect(r.column), r.rect) << int(r.column);
}

TEST_F(CreditsTest, TextsStandStillForTheIntroThenLoopSeamlessly)
{
    TCredits* credits = OpenCredits("file = 'credits.txt', intropause = 2000, time = 30000, fontsize = 20");
    ASSERT_NE(credits, nullptr);
    float loop = float(credits->GetLoopHeight());
    ASSERT_GT(loop, 0.0f);
    const int32_t start = -1000;  // the loop starts at the first draw, at any time
    struct Case {
        int32_t after;
        float offset;
    } cases[] = {{0, 0.0f},         {1999, 0.0f},         {2000, 0.0f},        {2000 + 15000, loop / 2},
                 {2000 + 30000, 0.0f}, {2000 + 37500, loop / 4}, {2000 + 60000 * 1000, 0.0f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(credits->ScrollOffsetAt(start + c.after), c.offset) << c.after;

    // Without a loop time the texts never move; a font size of 0 counts as
    // 16; a missing file leaves only the blank lines.
    Close();
    credits = OpenCredits("file = 'missing.txt', time = 0, fontsize = 0");
    ASSERT_NE(credits, nullptr);
    EXPECT_EQ(credits->GetFontSize(), 16);
    EXPECT_EQ(credits->ScrollOffsetAt(5), 0.0f);
    EXPECT_EQ(credits->ScrollOffsetAt(50000), 0.0f);
    std::string blanks(1 + 600 / 16, '\n');
    EXPECT_EQ(credits->GetText(TCredits::kRight)->GetText(), str(CreditsLayoutText(blanks + blanks).c_str()));
}

// Credits with no two-column line (the left and right columns blank) still
// have a loop: it is measured on the column that holds the text.
TEST_F(CreditsTest, CentreOnlyCreditsLoopOverTheirWholeHeight)
{
    AddFile("centre.txt", "One\n\nTwo\nThree\n");
    TCredits* credits = OpenCredits("file = 'centre.txt', time = 10000, fontsize = 20, columnwidth = 300");
    ASSERT_NE(credits, nullptr);
    // 1 leading, 4 credits and 600 / 20 trailing lines a copy.
    EXPECT_EQ(credits->GetLoopHeight(), (1 + 4 + 30) * 20);
    EXPECT_FLOAT_EQ(credits->ScrollOffsetAt(0), 0.0f);
    EXPECT_FLOAT_EQ(credits->ScrollOffsetAt(5000), float((1 + 4 + 30) * 10));
}

}  // namespace
