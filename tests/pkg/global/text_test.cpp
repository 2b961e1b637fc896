/*
 * Calls the text, JSON, UUID, hash and random helpers of the global package with fixed inputs and
 * compares the exact results. The tests share no state and need no order; the file check is the
 * one that touches the disk, in a directory of its own under the system's temporary path. Where a
 * helper draws random values, the length, the alphabet, fixed positions and inequality are checked
 * instead of a fixed text.
 */
#include "pkg/global/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "pkg/global/json.h"
#include "pkg/global/uuid.h"

namespace tarvik::global {
namespace {

TEST(IsValidUUID, AcceptedForms) {
  const char* good[] = {
      "123e4567-e89b-12d3-a456-426614174000", "123E4567-E89B-12D3-A456-426614174000",
      "{123e4567-e89b-12d3-a456-426614174000}", "urn:uuid:123e4567-e89b-12d3-a456-426614174000",
      "URN:UUID:123e4567-e89b-12d3-a456-426614174000", "123e4567e89b12d3a456426614174000",
  };
  // The refused texts are, after the empty one: a digit short, an underscore for the last hyphen,
  // a first letter that is not hexadecimal, and 32 characters whose last is not hexadecimal.
  const char* bad[] = {"", "123e4567-e89b-12d3-a456-42661417400", "123e4567-e89b-12d3-a456_426614174000",
                       "g23e4567-e89b-12d3-a456-426614174000", "123e4567e89b12d3a45642661417400z", "1; drop table x"};
  for (auto s : good) EXPECT_TRUE(IsValidUUID(s)) << s;
  for (auto s : bad) EXPECT_FALSE(IsValidUUID(s)) << s;
}

TEST(IsFileExists, FilesYesDirectoriesNo) {
  // The random suffix keeps runs at the same time from sharing, and removing, one directory.
  auto dir = std::filesystem::temp_directory_path() / ("tarvik-exists-" + RandomString(8));
  std::filesystem::create_directories(dir);
  // The unnamed stream is destroyed at the end of the statement, so the file is written and closed
  // before it is looked for.
  std::ofstream(dir / "f") << "x";
  EXPECT_TRUE(IsFileExists((dir / "f").string()));
  EXPECT_FALSE(IsFileExists(dir.string()));
  EXPECT_FALSE(IsFileExists((dir / "missing").string()));
  std::filesystem::remove_all(dir);
}

TEST(Lists, ContainsStartsWithFilter) {
  EXPECT_FALSE(Contains({"Abc"}, "abc"));
  EXPECT_TRUE(Contains({"Abc"}, "abc", true));
  EXPECT_TRUE(StrStartsWith("image/png", {"text/", "image/"}));
  EXPECT_FALSE(StrStartsWith("IMAGE/png", {"image/"}));
  EXPECT_TRUE(StrStartsWith("IMAGE/png", {"image/"}, true));
  EXPECT_EQ(Filter(std::vector<int>{1, 2, 3, 4}, [](int x) { return x % 2 == 0; }), (std::vector<int>{2, 4}));
}

TEST(Texts, SearchTextAndDateLayout) {
  // The quote is doubled as in an SQL literal, and * becomes %, the wildcard of LIKE.
  EXPECT_EQ(ChangeFindText("O'Ne*"), "O''Ne%");
  EXPECT_EQ(ChangeFindText("**"), "%%");
  // Case carries meaning in the result: MM is the month and mm the minute, HH the 24-hour clock
  // and hh the 12-hour one. The input may be in either case.
  EXPECT_EQ(DateFormatPgToJs("DD.MM.YYYY HH24:MI:SS"), "DD.MM.YYYY HH:mm:ss");
  EXPECT_EQ(DateFormatPgToJs("dd.mm.yyyy hh12:mi"), "DD.MM.YYYY hh:mm");
}

TEST(FormatBytes, Units) {
  // 1048575 is one byte short of a megabyte: the unit is chosen before rounding, so 1023.999 KB
  // prints as 1024.0 KB and not as 1.0 MB.
  struct Case {
    uint64_t in;
    const char* out;
  } cases[] = {{0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048575, "1024.0 KB"},
               {1048576, "1.0 MB"}, {1073741824, "1.0 GB"},
               {std::numeric_limits<uint64_t>::max(), "16.0 EB"}};
  for (const auto& c : cases) EXPECT_EQ(FormatBytes(c.in), c.out) << c.in;
}

TEST(SetJSON, SetsKeyInSortedObject) {
  // Keys come out sorted at the inner level too: z and y of the nested object change places.
  EXPECT_EQ(*SetJSON(R"({"b":1,"a":{"z":1,"y":2}})", "c", "x"), R"({"a":{"y":2,"z":1},"b":1,"c":"x"})");
  EXPECT_EQ(*SetJSON(R"({"a":1})", "a", 2), R"({"a":2})");
  EXPECT_EQ(*SetJSON("null", "a", 1), R"({"a":1})");
  // Text that does not parse gives way to a new object by default; with false as the last argument
  // it is an error, and so is an array.
  EXPECT_EQ(*SetJSON("not json", "a", 1), R"({"a":1})");
  EXPECT_FALSE(SetJSON("not json", "a", 1, false).ok());
  EXPECT_FALSE(SetJSON("[1]", "a", 1, false).ok());
}

TEST(BBCode, StripAndConvert) {
  EXPECT_EQ(StrStripBBCode("a[br]b[bs]c[h5]d[/h5]"), "a\nb cd");
  EXPECT_EQ(StrStripBBCode("[open\n]"), "[open\n]");
  // A tag runs from the first opening bracket to the first closing one, so "[[y]" goes as a whole.
  EXPECT_EQ(StrStripBBCode("x[[y]z"), "xz");
  // [bs] turns into a space, so the text is "1 234,5"; the space is dropped as a group separator
  // and the comma read as the decimal point.
  auto number = StrStripBBCodeAndTryConvertToFloat64(boost::json::value("1[bs]234,5"));
  ASSERT_TRUE(number.is_double());
  EXPECT_EQ(number.get_double(), 1234.5);
  auto text = StrStripBBCodeAndTryConvertToFloat64(boost::json::value("Иванов, Петров[bs]и[br]К"));
  ASSERT_TRUE(text.is_string());
  EXPECT_EQ(text.get_string(), "Иванов, Петров и\nК");
  EXPECT_EQ(StrStripBBCodeAndTryConvertToFloat64(boost::json::value(7)), boost::json::value(7));
}

TEST(Hashing, Sha256) {
  EXPECT_EQ(GetSHA256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(GetSHA256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RandomString, LengthAlphabetAndSpread) {
  EXPECT_EQ(RandomString(0), "");
  EXPECT_EQ(RandomString(-3), "");
  std::string s = RandomString(6200);
  ASSERT_EQ(s.size(), 6200u);
  // With 62 characters, 6200 even draws give about 100 of each, so one missing by chance is
  // practically ruled out.
  std::set<char> seen(s.begin(), s.end());
  for (char c : seen) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  EXPECT_EQ(seen.size(), 62u);  // every letter and digit appears in 6200 draws
  EXPECT_NE(RandomString(32), RandomString(32));
}

TEST(MaskSecret, ShowsAShortPrefixOfLongKeysOnly) {
  EXPECT_EQ(MaskSecret("6b3a6d4e-0000-4000-8000-000000000000"), "6b3a******");
  // Sixteen characters still show four; the next case has fifteen and shows none. The number of
  // stars is fixed, so the mask does not tell the length.
  EXPECT_EQ(MaskSecret("0123456789abcdef"), "0123******");
  EXPECT_EQ(MaskSecret("0123456789abcde"), "******");  // too short for a part to be shown
  EXPECT_EQ(MaskSecret(""), "******");
  EXPECT_EQ(MaskSecret("ключ-агента-длинный"), "******");  // no bytes of a split character
}

TEST(NewUUID, VersionFourTexts) {
  std::string a = NewUUID();
  EXPECT_TRUE(IsValidUUID(a));
  EXPECT_EQ(a.size(), 36u);
  // Index 14 is the first digit of the third group, which holds the version; index 19 starts the
  // fourth, whose top bits 10 leave 8, 9, a or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_TRUE(a[19] == '8' || a[19] == '9' || a[19] == 'a' || a[19] == 'b');
  EXPECT_NE(a, NewUUID());
}

}  // namespace
}  // namespace tarvik::global
