/*
 * Serves an in-memory file through ServeContent and compares status, headers, body and declared
 * length for range and conditional requests. Serve builds the request and a FileContent that reads
 * from a string, then collects the answer into a Served, running the body stream if there is one.
 * The last test covers the HTTP dates on which the conditions rest.
 */
#include "pkg/httpserver/file_answer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tarvik::httpserver {
namespace {

using namespace std::chrono_literals;

// HTTP dates hold whole seconds. The extra 250 ms shows that the fraction is ignored: a client
// that sends back 22:13:20 must get 304 although the file is a little newer.
const auto kModTime = std::chrono::system_clock::from_time_t(1700000000) + 250ms;  // Tue, 14 Nov 2023 22:13:20 GMT

struct Served {
  int status = 0;
  std::vector<Header> headers;
  std::string body;
  int64_t declared = -1;
  // Compares names by exact case and gives the empty text for a missing header, so an empty
  // contentRange in the table stands for no Content-Range.
  std::string Get(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return "";
  }
};

class Collect : public BodySink {
public:
  bool Write(std::string_view chunk) override {
    out += chunk;
    return true;
  }
  std::string out;
};

Served Serve(const std::string& content, std::vector<Header> headers, std::string method = "GET") {
  Context c(Request{method, "/f", std::move(headers), "", "127.0.0.1"}, {});
  FileContent f;
  f.size = static_cast<int64_t>(content.size());
  f.modTime = kModTime;
  f.contentType = "application/pdf";
  // Gives 0 at or past the end and fewer bytes than asked near it: with 10 bytes, offset 8 and n
  // of 99, it copies 2.
  f.readAt = [content](int64_t offset, char* data, size_t n) -> global::Expected<size_t> {
    if (offset >= static_cast<int64_t>(content.size())) return size_t{0};
    const size_t k = std::min(n, content.size() - static_cast<size_t>(offset));
    std::memcpy(data, content.data() + offset, k);
    return k;
  };
  ServeContent(c, std::move(f));
  auto& a = c.AnswerState();
  Served s{a.status, a.headers, a.body, a.stream_length};
  // An answer's body is either text kept in the context, as for a refused range, or a stream that
  // yields its bytes only when run.
  if (a.stream) {
    Collect sink;
    a.stream(sink);
    s.body = sink.out;
  }
  return s;
}

TEST(ServeContent, WholeFileRangesAndConditions) {
  const std::string content = "0123456789";
  // Both ends of a range are included, so 0-3 is four bytes. A suffix of 2 in a file of 10 is 8-9,
  // and an end of 99 is cut to 9. Several ranges, or an If-Range that does not match the file's
  // date, give the whole file with 200 instead of an error.
  struct Case {
    std::string name;
    std::vector<Header> headers;
    int status;
    std::string body;
    std::string contentRange;
  } cases[] = {
      {"whole", {}, 200, content, ""},
      {"first four", {{"Range", "bytes=0-3"}}, 206, "0123", "bytes 0-3/10"},
      {"open end", {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {"suffix", {{"Range", "bytes=-2"}}, 206, "89", "bytes 8-9/10"},
      {"end clipped", {{"Range", "bytes=8-99"}}, 206, "89", "bytes 8-9/10"},
      {"beyond the end", {{"Range", "bytes=999999-"}}, 416, "invalid range: failed to overlap", "bytes */10"},
      {"not bytes", {{"Range", "lines=1-2"}}, 416, "invalid range", ""},
      {"several ranges: the whole file", {{"Range", "bytes=0-1,4-5"}}, 200, content, ""},
      {"modified since before", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200, content, ""},
      {"not modified since", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT"}}, 304, "", ""},
      {"if-range of the file's date", {{"Range", "bytes=0-0"}, {"If-Range", "Tue, 14 Nov 2023 22:13:20 GMT"}}, 206, "0", "bytes 0-0/10"},
      {"if-range of another date", {{"Range", "bytes=0-0"}, {"If-Range", "Tue, 14 Nov 2023 22:00:00 GMT"}}, 200, content, ""},
      {"if-range of an entity tag", {{"Range", "bytes=0-0"}, {"If-Range", "\"abc\""}}, 200, content, ""},
      {"unmodified since before", {{"If-Unmodified-Since", "Tue, 14 Nov 2023 22:00:00 GMT"}}, 412, "", ""},
      {"if-none-match *", {{"If-None-Match", "*"}}, 304, "", ""},
  };
  for (const auto& c : cases) {
    auto s = Serve(content, c.headers);
    EXPECT_EQ(s.status, c.status) << c.name;
    EXPECT_EQ(s.body, c.body) << c.name;
    EXPECT_EQ(s.Get("Content-Range"), c.contentRange) << c.name;
    // Sent with 304, 412 and 416 too, not just with the content.
    EXPECT_EQ(s.Get("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT") << c.name;
    if (c.status == 200 || c.status == 206) {
      // The declared length is that of the part sent: 4 for bytes 0-3, not the file's 10.
      EXPECT_EQ(s.declared, static_cast<int64_t>(c.body.size())) << c.name;
      EXPECT_EQ(s.Get("Content-Type"), "application/pdf") << c.name;
      EXPECT_EQ(s.Get("Accept-Ranges"), "bytes") << c.name;
    }
  }
}

TEST(ServeContent, LargeFilesAreReadInChunks) {
  std::string content(1'000'000, 'x');
  // With letters that repeat every 26 bytes, a chunk that is lost, doubled or misplaced changes
  // the text, which a run of equal characters could hide.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  auto s = Serve(content, {{"Range", "bytes=300000-"}});
  EXPECT_EQ(s.status, 206);
  EXPECT_EQ(s.body, content.substr(300000));
}

TEST(ServeContent, EmptyFile) {
  auto s = Serve("", {});
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.declared, 0);
  // An empty file has no byte 0, so even the open range from 0 overlaps nothing.
  EXPECT_EQ(Serve("", {{"Range", "bytes=0-"}}).status, 416);
}

TEST(HttpDate, FormatsAndReadsTheThreeForms) {
  EXPECT_EQ(FormatHttpDate(kModTime), "Tue, 14 Nov 2023 22:13:20 GMT");
  // A parsed date has no fraction, so the 250 ms are cut off before the comparison.
  const auto whole = std::chrono::floor<std::chrono::seconds>(kModTime);
  // The second form has a two-digit year, where 23 must be read as 2023; the third names no zone
  // and is taken as GMT.
  for (std::string_view text : {"Tue, 14 Nov 2023 22:13:20 GMT", "Tuesday, 14-Nov-23 22:13:20 GMT", "Tue Nov 14 22:13:20 2023"})
    EXPECT_EQ(ParseHttpDate(text), whole) << text;
  EXPECT_EQ(ParseHttpDate("yesterday"), std::nullopt);
}

}  // namespace
}  // namespace tarvik::httpserver
