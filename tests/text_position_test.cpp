/*
 * Pins down how byte offsets into a text become lines, columns and caret excerpts, and how key
 * paths are spelled. Offsets are zero-based bytes, while lines and columns start at 1 and count
 * characters, so the cases mix multi-byte characters, carriage returns and empty lines. The
 * excerpt cases rest on the same counting, since a caret placed by bytes would drift right after a
 * multi-byte character.
 */
#include "json/text_position.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_path.h"

namespace {

TEST(TextPosition, CountsLinesAndCharactersNotBytes) {
  // "é" is two bytes, "→" three: columns count characters.
  const std::string text = "ab\n\xc3\xa9x\n\n\xe2\x86\x92y\r\nz";
  // Offset 10 is the last byte of the arrow that starts at 8: an offset inside a character counts
  // as past it, so the column is 2. Offset 13 is the newline after the carriage return, which
  // takes a column of its own, so the column is 4.
  const std::vector<std::size_t> offsets = {0, 1, 3, 5, 6, 7, 10, 13, 14};
  const std::vector<TextPosition> positions = textPositions(text.c_str(), offsets);
  const std::vector<std::pair<std::size_t, std::size_t>> expected = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3},
                                                                     {3, 1}, {4, 2}, {4, 4}, {5, 1}};
  ASSERT_EQ(positions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(positions[i].line, expected[i].first) << "offset " << offsets[i];
    EXPECT_EQ(positions[i].column, expected[i].second) << "offset " << offsets[i];
  }
}

TEST(TextPosition, CountsCharactersOfAMegabyteLineWordByWord) {
  // Long enough for the eight-byte steps, with multi-byte characters across their edges.
  std::string text;
  for (int i = 0; i < 100000; ++i) text += i % 3 == 0 ? "\xc3\xa9" : "ab";
  const std::size_t end = text.size();
  text += "\nq";
  const std::vector<TextPosition> positions = textPositions(text.c_str(), {1, end, end + 1});
  EXPECT_EQ(positions[0].column, 2u);
  // 33334 two-byte characters and 66666 pairs of letters before the end.
  EXPECT_EQ(positions[1].column, 33334u + 2 * 66666u + 1);
  EXPECT_EQ(positions[2].line, 2u);
  EXPECT_EQ(positions[2].column, 1u);
}

TEST(CaretExcerpt, PutsTheCaretUnderTheCharacter) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t offset;
    std::string excerpt;
  };
  // Of these 201 characters the excerpt keeps 100: 60 before the offset, the X and 39 after it.
  // The caret follows 63 spaces, three for the leading dots and 60 for the kept letters.
  const std::string longLine = std::string(100, 'a') + "X" + std::string(100, 'b');
  const Case cases[] = {
      {"first line", "{\"a\": x}\n{}", 6, "{\"a\": x}\n      ^"},
      {"later line, carriage return dropped", "{\n  \"a\": x\r\n}", 9, "  \"a\": x\n       ^"},
      {"characters before the caret", "[\"\xc3\xa9\xc3\xa9\", x]", 9, "[\"\xc3\xa9\xc3\xa9\", x]\n       ^"},
      {"tabs kept under tabs", "\t\t[1 x]", 5, "\t\t[1 x]\n\t\t   ^"},
      {"at the end of the text", "[1,", 3, "[1,\n   ^"},
      {"control characters and broken UTF-8 shown as ?", "[\x01\xff, x]", 5, "[??, x]\n     ^"},
      {"long line cut around the offset", longLine, 100,
       "..." + std::string(60, 'a') + "X" + std::string(39, 'b') + "...\n" + std::string(63, ' ') + "^"},
  };
  for (const Case& c : cases) EXPECT_EQ(caretExcerpt(c.text.c_str(), c.offset), c.excerpt) << c.name;
}

TEST(JsonPath, QuotesKeysThatAreNotPlainNames) {
  std::string path;
  appendPathKey(path, "node_time_windows");
  appendPathIndex(path, 12);
  appendPathKey(path, "to_time");
  EXPECT_EQ(path, "node_time_windows[12].to_time");
  // A space, a leading digit and a quote each force the bracketed form, which takes no dot before
  // it.
  std::string odd;
  appendPathKey(odd, "a key");
  appendPathKey(odd, "2x");
  appendPathKey(odd, "q\"");
  EXPECT_EQ(odd, R"(["a key"]["2x"]["q\""])");
}

}  // namespace
