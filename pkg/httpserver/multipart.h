#pragma once
// multipart/form-data bodies: the boundary of a Content-Type and the parts of a body, each a view
// into the body (nothing copied), with the name and file name of its Content-Disposition; and the
// same parts read as the body arrives, for forms too large to hold.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::httpserver {

// A header value of the form "type/subtype; key=value; key="quoted"": the lower-cased first
// field and the parameters with lower-cased keys (a quoted value with its escapes resolved).
struct HeaderValue {
  std::string value;
  std::vector<std::pair<std::string, std::string>> params;
  const std::string* Param(std::string_view key) const;
};
global::Expected<HeaderValue> ParseHeaderValue(std::string_view header);

struct MultipartPart {
  std::vector<std::pair<std::string_view, std::string_view>> headers;  // as sent
  std::string name;                    // "name" of Content-Disposition form-data
  std::optional<std::string> filename; // "filename": its last "/" segment; none without one
  std::string_view content;            // a view into the body
  std::string_view Header(std::string_view key) const;  // without regard to case; "" when absent
};

struct MultipartForm {
  std::vector<MultipartPart> parts;
  // The first part of that name without a file name; nullopt when there is none.
  std::optional<std::string_view> Value(std::string_view name) const;
  // Every part of that name with a file name, in order.
  std::vector<const MultipartPart*> Files(std::string_view name) const;
};

// The boundary of a multipart/form-data Content-Type; an error for another type or none.
global::Expected<std::string> MultipartBoundary(std::string_view contentType);

// The parts between the first delimiter and the closing one; the body must outlive the form.
// Lines end with CRLF (a bare LF is accepted); text before the first and after the closing
// delimiter is ignored. A missing closing delimiter or a part whose headers do not end is an error.
global::Expected<MultipartForm> ParseMultipart(std::string_view body, std::string_view boundary);

// Both: the boundary from the Content-Type, then the body's parts.
global::Expected<MultipartForm> ParseMultipartForm(std::string_view contentType, std::string_view body);

}  // namespace tarvik::httpserver

namespace tarvik::httpserver {

// The head of a part read as it arrives: its headers and Content-Disposition.
struct StreamedPartHead {
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string name;
  std::optional<std::string> filename;
  std::string_view Header(std::string_view key) const;  // without regard to case; "" when absent
};

// What a MultipartReader finds, in body order. An error returned stops the reading with it.
class MultipartEvents {
public:
  virtual ~MultipartEvents() = default;
  virtual global::Status PartBegin(StreamedPartHead head) = 0;
  virtual global::Status PartData(std::string_view piece) = 0;
  virtual global::Status PartEnd() = 0;
};

// The parts of a body fed in pieces of any size, with the rules of ParseMultipart. Holds no more
// than a part's head and a delimiter's length of content at a time.
class MultipartReader {
public:
  MultipartReader(std::string_view boundary, MultipartEvents& events);
  global::Status Feed(std::string_view data);
  // At the body's end: an error unless the closing delimiter was read.
  global::Status Finish();
  // The closing delimiter has been read; what follows is ignored.
  bool Done() const { return state_ == State::Done; }

private:
  enum class State { Preamble, Headers, Content, DelimiterEnd, Done };
  global::Status Step(bool atEnd, bool& progressed);
  global::Status Preamble(bool atEnd, bool& progressed);
  global::Status Headers(bool atEnd, bool& progressed);
  global::Status Content(bool atEnd, bool& progressed);
  global::Status DelimiterEnd(bool atEnd, bool& progressed);
  // The next complete line of the pending bytes, its line end included; nullopt when none yet.
  std::optional<std::string_view> NextLine(bool atEnd) const;

  MultipartEvents& events_;
  std::string dash_;
  std::string nl_ = "\r\n";
  std::string pending_;
  size_t pos_ = 0;  // of pending_, consumed
  State state_ = State::Preamble;
  StreamedPartHead head_;
  size_t headBytes_ = 0;
  size_t parts_ = 0;
  size_t headerLines_ = 0;
};

}  // namespace tarvik::httpserver
