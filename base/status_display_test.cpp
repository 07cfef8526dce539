/*
 * Tests the status display model by driving StatusDisplay against a RecordingCanvas, which logs
 * every StatusCanvas call as an Op and keeps its own picture of the cells and their attributes.
 * The fixture sets up the 672 x 240 area with an 8 x 16 cell, sets the caption "Updater", clears,
 * and then drops the setup's operations, so each test sees only what its own calls drew. Tests
 * then check the model's lines and attributes, the recorded operations and the canvas picture
 * against each other. They cover grid geometry, line writes and scrolling, right-aligned marks,
 * throttled progress, titles, the empty and two-column grids, and the colour arithmetic.
 */
#include "base/status_display.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace isp {
namespace {

// Records every drawing operation and keeps a picture of the cells as last drawn. Fails the test
// when anything is drawn outside the model's grid.
class RecordingCanvas : public StatusCanvas {
 public:
  // One kind per StatusCanvas method, so Of can pick out the calls of one method from the log.
  enum class Kind { kFill, kCell, kLineText, kShade, kTitle, kRepaint };
  // One recorded call; fields a kind does not use keep their defaults, and only kShade fills x.
  struct Op {
    Kind kind;
    int line = 0;
    int column = 0;
    std::string text;
    uint8_t attribute = 0;
    int x = 0;
  };

  // Holds a reference to the display and reads Rows and Columns at each draw, so the bounds are
  // those of the grid computed at the latest ZQclear.
  explicit RecordingCanvas(const StatusDisplay& display) : display_(display) {}

  // Blanks every row to kMaxColumns spaces with attribute 0; until the first fill the rows are
  // empty strings.
  void FillBackground() override {
    Add(Kind::kFill);
    for (auto& row : cells) row.assign(StatusDisplay::kMaxColumns, ' ');
    for (auto& row : attrs) row.assign(StatusDisplay::kMaxColumns, 0);
  }
  // The call is logged before the bounds check, so a draw outside the grid still shows up in ops,
  // but the picture is written only inside the grid.
  void DrawCell(int line, int column, char ch, uint8_t attribute) override {
    Add(Kind::kCell, line, column, std::string(1, ch), attribute);
    if (!Inside(line, column, 1)) return;
    cells[line - 1][column - 1] = ch;
    attrs[line - 1][column - 1] = attribute;
  }
  // The whole text must fit from column 1; replace overwrites only the text's own length, so cells
  // to its right keep their contents.
  void DrawLineText(int line, std::string_view text, uint8_t attribute) override {
    Add(Kind::kLineText, line, 1, std::string(text), attribute);
    if (!Inside(line, 1, static_cast<int>(text.size()))) return;
    cells[line - 1].replace(0, text.size(), text);
  }
  // Only the line number is checked: a length of 0 at column 1 always passes the column test, and
  // x is kept for the test to compare.
  void ShadeFrom(int line, int x) override {
    Add(Kind::kShade, line, 0, {}, 0, x);
    Inside(line, 1, 0);
  }
  void SetTitle(std::string_view title) override { Add(Kind::kTitle, 0, 0, std::string(title)); }
  void Repaint() override { Add(Kind::kRepaint); }

  // Keeps the calls in the order they were made.
  std::vector<Op> Of(Kind kind) const {
    std::vector<Op> out;
    for (const Op& op : ops)
      if (op.kind == kind) out.push_back(op);
    return out;
  }
  // Line i of the picture, the first Columns cells.
  std::string Shown(int i) const { return cells[i - 1].substr(0, display_.Columns()); }

  std::vector<Op> ops;
  // kMaxRows rows, each empty until FillBackground gives it kMaxColumns cells.
  std::vector<std::string> cells = std::vector<std::string>(StatusDisplay::kMaxRows);
  std::vector<std::vector<uint8_t>> attrs =
      std::vector<std::vector<uint8_t>>(StatusDisplay::kMaxRows);

 private:
  void Add(Kind kind, int line = 0, int column = 0, std::string text = {}, uint8_t attribute = 0,
           int x = 0) {
    ops.push_back({kind, line, column, std::move(text), attribute, x});
  }
  // A run of `length` cells from `column` must end by the last column. For example, 84 cells at
  // column 1 on an 84-column grid end at 0 + 84 = 84 and pass. EXPECT_TRUE marks the test failed
  // but lets it run on.
  bool Inside(int line, int column, int length) {
    const bool inside = line >= 1 && line <= display_.Rows() && column >= 1 &&
                        column - 1 + length <= display_.Columns();
    EXPECT_TRUE(inside) << "drawn outside the grid: line " << line << ", columns " << column << ".."
                        << column - 1 + length;
    return inside;
  }

  const StatusDisplay& display_;
};

using Kind = RecordingCanvas::Kind;

// Pads with spaces to `columns`, or cuts when the text is longer, the same way WriteLine pads a
// line to the grid.
std::string Padded(std::string text, int columns) {
  text.resize(columns, ' ');
  return text;
}

// The 672 x 240 report area with an 8 x 16 cell: 84 columns, 15 rows.
class StatusDisplayTest : public ::testing::Test {
 protected:
  // 672 / 8 = 84 columns and 240 / 16 = 15 rows. ZQclear here already calls FillBackground on the
  // canvas, so the picture starts blank.
  StatusDisplayTest() {
    display.SetGeometry(672, 240, 8, 16);
    display.SetFormCaption("Updater");
    display.ZQclear();
    canvas.ops.clear();
  }

  // Declared before the canvas so the canvas can bind its reference; the display only stores the
  // canvas address, and the first draw comes in the constructor body, after both members exist.
  StatusDisplay display{&canvas};
  RecordingCanvas canvas{display};
};

// --- Geometry and clearing -----------------------------------------------------------------

struct GeometryCase {
  int width, height, char_width, char_height;
  int columns, rows;
};

// These cases use a display without a canvas, so only the computed grid is checked.
class GeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryTest, ClearComputesTheGrid) {
  const GeometryCase& c = GetParam();
  StatusDisplay display;
  display.SetGeometry(c.width, c.height, c.char_width, c.char_height);
  display.ZQclear();
  EXPECT_EQ(display.Columns(), c.columns);
  EXPECT_EQ(display.Rows(), c.rows);
  EXPECT_EQ(display.CurrentLine(), 0);
}

// 4000 / 8 = 500 and 8000 / 16 = 500 are cut to 255 and 256. 2040 / 8 = 255 and 4096 / 16 = 256
// hit the limits exactly, and 2048 / 8 = 256 and 4112 / 16 = 257 go one past them. A zero or
// negative cell size gives 0 in that direction, and 7 / 8 and 15 / 16 both give 0.
INSTANTIATE_TEST_SUITE_P(
    Cells, GeometryTest,
    ::testing::Values(GeometryCase{672, 240, 8, 16, 84, 15}, GeometryCase{672, 240, 10, 18, 67, 13},
                      GeometryCase{4000, 8000, 8, 16, 255, 256},
                      GeometryCase{2040, 4096, 8, 16, 255, 256},
                      GeometryCase{2048, 4112, 8, 16, 255, 256},
                      GeometryCase{672, 240, 0, 16, 0, 15}, GeometryCase{672, 240, 8, 0, 84, 0},
                      GeometryCase{672, 240, -8, -16, 0, 0}, GeometryCase{7, 15, 8, 16, 0, 0}));

// SetGeometry only stores the cell size, so Columns stays 84 until the clear, which then gives 672
// / 12 = 56 and 240 / 20 = 12.
TEST_F(StatusDisplayTest, CellSizeTakesEffectAtTheNextClear) {
  display.SetGeometry(672, 240, 12, 20);
  EXPECT_EQ(display.Columns(), 84);
  display.ZQclear();
  EXPECT_EQ(display.Columns(), 56);
  EXPECT_EQ(display.Rows(), 12);
  EXPECT_EQ(display.CharWidth(), 12);
  EXPECT_EQ(display.CharHeight(), 20);
}

TEST_F(StatusDisplayTest, ClearEmptiesEveryLineAndPaintsTheBackground) {
  display.ZQadd("Erasing");
  display.ZQstatus("ERROR", 4, attr::kError);
  display.ZQadd("Writing");
  display.ZQprogress(10, 100, 1);
  canvas.ops.clear();

  display.ZQclear();
  EXPECT_EQ(display.CurrentLine(), 0);
  EXPECT_EQ(display.LastStatus(), "");
  for (int i = 1; i <= display.Rows(); ++i) {
    EXPECT_EQ(display.line(i).text, "") << i;
    for (uint8_t a : display.line(i).attrs) ASSERT_EQ(a, 0) << i;
  }
  // The clear makes exactly one canvas call, the background fill; it neither redraws cells nor
  // sets a title.
  ASSERT_EQ(canvas.ops.size(), 1u);
  EXPECT_EQ(canvas.ops[0].kind, Kind::kFill);
}

// 10 / 16 gives 0 rows, so WriteLine returns at once; with no line started, ZQstatus and
// ZQprogress return at their check of CurrentLine.
TEST(StatusDisplayNoRows, WritesMarksAndProgressDoNothing) {
  StatusDisplay display;
  RecordingCanvas canvas(display);
  display.set_canvas(&canvas);
  display.SetGeometry(672, 10, 8, 16);
  display.ZQclear();
  canvas.ops.clear();

  display.ZQadd("Erasing");
  display.ZQrep("Erasing");
  display.ZQins("more");
  display.ZQstatus("ok", 4, 0);
  display.ZQprogress(50, 100, 1);
  EXPECT_EQ(display.CurrentLine(), 0);
  EXPECT_TRUE(canvas.ops.empty());
}

// --- Line writes -----------------------------------------------------------------------------

TEST_F(StatusDisplayTest, NewLinePadsToTheGridAndRedrawsEveryWrittenLineCellByCell) {
  display.ZQadd("Preparing");
  EXPECT_EQ(display.CurrentLine(), 1);
  EXPECT_EQ(display.line(1).text, Padded("Preparing", 84));
  EXPECT_EQ(canvas.Of(Kind::kCell).size(), 84u);  // empty lines are not drawn

  canvas.ops.clear();
  display.ZQadd("Verifying");
  EXPECT_EQ(display.CurrentLine(), 2);
  const auto cells = canvas.Of(Kind::kCell);
  ASSERT_EQ(cells.size(), 2u * 84);
  EXPECT_EQ(cells.front().line, 1);
  EXPECT_EQ(cells.front().column, 1);
  EXPECT_EQ(cells.back().line, 2);
  EXPECT_EQ(cells.back().column, 84);
  EXPECT_EQ(canvas.Shown(1), Padded("Preparing", 84));
  EXPECT_EQ(canvas.Shown(2), Padded("Verifying", 84));
  EXPECT_EQ(canvas.ops.back().kind, Kind::kRepaint);
}

TEST_F(StatusDisplayTest, TextLongerThanTheGridIsCutNotWrapped) {
  const std::string long_text(100, 'x');
  display.ZQadd(long_text);
  EXPECT_EQ(display.line(1).text, std::string(84, 'x'));
  // LastText keeps all 100 characters, since only texts over 255 are cut, while the line holds the
  // first 84.
  EXPECT_EQ(display.LastText(), long_text);
  EXPECT_EQ(display.line(2).text, "");
}

TEST_F(StatusDisplayTest, ReplaceRewritesTheCurrentLineAndClearsItsMarks) {
  display.ZQadd("Erasing");
  display.ZQstatus("ERROR", 4, attr::kError);
  display.ZQprogress(30, 100, 1);
  display.ZQrep("Erasing again");

  EXPECT_EQ(display.CurrentLine(), 1);
  EXPECT_EQ(display.line(1).text, Padded("Erasing again", 84));
  for (uint8_t a : display.line(1).attrs) ASSERT_EQ(a, 0);
  EXPECT_EQ(display.LastStatus(), "");
  // The rewrite zeroes the line's attributes, empties LastStatus and puts LastPercent back to
  // -100.
  EXPECT_EQ(display.LastPercent(), -100);
  EXPECT_EQ(canvas.Shown(1), Padded("Erasing again", 84));
}

TEST_F(StatusDisplayTest, AppendExtendsTheTextLastWrittenNotTheMarkedLine) {
  display.ZQadd("Erasing");
  display.ZQstatus("ok", 4, 0);
  display.ZQins(" flash");
  EXPECT_EQ(display.CurrentLine(), 1);
  // The append builds on LastText, the unpadded "Erasing", and not on the line text, which ends in
  // the "  ok" mark.
  EXPECT_EQ(display.LastText(), "Erasing flash");
  EXPECT_EQ(display.line(1).text, Padded("Erasing flash", 84));
}

// The 16th line shifts every Line up by one, and each Line carries its attrs array. The full
// redraw after that write also updates the canvas attributes.
TEST_F(StatusDisplayTest, AFullGridScrollsLinesUpWithTheirAttributes) {
  for (int n = 1; n <= 16; ++n) {
    display.ZQadd("Line " + std::to_string(n));
    if (n == 3) display.ZQstatus("ERROR", 4, attr::kError);
  }
  ASSERT_EQ(display.Rows(), 15);
  EXPECT_EQ(display.CurrentLine(), 15);
  for (int i = 1; i <= 15; ++i) {
    const std::string expected = "Line " + std::to_string(i + 1);
    EXPECT_EQ(display.line(i).text.substr(0, expected.size()), expected) << i;
    EXPECT_EQ(canvas.Shown(i).substr(0, expected.size()), expected) << i;
  }
  // "Line 3" with its red mark is now line 2; the mark's 7 positions keep attribute 9.
  EXPECT_EQ(display.line(2).text, Padded("Line 3", 77) + "  ERROR");
  for (int j = 0; j < 84; ++j) {
    const uint8_t expected = j >= 77 ? attr::kError : 0;
    EXPECT_EQ(display.line(2).attrs[j], expected) << j;
    EXPECT_EQ(canvas.attrs[1][j], expected) << j;
    EXPECT_EQ(display.line(3).attrs[j], 0) << j;
  }
}

// --- Status marks ----------------------------------------------------------------------------

struct MarkCase {
  const char* text;
  int width;
  uint8_t attribute;
  const char* written;  // the mark as it ends the line
};

// gtest uses this printer to name the parameter in failure messages.
void PrintTo(const MarkCase& c, std::ostream* os) {
  *os << '"' << c.text << "\" width " << c.width << " attribute " << int{c.attribute};
}

class StatusMarkTest : public StatusDisplayTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(StatusMarkTest, MarkEndsTheLineFlushRight) {
  const MarkCase& c = GetParam();
  display.ZQadd("Preparing");
  display.ZQadd("Erasing");
  canvas.ops.clear();
  display.ZQstatus(c.text, c.width, c.attribute);

  const std::string written = c.written;
  // The mark always ends at column 84, so the kept prefix is 84 minus the written length, and
  // exactly those trailing positions take the mark's attribute.
  const int keep = 84 - static_cast<int>(written.size());
  EXPECT_EQ(display.line(2).text, Padded("Erasing", keep) + written);
  for (int j = 0; j < 84; ++j) {
    EXPECT_EQ(display.line(2).attrs[j], j >= keep ? c.attribute : 0) << j;
  }
  EXPECT_EQ(display.LastStatus(), c.text);

  // Only the current line is redrawn, each cell with its own attribute.
  const auto cells = canvas.Of(Kind::kCell);
  ASSERT_EQ(cells.size(), 84u);
  for (const auto& cell : cells) EXPECT_EQ(cell.line, 2);
  EXPECT_EQ(canvas.Shown(2), display.line(2).text);
  for (int j = 0; j < 84; ++j) EXPECT_EQ(canvas.attrs[1][j], display.line(2).attrs[j]) << j;
  // A mark sets the title back to the bare form caption.
  EXPECT_EQ(display.Title(), "Updater");
  EXPECT_EQ(canvas.ops.back().kind, Kind::kRepaint);
}

// "?" is padded to width 4, which already starts with two spaces, and "done" is padded to width
// 10. " x" has one leading space and gets a second. An empty mark becomes two spaces, and
// LastStatus stays "".
INSTANTIATE_TEST_SUITE_P(
    Marks, StatusMarkTest,
    ::testing::Values(MarkCase{"ok", 4, 0, "  ok"},                   //
                      MarkCase{"?", 4, 0, "   ?"},                    // width right-aligns
                      MarkCase{"ERROR", 4, attr::kError, "  ERROR"},  // spaces marked too
                      MarkCase{"ok", 4, attr::kSuccess, "  ok"},
                      MarkCase{"the same", 0, 0, "  the same"},  //
                      MarkCase{"done", 10, 0, "      done"},
                      MarkCase{" x", 0, 0, "  x"},  // one leading space gets a second one
                      MarkCase{"", 0, 0, "  "}));

// The 10-character mark leaves 84 - 10 = 74 of the 84 'a's.
TEST_F(StatusDisplayTest, MarkReplacesTheEndOfAFullLine) {
  const std::string full(84, 'a');
  display.ZQadd(full);
  display.ZQstatus("no space", 0, 0);  // written as 10 characters: "  no space"
  EXPECT_EQ(display.line(1).text, std::string(74, 'a') + "  no space");
}

// 83 'm's with one added space already fill the 84 columns, which stops the space loop. The 100
// 'n's are cut to 84 and get no space at all, so keep is 0 and every position takes kRed;
// LastStatus still holds all 100.
TEST_F(StatusDisplayTest, MarkAsWideAsTheGridFillsTheLineWithoutSpaces) {
  display.ZQadd("Writing");
  display.ZQstatus(std::string(83, 'm'), 0, attr::kBlue);
  EXPECT_EQ(display.line(1).text, " " + std::string(83, 'm'));  // one space fits, not two

  display.ZQstatus(std::string(100, 'n'), 4, attr::kRed);
  EXPECT_EQ(display.line(1).text, std::string(84, 'n'));
  for (int j = 0; j < 84; ++j) EXPECT_EQ(display.line(1).attrs[j], attr::kRed) << j;
  EXPECT_EQ(display.LastStatus(), std::string(100, 'n'));
}

// --- Progress --------------------------------------------------------------------------------

struct PercentCase {
  int position, total;
  int percent;
};

void PrintTo(const PercentCase& c, std::ostream* os) { *os << c.position << " of " << c.total; }

class ProgressPercentTest : public StatusDisplayTest,
                            public ::testing::WithParamInterface<PercentCase> {};

// The percentage goes at the line end after the first 84 - len(s) characters. Progress draws the
// line as one text in a single call, never cell by cell, and shades from 672 * percent / 100.
TEST_P(ProgressPercentTest, ShowsThePercentageAndShadesWhatIsNotDone) {
  const PercentCase& c = GetParam();
  display.ZQadd("Writing");
  canvas.ops.clear();
  display.ZQprogress(c.position, c.total, 1);

  const std::string s = std::to_string(c.percent) + "%";
  const std::string line = Padded("Writing", 84 - static_cast<int>(s.size())) + s;
  EXPECT_EQ(display.LastPercent(), c.percent);
  EXPECT_EQ(display.LastStatus(), s);
  EXPECT_EQ(display.line(1).text, line);

  const auto texts = canvas.Of(Kind::kLineText);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].line, 1);
  EXPECT_EQ(texts[0].text, line);
  const auto shades = canvas.Of(Kind::kShade);
  ASSERT_EQ(shades.size(), 1u);
  EXPECT_EQ(shades[0].line, 1);
  EXPECT_EQ(shades[0].x, 672 * c.percent / 100);
  EXPECT_TRUE(canvas.Of(Kind::kCell).empty());
  EXPECT_EQ(canvas.ops.back().kind, Kind::kRepaint);
}

// 1 * 100 / 3 = 33, and 250 * 100 / 200 = 125 is clamped to 100. -5 * 100 / 200 = -2 and 50 * 100
// / -100 = -50 are clamped to 0. With a zero total the position itself is clamped to 0..100.
// 30000000 * 100 needs 64 bits, and INT_MIN * 100 / -1 is a large positive number, clamped to 100.
INSTANTIATE_TEST_SUITE_P(
    Percentages, ProgressPercentTest,
    ::testing::Values(PercentCase{50, 100, 50},             //
                      PercentCase{1, 3, 33},                // truncated
                      PercentCase{250, 200, 100},           // clamped: shade starts at the edge
                      PercentCase{-5, 200, 0},              // clamped: whole line shaded
                      PercentCase{50, -100, 0},             //
                      PercentCase{30, 0, 30},               // no total: the position itself
                      PercentCase{150, 0, 100},             //
                      PercentCase{-7, 0, 0},                //
                      PercentCase{30000000, 60000000, 50},  // position * 100 beyond 32 bits
                      PercentCase{INT_MAX, INT_MAX, 100}, PercentCase{INT_MIN, -1, 100}));

TEST_F(StatusDisplayTest, ProgressDrawsOnlyWhenThePercentageGrowsByTheStep) {
  struct Step {
    const char* what;
    int position, total, min_step;
    bool draws;
  };
  // After the line write LastPercent is -100, so 50 draws, since 50 - (-100) >= 1. 55 - 51 = 4 < 5
  // is skipped, 56 - 51 = 5 draws, and 20 - 56 = -36 >= -100 draws.
  const Step steps[] = {
      {"first call after a line write", 50, 100, 1, true},
      {"same percentage", 50, 100, 1, false},
      {"falling percentage", 49, 100, 1, false},
      {"rising by one", 51, 100, 1, true},
      {"rising by less than the step", 55, 100, 5, false},
      {"rising by the step", 56, 100, 5, true},
      {"negative step redraws a fall", 20, 100, -100, true},
  };
  display.ZQadd("Writing");
  for (const Step& step : steps) {
    canvas.ops.clear();
    display.ZQprogress(step.position, step.total, step.min_step);
    EXPECT_EQ(canvas.Of(Kind::kLineText).size(), step.draws ? 1u : 0u) << step.what;
    // A skipped call makes no canvas call at all, not even a title or repaint.
    EXPECT_EQ(canvas.ops.empty(), !step.draws) << step.what;
  }
  EXPECT_EQ(display.LastStatus(), "20%");

  // A rewritten line always takes the next percentage, even a lower one.
  display.ZQrep("Writing");
  canvas.ops.clear();
  // ZQrep put LastPercent back to -100, so 0 - (-100) = 100 passes the step of 1.
  display.ZQprogress(0, 100, 1);
  EXPECT_EQ(canvas.Of(Kind::kLineText).size(), 1u);
  EXPECT_EQ(display.LastPercent(), 0);
}

TEST_F(StatusDisplayTest, ProgressReplacesTheEndOfTheLineEachTime) {
  display.ZQadd("Verifying");
  display.ZQprogress(5, 100, 1);
  // "5%" takes 2 columns, leaving 82. "100%" then takes 4, and the 80 characters kept before it
  // hold no trace of the earlier "5%", which sat at columns 83..84.
  EXPECT_EQ(display.line(1).text, Padded("Verifying", 82) + "5%");
  display.ZQprogress(100, 100, 1);
  EXPECT_EQ(display.line(1).text, Padded("Verifying", 80) + "100%");
}

TEST_F(StatusDisplayTest, ProgressDrawsInTheSettingsLeftByTheLastCharacterDrawn) {
  display.ZQadd("Writing");
  display.ZQprogress(10, 100, 1);
  EXPECT_EQ(canvas.Of(Kind::kLineText).back().attribute, 0);

  display.ZQstatus("ERROR", 4, attr::kError);
  display.ZQprogress(20, 100, 1);
  EXPECT_EQ(canvas.Of(Kind::kLineText).back().attribute, attr::kError);
  // The percentage leaves the mark's attributes where they were.
  EXPECT_EQ(display.line(1).attrs[83], attr::kError);
}

// --- Titles ----------------------------------------------------------------------------------

TEST_F(StatusDisplayTest, TitleFollowsTheCurrentPhase) {
  struct Case {
    const char* what;
    // Capture-less lambdas in the table convert to this function pointer.
    void (*act)(StatusDisplay&);
    std::string title;
  };
  // The title uses the line text up to its first ':'. A padded line without ':' is used whole,
  // trailing spaces included. With progress the cut is made after "45% - " is put in front, and
  // the 7% line keeps 84 - 2 = 82 characters.
  const Case cases[] = {
      {"line with ':'", [](StatusDisplay& d) { d.ZQadd("Writing: page 3 of 40"); },
       "Updater - Writing"},
      {"line without ':' keeps its padding", [](StatusDisplay& d) { d.ZQadd("Erasing"); },
       "Updater - " + Padded("Erasing", 84)},
      {"mark",
       [](StatusDisplay& d) {
         d.ZQadd("Erasing");
         d.ZQstatus("ok", 4, 0);
       },
       "Updater"},
      {"progress on a line with ':'",
       [](StatusDisplay& d) {
         d.ZQadd("Writing: details");
         d.ZQprogress(45, 100, 1);
       },
       "Updater - 45% - Writing"},
      {"progress on a line without ':'",
       [](StatusDisplay& d) {
         d.ZQadd("Erasing");
         d.ZQprogress(7, 100, 1);
       },
       "Updater - 7% - " + Padded("Erasing", 82)},
  };
  for (const Case& c : cases) {
    // Each case starts from a cleared display, so no line or title from an earlier case carries
    // over.
    display.ZQclear();
    canvas.ops.clear();
    c.act(display);
    EXPECT_EQ(display.Title(), c.title) << c.what;
    const auto titles = canvas.Of(Kind::kTitle);
    ASSERT_FALSE(titles.empty()) << c.what;
    EXPECT_EQ(titles.back().text, c.title) << c.what;
  }
}

// --- Empty display ---------------------------------------------------------------------------

TEST_F(StatusDisplayTest, MarksAndProgressOnAnEmptyDisplayDoNothing) {
  display.ZQadd("Erasing");
  display.ZQclear();
  canvas.ops.clear();

  // After the clear CurrentLine is 0, so both calls return before changing LastStatus or drawing.
  display.ZQstatus("ok", 4, 0);
  display.ZQprogress(50, 100, 1);
  EXPECT_TRUE(canvas.ops.empty());
  EXPECT_EQ(display.LastStatus(), "");
  EXPECT_EQ(display.CurrentLine(), 0);
  EXPECT_EQ(display.line(1).text, "");
}

TEST_F(StatusDisplayTest, ReplaceOrAppendOnAnEmptyDisplayStartsLineOne) {
  display.ZQadd("Before the clear");
  display.ZQclear();
  // On an empty display the append is treated as a new line with its own text, so "Before the
  // clear" is not put in front of it.
  display.ZQins("Erasing");
  EXPECT_EQ(display.CurrentLine(), 1);
  EXPECT_EQ(display.line(1).text, Padded("Erasing", 84));

  display.ZQclear();
  display.ZQrep("Writing");
  EXPECT_EQ(display.CurrentLine(), 1);
  EXPECT_EQ(display.line(1).text, Padded("Writing", 84));
  EXPECT_EQ(display.line(2).text, "");
}

TEST(StatusDisplayNarrow, EverythingStaysInsideATwoColumnGrid) {
  StatusDisplay display;
  RecordingCanvas canvas(display);
  display.set_canvas(&canvas);
  // 16 / 8 and 32 / 16 give a 2 x 2 grid.
  display.SetGeometry(16, 32, 8, 16);
  display.ZQclear();

  display.ZQadd("Erasing");
  EXPECT_EQ(display.line(1).text, "Er");
  // The field and the space loop are both bounded by the 2 columns, so "ok" fills the line with no
  // spaces.
  display.ZQstatus("ok", 4, 0);
  EXPECT_EQ(display.line(1).text, "ok");
  // Only the first 2 characters of "100%" fit; nothing of "Er" is kept, yet LastStatus holds the
  // whole text.
  display.ZQprogress(100, 100, 1);
  EXPECT_EQ(display.line(1).text, "10");
  EXPECT_EQ(display.LastStatus(), "100%");
}

// --- Colours ---------------------------------------------------------------------------------

TEST(StatusColoursTest, ShadeIsTheBackgroundOneEighthTowardsTheText) {
  // (7 * 240 + 0) / 8 = 210. (7 * 100 + 255) / 8 = 119, (7 * 150 + 0) / 8 = 131 and (7 * 200 + 8)
  // / 8 = 176, each rounded down. (7 * 255 + 255) / 8 = 255.
  EXPECT_EQ(StatusColours::From({240, 240, 240}, {0, 0, 0}).shade, (Rgb{210, 210, 210}));
  EXPECT_EQ(StatusColours::From({100, 150, 200}, {255, 0, 8}).shade, (Rgb{119, 131, 176}));
  EXPECT_EQ(StatusColours::From({255, 255, 255}, {255, 255, 255}).shade, (Rgb{255, 255, 255}));
}

TEST(StatusColoursTest, MarkColoursDependOnTheBackgroundBrightness) {
  struct Case {
    Rgb background;
    uint8_t level;
  };
  // The brightness is the channel sum: 3 * 224 = 672 is the last sum that keeps level 255.
  const Case cases[] = {
      {{0, 0, 0}, 255},
      {{224, 224, 224}, 255},  // 672: still dark
      {{224, 224, 225}, 208},  // 673
      {{240, 240, 240}, 208},
  };
  for (const Case& c : cases) {
    const StatusColours colours = StatusColours::From(c.background, {0, 0, 0});
    EXPECT_EQ(colours.mark[0], (Rgb{c.level, 0, 0}));
    EXPECT_EQ(colours.mark[1], (Rgb{0, c.level, 0}));
    EXPECT_EQ(colours.mark[2], (Rgb{0, 0, c.level}));
  }
}

TEST(StatusColoursTest, AttributeColourCombinesMarkColours) {
  // 3 * 240 = 720 is above 672, so every mark level here is 208.
  const StatusColours colours = StatusColours::From({240, 240, 240}, {10, 20, 30});
  struct Case {
    uint8_t attribute;
    Rgb colour;
  };
  const Case cases[] = {
      {0, {10, 20, 30}},              //
      {attr::kBold, {10, 20, 30}},    // bold alone keeps the text colour
      {attr::kRed, {208, 0, 0}},      //
      {attr::kError, {208, 0, 0}},    //
      {attr::kSuccess, {0, 208, 0}},  //
      {attr::kBlue, {0, 0, 208}},     //
      {attr::kRed | attr::kGreen, {208, 208, 0}},
      {attr::kRed | attr::kGreen | attr::kBlue | attr::kBold, {208, 208, 208}},
      {0xF0, {10, 20, 30}},  // high bits carry no colour
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colours.ForAttribute(c.attribute), c.colour) << int{c.attribute};
  }
}

}  // namespace
}  // namespace isp
