#pragma once
// The first steps of a handler with a JSON body: decode it into the payload record (failure: the
// wrong-JSON answer 4006) and validate it (failure: the wrong-parameters answer 4005, one error
// per failing field). Both answers end the handler chain.

#include <optional>

#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "pkg/httpserver/context.h"

namespace tarvik::models {

// clean(record) runs between the decoding and the validation (user text through the HTML policy,
// so a field that cleans to nothing fails "required").
template <class T, class Clean>
std::optional<T> BindJSON(httpserver::Context& c, const Validator& v, Clean&& clean) {
  auto decoded = DecodeJson<T>(c.Body());
  if (!decoded) {
    response::ErrorWrongJson(c, {response::WithErrorTexts({decoded.error().Message()})});
    return std::nullopt;
  }
  clean(*decoded);
  if (auto st = v.Validate(*decoded); !st) {
    response::SendErrWrongParams(c, response::kMsgWrongParams, {st.error()});
    return std::nullopt;
  }
  return std::move(*decoded);
}

template <class T>
std::optional<T> BindJSON(httpserver::Context& c, const Validator& v) {
  return BindJSON<T>(c, v, [](T&) {});
}

}  // namespace tarvik::models
