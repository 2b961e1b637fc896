/*
 * Fetches info.json from the bucket and decodes the version and file name of the latest update.
 * Failures to fetch pass through unchanged, while decoding failures get a common prefix.
 */
#include "internal/updater/program.h"
#include "pkg/global/json.h"

namespace tarvik::updater {
namespace {

using global::Error;
using global::Expected;

Error DecodeError(std::string_view what) { return Error("cannot decode the update description: " + std::string(what)); }

}  // namespace

Expected<Info> DecodeInfo(std::string_view json) {
  auto doc = global::ParseJson(json);
  if (!doc) return DecodeError(doc.error().Message());
  if (!doc->is_object()) return DecodeError("not a JSON object");
  Info info;
  const auto* latest = doc->get_object().if_contains("latest");
  // Both {} and {"latest": null} give a default Info without an error, so callers have to expect
  // an Info that names no update.
  if (!latest || latest->is_null()) return info;
  if (!latest->is_object()) return DecodeError("\"latest\" is not an object");
  for (auto [key, field] : {std::pair{"version", &info.Latest.Version}, std::pair{"file", &info.Latest.File}}) {
    if (auto st = global::ReadJsonText(latest->get_object(), key, *field); !st) {
      return DecodeError("\"latest\": " + st.error().Message());
    }
  }
  return info;
}

Expected<Info> Program::CheckUpdates() const {
  auto body = mS3Client.GetObject(Bucket(), "info.json");
  if (!body) return body.error();
  return DecodeInfo(*body);
}

}  // namespace tarvik::updater
