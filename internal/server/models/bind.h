#pragma once
// The first steps of a handler with a JSON body: decode it into the payload record (failure: the
// wrong-JSON answer 4006) and validate it (failure: the wrong-parameters answer 4005, one error
// per failing field). Both answers end the handler chain.

#include <optional>

#include "internal/server/models/validator.h"
#include "internal/server/response/response.h"
#include "pkg/httpserver/context.h"

namespace tarvik::models {

template <class T>
std::optional<T> BindJSON(httpserver::Context& c, const Validator& v) {
  auto decoded = DecodeJson<T>(c.Body());
  if (!decoded) {
    response::ErrorWrongJson(c, {response::WithErrorTexts({decoded.error().Message()})});
    return std::nullopt;
  }
  if (auto st = v.Validate(*decoded); !st) {
    response::SendErrWrongParams(c, response::kMsgWrongParams, {st.error()});
    return std::nullopt;
  }
  return std::move(*decoded);
}

}  // namespace tarvik::models
