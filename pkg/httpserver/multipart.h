#pragma once
// multipart/form-data bodies: the boundary of a Content-Type and the parts of a body, each a view
// into the body (nothing copied), with the name and file name of its Content-Disposition.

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
