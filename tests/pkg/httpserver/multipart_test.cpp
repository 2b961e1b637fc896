#include "pkg/httpserver/multipart.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::httpserver {
namespace {

constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

TEST(MultipartBoundary, FromTheContentType) {
  EXPECT_EQ(*MultipartBoundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(*MultipartBoundary("Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b:c\""), "a b:c");
  for (std::string_view refused : {"multipart/form-data", "multipart/form-data; boundary=", "application/json",
                                   "", "multipart/form-data; boundary=\"open"}) {
    EXPECT_FALSE(MultipartBoundary(refused)) << refused;
  }
}

TEST(ParseMultipart, ValuesAndFilesAsViewsIntoTheBody) {
  const std::string body =
      "preamble\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"id_obj\"\r\n"
      "\r\n"
      "doc-1\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=\"file\"; filename=\"dir/sub/a \\\"q\\\".txt\"\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "line 1\r\nline 2\r\n--XyZnot a delimiter\r\n\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"C:\\dir\\b.bin\"\r\n"
      "\r\n"
      "\r\n"
      "--XyZ--\r\n"
      "epilogue";
  auto form = ParseMultipartForm(kType, body);
  ASSERT_TRUE(form) << form.error().Message();
  ASSERT_EQ(form->parts.size(), 3u);
  EXPECT_EQ(form->Value("id_obj"), "doc-1");
  EXPECT_EQ(form->Value("id_row"), std::nullopt);
  auto files = form->Files("file");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(*files[0]->filename, "a \"q\".txt");
  EXPECT_EQ(files[0]->content, "line 1\r\nline 2\r\n--XyZnot a delimiter\r\n");
  EXPECT_EQ(files[0]->Header("content-type"), "text/plain");
  // A backslash before an ordinary character is the character itself.
  EXPECT_EQ(*files[1]->filename, "C:\\dir\\b.bin");
  EXPECT_EQ(files[1]->content, "");
  // The content is a view into the body, not a copy.
  EXPECT_GE(files[0]->content.data(), body.data());
  EXPECT_LT(files[0]->content.data(), body.data() + body.size());
}

TEST(ParseMultipart, EdgeForms) {
  struct Case {
    std::string name, body;
    bool ok;
    size_t parts = 0;
  } cases[] = {
      {"only the closing delimiter", "--XyZ--", true, 0},
      {"bare line feeds", "--XyZ\nContent-Disposition: form-data; name=a\n\nv\n--XyZ--\n", true, 1},
      {"a part without headers is no form value", "--XyZ\r\n\r\nanonymous\r\n--XyZ--\r\n", true, 1},
      {"no closing delimiter", "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nvalue", false},
      {"no delimiter at all", "just text", false},
      {"empty body", "", false},
      {"headers that never end", "--XyZ\r\nContent-Disposition: form-data; name=a\r\n--XyZ--\r\n", false},
      {"garbage after a delimiter", "--XyZ\r\n\r\nv\r\n--XyZ junk\r\n", false},
  };
  for (const auto& c : cases) {
    auto form = ParseMultipart(c.body, "XyZ");
    ASSERT_EQ(static_cast<bool>(form), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(form->parts.size(), c.parts) << c.name;
    if (c.name == "a part without headers is no form value") {
      EXPECT_EQ(form->parts[0].content, "anonymous");
      EXPECT_EQ(form->Value(""), std::nullopt);
    }
  }
}

TEST(ParseMultipart, NamesAndFileNames) {
  auto part = [](std::string disposition) {
    std::string body = "--XyZ\r\nContent-Disposition: " + disposition + "\r\n\r\nx\r\n--XyZ--\r\n";
    auto form = ParseMultipart(body, "XyZ");
    EXPECT_TRUE(form);
    return form ? form->parts.at(0) : MultipartPart{};
  };
  EXPECT_EQ(part("form-data; name=file; filename=\"/etc/passwd\"").filename, "passwd");
  EXPECT_EQ(part("form-data; name=file; filename=\"../../x/\"").filename, "x");
  // An empty file name makes the part a form value.
  EXPECT_EQ(part("form-data; name=file; filename=\"\"").filename, std::nullopt);
  EXPECT_EQ(part("attachment; name=file").name, "");
  EXPECT_EQ(part("form-data; name=\"a;b\"").name, "a;b");
  EXPECT_EQ(part("form-data; name=\"unclosed").name, "");
}

TEST(ParseMultipart, TooManyPartsAreRefused) {
  std::string body;
  for (int i = 0; i < 1001; ++i) body += "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n";
  body += "--XyZ--\r\n";
  EXPECT_FALSE(ParseMultipart(body, "XyZ"));
}

}  // namespace
}  // namespace tarvik::httpserver
