/*
 * Answers a request with a file's content, honouring conditional and range headers. ServeContent
 * first evaluates the preconditions, which can end in 412 or 304, then the range, which can end in
 * 416, and at last hands a RangeWriter to the context. The writer reads the file in chunks only
 * when the answer's body is sent. Modification times are compared in whole seconds, because HTTP
 * dates carry no fractions.
 */
#include "pkg/httpserver/file_answer.h"

#include <spdlog/spdlog.h>

#include <charconv>
#include <ctime>
#include <memory>

namespace tarvik::httpserver {
namespace {

using Clock = std::chrono::system_clock;

// The read and write size of a file answer's body.
constexpr size_t kChunk = 256 * 1024;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only: a sign, trailing characters as in "12x", or a number too large for int64_t gives
// nullopt.
std::optional<int64_t> ParseCount(std::string_view s) {
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A time at or before the epoch, such as a default time_point, counts as unknown; no Last-Modified
// is sent then and the date conditions are not evaluated.
bool Known(Clock::time_point t) { return t > Clock::time_point{}; }

// Dates compare in whole seconds, the precision of the headers.
Clock::time_point Seconds(Clock::time_point t) { return std::chrono::floor<std::chrono::seconds>(t); }

// None means that no usable condition was sent. ServeContent acts only on False, so None and True
// both let the answer go on.
enum class Cond { None, True, False };

// If-Match and If-Unmodified-Since: false answers 412. Stored files have no entity tag, so
// only "*" matches.
Cond IfMatch(const Context& c, const FileContent& f) {
  const std::string im = c.Header("If-Match");
  if (!im.empty()) return im.find('*') != std::string::npos ? Cond::True : Cond::False;
  // Looked at only when If-Match is absent, which takes precedence.
  const auto ius = ParseHttpDate(c.Header("If-Unmodified-Since"));
  if (!ius || !Known(f.modTime)) return Cond::None;
  // A file changed at 10.7 s was announced as 10 s; without the rounding down, a client sending
  // that date back would be refused.
  return Seconds(f.modTime) <= *ius ? Cond::True : Cond::False;
}

// If-None-Match and If-Modified-Since: false answers 304 (412 for other methods).
Cond IfNoneMatch(const Context& c, const FileContent& f, bool getOrHead) {
  const std::string inm = c.Header("If-None-Match");
  // Any value but "*" is a list of entity tags, of which none can match. It also settles the
  // matter: If-Modified-Since is then ignored.
  if (!inm.empty()) return Trim(inm) == "*" ? Cond::False : Cond::True;
  if (!getOrHead || !Known(f.modTime)) return Cond::None;
  const auto ims = ParseHttpDate(c.Header("If-Modified-Since"));
  if (!ims) return Cond::None;
  return Seconds(f.modTime) <= *ims ? Cond::False : Cond::True;
}

// If-Range: the range applies only when the date is the file's modification time.
bool RangeApplies(const Context& c, const FileContent& f, bool getOrHead) {
  const std::string ir = c.Header("If-Range");
  if (ir.empty()) return true;
  if (!getOrHead || ir.front() == '"' || ir.rfind("W/", 0) == 0) return false;  // an entity tag: none matches
  // The date has to be equal, not merely later. A text that is no date fails too, and the whole
  // file is sent.
  const auto t = ParseHttpDate(ir);
  return t && Known(f.modTime) && Seconds(f.modTime) == *t;
}

// Streams [start, start + length) of the file.
BodyWriter RangeWriter(std::shared_ptr<FileContent> f, int64_t start, int64_t length) {
  // The writer outlives ServeContent, so it shares ownership of the file; std::function also needs
  // a callable that can be copied.
  return [f = std::move(f), start, length](BodySink& sink) {
    std::string buffer(static_cast<size_t>(std::min<int64_t>(length, kChunk)), '\0');
    for (int64_t done = 0; done < length;) {
      // A length of 600 KiB is read as 256, 256 and 88 KiB. A read that returns less than asked is
      // fine, since the next one starts at the bytes really sent.
      const size_t want = static_cast<size_t>(std::min<int64_t>(length - done, kChunk));
      auto got = f->readAt(start + done, buffer.data(), want);
      if (!got) {
        spdlog::error("file answer: reading at {} failed: {}", start + done, got.error().Message());
        return;
      }
      if (*got == 0) return;  // shorter than it said: the transport closes the connection
      if (!sink.Write(std::string_view(buffer.data(), *got))) return;
      done += static_cast<int64_t>(*got);
    }
  };
}

}  // namespace

// Three outcomes: nullopt without a header, an error for a malformed one, otherwise the ranges
// that overlap the file, possibly none. With size 1000, "bytes=0-99" gives start 0 and length 100,
// "bytes=900-2000" is cut to start 900 and length 100, and "bytes=1000-" gives an empty list.
global::Expected<std::optional<std::vector<ByteRange>>> ParseByteRanges(std::string_view header, int64_t size) {
  if (header.empty()) return std::optional<std::vector<ByteRange>>();
  constexpr std::string_view kBytes = "bytes=";
  if (header.substr(0, kBytes.size()) != kBytes) return global::Error("invalid range");
  std::vector<ByteRange> ranges;
  std::string_view rest = header.substr(kBytes.size());
  for (;;) {
    const size_t comma = rest.find(',');
    std::string_view spec = Trim(rest.substr(0, comma));
    const bool last = comma == std::string_view::npos;
    rest = last ? std::string_view() : rest.substr(comma + 1);
    // Empty list elements, as in "0-1,,5-6", are skipped.
    if (!spec.empty()) {
      const size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return global::Error("invalid range");
      const std::string_view first = Trim(spec.substr(0, dash)), second = Trim(spec.substr(dash + 1));
      if (first.empty()) {  // the last bytes
        auto n = ParseCount(second);
        if (!n) return global::Error("invalid range");
        // A suffix longer than the file means the whole file: with size 1000, "-200" gives start
        // 800 and "-5000" gives start 0. "-0" or an empty file adds nothing.
        const int64_t take = std::min(*n, size);
        if (take > 0) ranges.push_back({size - take, take});
      } else {
        auto from = ParseCount(first);
        if (!from) return global::Error("invalid range");
        // A range that starts behind the end is left out rather than refused, as others in the
        // list may still overlap.
        if (*from < size) {
          int64_t to = size - 1;
          if (!second.empty()) {
            auto end = ParseCount(second);
            if (!end || *end < *from) return global::Error("invalid range");
            to = std::min(*end, size - 1);
          }
          // Both ends are inclusive, hence the + 1.
          ranges.push_back({*from, to - *from + 1});
        }
      }
    }
    if (last) break;
  }
  return std::optional<std::vector<ByteRange>>(std::move(ranges));
}

// The names come from fixed tables because strftime would take them from the current locale. The
// epoch gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string FormatHttpDate(Clock::time_point t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t s = Clock::to_time_t(Seconds(t));
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<Clock::time_point> ParseHttpDate(std::string_view text) {
  const std::string s(Trim(text));
  if (s.empty()) return std::nullopt;
  // The three date forms HTTP recipients have to accept, the current one first.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    // Fresh for each form, since a failed strptime may have filled some fields already.
    std::tm tm{};
    const char* end = strptime(s.c_str(), format, &tm);
    // Text left over after the date refuses the form. timegm reads the fields as UTC, where mktime
    // would apply the local time zone.
    if (end && *end == '\0') return Clock::from_time_t(timegm(&tm));
  }
  return std::nullopt;
}

void ServeContent(Context& c, FileContent file) {
  const bool getOrHead = c.Method() == "GET" || c.Method() == "HEAD";
  // Set before the conditions are checked, so 304 and 412 answers carry it too.
  if (Known(file.modTime)) c.SetHeader("Last-Modified", FormatHttpDate(file.modTime));
  if (IfMatch(c, file) == Cond::False) {
    c.WriteStatus(412);
    return;
  }
  if (IfNoneMatch(c, file, getOrHead) == Cond::False) {
    c.WriteStatus(getOrHead ? 304 : 412);
    return;
  }
  const int64_t size = file.size;
  int64_t start = 0, length = size;
  int status = 200;
  if (RangeApplies(c, file, getOrHead)) {
    auto ranges = ParseByteRanges(c.Header("Range"), size);
    if (!ranges || (*ranges && (*ranges)->empty())) {
      if (ranges) c.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      c.String(416, ranges ? "invalid range: failed to overlap" : "invalid range");
      return;
    }
    // Several ranges fall through and are answered like a request without any: status 200 and the
    // whole file.
    if (*ranges && (*ranges)->size() == 1) {
      const ByteRange r = (*ranges)->front();
      start = r.start;
      length = r.length;
      status = 206;
      // Start 900 and length 100 of 1000 bytes give "bytes 900-999/1000", the last position being
      // inclusive.
      c.SetHeader("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
                                       std::to_string(size));
    }
  }
  c.SetHeader("Accept-Ranges", "bytes");
  // Copied first, because file is moved away within the call below and the order in which
  // arguments are evaluated is not fixed.
  const std::string type = file.contentType;
  c.StreamSized(status, type, length, RangeWriter(std::make_shared<FileContent>(std::move(file)), start, length));
}

}  // namespace tarvik::httpserver
