// The Windows backend's text for standard output: UTF-8 cut inside a sequence, and text in a
// code page, which never stands in a look-alike for a letter the code page lacks.
#include "platform/win32/console_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::win32::InCodePage;
using platform::win32::Utf16;
using platform::win32::Utf8;
using platform::win32::WholeSequencesLength;

TEST(WholeSequencesLength, KeepsWholeSequencesAndDropsACutOne) {
  struct Case {
    std::string text;
    std::size_t whole;
  };
  const Case cases[] = {
      {"", 0},
      {"End\r\n", 5},
      {"\xD0\x9F", 2},                        // П, whole
      {"ab\xD0", 2},                          // П cut after its first byte
      {"\xE2\x82\xAC", 3},                    // €, whole
      {"a\xE2\x82", 1},                       // € cut after two bytes
      {"a\xE2", 1},                           // € cut after one
      {"\xF0\x9F\x98\x80", 4},                // a four-byte character, whole
      {"\xD0\x9F\xF0\x9F\x98", 2},            // and cut after three bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WholeSequencesLength(c.text), c.whole) << testing::PrintToString(c.text);
  }
}

TEST(Utf16, RoundTripsThroughUtf8) {
  const std::string text = "Acc\xC3\xA8s refus\xC3\xA9. \xD0\x9F\xD1\x83\xD1\x82\xD1\x8C \xF0\x9F\x98\x80";
  const std::wstring units = Utf16(text);
  EXPECT_EQ(units, L"Acc\u00E8s refus\u00E9. \u041F\u0443\u0442\u044C \U0001F600");
  EXPECT_EQ(Utf8(units), text);
}

TEST(InCodePage, GivesTheCodePagesBytesAndSaysWhatItLacks) {
  struct Case {
    const char* name;
    std::wstring text;
    unsigned code_page;
    std::string bytes;
    bool whole;
  };
  const Case cases[] = {
      {"Russian in 866", L"\u0424\u0430\u0439\u043B \u0451", 866, "\x94\xA0\xA9\xAB \xF1", true},
      {"French in 850", L"Acc\u00E8s refus\u00E9.", 850, "Acc\x8As refus\x82.", true},
      {"French in 1252", L"Acc\u00E8s", 1252, "Acc\xE8s", true},
      {"Russian in 437", L"\u0424a", 437, "?a", false},
      // Best fit would write a plain c; the reader must see that a letter is missing.
      {"c with caron in 850", L"\u010D", 850, "?", false},
      {"anything in UTF-8", L"\u0424\u00E8\U0001F600", 65001, "\xD0\xA4\xC3\xA8\xF0\x9F\x98\x80",
       true},
      {"ASCII in 866", L"Begin\r\n", 866, "Begin\r\n", true},
      // UTF-7 takes no flags, and is asked without them. Windows refuses the flags for the
      // ISO-2022 family, and Wine has none of it: either way only ASCII is left.
      {"Russian in UTF-7", L"\u0424", 65000, "+BCQ-", true},
      {"Russian in ISO-2022-JP", L"\u0424a\U0001F600", 50220, "?a?", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto converted = InCodePage(c.text, c.code_page);
    EXPECT_EQ(converted.bytes, c.bytes);
    EXPECT_EQ(converted.whole, c.whole);
  }
}

}  // namespace
