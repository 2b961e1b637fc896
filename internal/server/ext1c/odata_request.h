#pragma once
// The one outbound request of the 1C OData exchange: a fresh client per call (60 s for the whole
// exchange, at most 10 idle connections of at most 30 s each), JSON headers and Basic
// authentication, the answer body with its HTTP status.

#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "pkg/global/error.h"
#include "pkg/httpclient/httpclient.h"

namespace tarvik::ext1c {

inline constexpr std::string_view kNoMethod = "http метод доступа не заполнен";

// method: GET, POST, PATCH, PUT or DELETE in any case, sent in upper case; any other is the
// error kNoMethod and nothing is sent. A body value goes as its JSON for POST, PATCH and PUT.
// The client's request does not end it: only the time-out does. A transport failure is the
// error; an answer of any status is returned as it came.
global::Expected<httpclient::Response> ODataRequest(const std::string& address, const std::string& user,
                                                    const std::string& password,
                                                    const std::optional<boost::json::value>& body,
                                                    const std::string& method);

}  // namespace tarvik::ext1c
