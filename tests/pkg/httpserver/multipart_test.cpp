/*
 * Tests two parsers of multipart/form-data: ParseMultipart, which takes a whole body and returns
 * views into it, and MultipartReader, which is fed pieces and reports parts through
 * MultipartEvents. The first is held to fixed expectations; the second is then held to the first,
 * over the same bodies cut in many ways. The body has to outlive a parsed form, since part
 * contents point into it.
 */
#include "pkg/httpserver/multipart.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvik::httpserver {
namespace {

// In a body the boundary appears with two hyphens in front, and with two more behind it at the
// end.
constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

TEST(MultipartBoundary, FromTheContentType) {
  EXPECT_EQ(*MultipartBoundary("multipart/form-data; boundary=abc"), "abc");
  // The type and the parameter name match in any case, and a quoted value may hold a space and a
  // colon.
  EXPECT_EQ(*MultipartBoundary("Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b:c\""), "a b:c");
  // Refused are a missing and an empty boundary, another type, no type, and a quote that is never
  // closed.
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
  // An absent field gives no value, which differs from a field that is present and empty.
  EXPECT_EQ(form->Value("id_row"), std::nullopt);
  auto files = form->Files("file");
  ASSERT_EQ(files.size(), 2u);
  // The folders are cut off and the escaped quotes become plain ones.
  EXPECT_EQ(*files[0]->filename, "a \"q\".txt");
  // The line break right before a delimiter belongs to the delimiter. Of the two that follow this
  // text in the body, the first stays in the content. The boundary followed by other letters is
  // content too.
  EXPECT_EQ(files[0]->content, "line 1\r\nline 2\r\n--XyZnot a delimiter\r\n");
  // The lookup finds Content-Type whatever the case of the name.
  EXPECT_EQ(files[0]->Header("content-type"), "text/plain");
  // A backslash before an ordinary character is the character itself.
  EXPECT_EQ(*files[1]->filename, "C:\\dir\\b.bin");
  EXPECT_EQ(files[1]->content, "");
  // The content is a view into the body, not a copy.
  EXPECT_GE(files[0]->content.data(), body.data());
  EXPECT_LT(files[0]->content.data(), body.data() + body.size());
}

TEST(ParseMultipart, EdgeForms) {
  // The number of parts matters only for accepted bodies; refused rows leave it at 0 and are not
  // checked for it.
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
    // A refused body has no form to look into.
    if (!c.ok) continue;
    EXPECT_EQ(form->parts.size(), c.parts) << c.name;
    if (c.name == "a part without headers is no form value") {
      EXPECT_EQ(form->parts[0].content, "anonymous");
      // The part is counted and keeps its content, but having no name it is not found under the
      // empty name either.
      EXPECT_EQ(form->Value(""), std::nullopt);
    }
  }
}

TEST(ParseMultipart, NamesAndFileNames) {
  // Wraps one disposition in a complete body. That body ends with the call and content is a view
  // into it, so the callers look at name and filename only.
  auto part = [](std::string disposition) {
    std::string body = "--XyZ\r\nContent-Disposition: " + disposition + "\r\n\r\nx\r\n--XyZ--\r\n";
    auto form = ParseMultipart(body, "XyZ");
    EXPECT_TRUE(form);
    return form ? form->parts.at(0) : MultipartPart{};
  };
  // Only the last component of a path is kept. In the next case the closing slash is dropped
  // first, so "../../x/" gives "x" and not an empty name.
  EXPECT_EQ(part("form-data; name=file; filename=\"/etc/passwd\"").filename, "passwd");
  EXPECT_EQ(part("form-data; name=file; filename=\"../../x/\"").filename, "x");
  // An empty file name makes the part a form value.
  EXPECT_EQ(part("form-data; name=file; filename=\"\"").filename, std::nullopt);
  // A disposition other than form-data gives the part no name, and neither does a quoted name that
  // is never closed; a semicolon within quotes does not end the name.
  EXPECT_EQ(part("attachment; name=file").name, "");
  EXPECT_EQ(part("form-data; name=\"a;b\"").name, "a;b");
  EXPECT_EQ(part("form-data; name=\"unclosed").name, "");
}

TEST(ParseMultipart, TooManyPartsAreRefused) {
  std::string body;
  // The body is well formed to its end, so the number of parts is the one reason to refuse it.
  for (int i = 0; i < 1001; ++i) body += "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n";
  body += "--XyZ--\r\n";
  EXPECT_FALSE(ParseMultipart(body, "XyZ"));
}

// The parts a MultipartReader reports, gathered.
struct Gathered final : MultipartEvents {
  // Holds strings of its own, so the parts can be compared after the reader has been fed its last
  // piece.
  struct Part {
    std::string name;
    std::optional<std::string> filename;
    std::string content;
    std::string contentType;
  };
  std::vector<Part> parts;
  size_t received = 0;
  global::Status PartBegin(StreamedPartHead head) override {
    parts.push_back({head.name, head.filename, "", std::string(head.Header("content-type"))});
    return global::Status::Ok();
  }
  global::Status PartData(std::string_view piece) override {
    // The reader must not report empty pieces: a part without content goes from PartBegin to
    // PartEnd with no data between.
    EXPECT_FALSE(piece.empty());
    // Relies on PartBegin coming before any data of its part.
    parts.back().content.append(piece);
    received += piece.size();
    return global::Status::Ok();
  }
  global::Status PartEnd() override { return global::Status::Ok(); }
};

// The reader fed in pieces of every size finds what ParseMultipart finds in the whole body.
TEST(MultipartReader, FindsWhatTheWholeBodyParserFinds) {
  // Holds both accepted and refused bodies, many with text that nearly is a delimiter, such as a
  // lone carriage return or "--X" at the start of a line. The reader has to hold such bytes back
  // until it knows, then hand them on.
  const std::vector<std::string> bodies = {
      "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"id_obj\"\r\n\r\ndoc-1\r\n"
      "--XyZ\r\ncontent-disposition: form-data; name=\"file\"; filename=\"dir/a.txt\"\r\nContent-Type: text/plain\r\n\r\n"
      "line 1\r\nline 2\r\n--XyZnot a delimiter\r\n\r\n--XyZ-\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"b.bin\"\r\n\r\n\r\n--XyZ--\r\nepilogue",
      "--XyZ--",
      "--XyZ\nContent-Disposition: form-data; name=a\n\nv\n--XyZ--\n",
      "--XyZ\r\n\r\nanonymous\r\n--XyZ--",
      "--XyZ \t\r\nContent-Disposition: form-data; name=a\r\n\r\n\r\r\n--X\r\n--XyZ\r\n--XyZ--\r\n",
      "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nvalue",
      "just text",
      "",
      "--XyZ\r\nContent-Disposition: form-data; name=a\r\n--XyZ--\r\n",
      "--XyZ\r\n\r\nv\r\n--XyZ junk\r\n",
      "--XyZ\r\nno colon here\r\n\r\nv\r\n--XyZ--\r\n",
  };
  for (const auto& body : bodies) {
    auto whole = ParseMultipart(body, "XyZ");
    // Pieces of one byte cut at every place, the other small sizes at varying ones inside
    // delimiters, line ends and headers. The last size feeds the body in one go.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{16}, body.size() + 1}) {
      Gathered got;
      MultipartReader reader("XyZ", got);
      global::Status st = global::Status::Ok();
      // Feeding stops at the first error. For the empty body nothing is fed, and Finish alone
      // decides.
      for (size_t at = 0; st && at < body.size(); at += piece) st = reader.Feed(std::string_view(body).substr(at, piece));
      // A body that breaks off is not wrong until its end is known, so it takes Finish to refuse
      // it.
      if (st) st = reader.Finish();
      const std::string where = "piece " + std::to_string(piece) + " of " + body;
      // Both must agree on whether the body is accepted; the error texts may differ.
      ASSERT_EQ(static_cast<bool>(st), static_cast<bool>(whole)) << where;
      // Parts reported before an error are not compared, as the whole-body parser returns none.
      if (!whole) continue;
      ASSERT_EQ(got.parts.size(), whole->parts.size()) << where;
      for (size_t i = 0; i < got.parts.size(); ++i) {
        EXPECT_EQ(got.parts[i].name, whole->parts[i].name) << where;
        EXPECT_EQ(got.parts[i].filename, whole->parts[i].filename) << where;
        EXPECT_EQ(got.parts[i].content, whole->parts[i].content) << where;
        EXPECT_EQ(got.parts[i].contentType, whole->parts[i].Header("Content-Type")) << where;
      }
    }
  }
}

TEST(MultipartReader, ContentGoesOnAsItArrivesAndHeadsAreBounded) {
  Gathered got;
  MultipartReader reader("XyZ", got);
  ASSERT_TRUE(reader.Feed("--XyZ\r\nContent-Disposition: form-data; name=file; filename=f\r\n\r\n"));
  const std::string block(4096, 'z');
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(reader.Feed(block));
  // All but what could still begin a delimiter has been handed on.
  EXPECT_GE(got.received, 256 * block.size() - 16);
  ASSERT_TRUE(reader.Feed("\r\n--XyZ--\r\n"));
  EXPECT_TRUE(reader.Done());
  // What was held back has been handed on too, so no byte is missing.
  EXPECT_EQ(got.parts.at(0).content.size(), 256 * block.size());

  // A part head that never ends, and more parts than a form has, are refused.
  Gathered endless;
  MultipartReader headless("XyZ", endless);
  global::Status st = headless.Feed("--XyZ\r\nX-Long: ");
  // Up to 256 KiB of one header line without an end. The loop stops at the first refusal, which
  // must come before the blocks run out.
  for (int i = 0; st && i < 64; ++i) st = headless.Feed(block);
  EXPECT_FALSE(st);
  Gathered many;
  MultipartReader parts("XyZ", many);
  st = global::Status::Ok();
  // Finish is never called, so the refusal must come from Feed, while parts are still arriving.
  for (int i = 0; st && i < 1001; ++i) st = parts.Feed("--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n");
  EXPECT_FALSE(st);
}

}  // namespace
}  // namespace tarvik::httpserver
