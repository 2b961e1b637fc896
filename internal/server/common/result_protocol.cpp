/*
 * Turns the JSON object returned by a stored function into an Outcome by taking out the control
 * keys and sorting what is left. The policy decides which keys count, and a key it switches off
 * stays in the object as plain data. A fresh menu is built before the sort but inserted after it,
 * since sorting reaches every level and would reorder the fields of the menu records.
 */
#include "internal/server/common/result_protocol.h"

#include <boost/json/parse.hpp>

#include "pkg/global/convert.h"
#include "pkg/global/json.h"
#include "pkg/global/text.h"

namespace tarvik::common {
namespace {

constexpr std::string_view kMenuKey = "menu";

// The menu's records as JSON values in their own field order.
std::optional<boost::json::value> MenuValue(const std::vector<MenuDoc>& menu) {
  // Goes through JSON text so that the record tables decide keys, order and omissions. If writing
  // or parsing fails, the answer goes out without a fresh menu.
  std::string text;
  if (!global::JsonKind<std::vector<MenuDoc>>::Write(text, menu)) return std::nullopt;
  auto parsed = global::ParseJson(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The object (keys sorted) with "menu" put in its sorted place.
boost::json::object WithMenu(boost::json::object sorted, boost::json::value menu) {
  boost::json::object out;
  out.reserve(sorted.size() + 1);
  bool placed = false;
  for (auto& kv : sorted) {
    // The first key greater than "menu" marks its place, and an old "menu" is dropped: from "a",
    // "menu", "z" come "a", the fresh menu, "z". With no greater key, it is appended after the
    // loop.
    if (!placed && kv.key() > kMenuKey) {
      out.emplace(kMenuKey, std::move(menu));
      placed = true;
    }
    if (kv.key() != kMenuKey) out.emplace(kv.key(), std::move(kv.value()));
  }
  if (!placed) out[kMenuKey] = std::move(menu);
  return out;
}

// The first notice the policy reads, its key left in the object.
std::optional<Outcome> FirstNotice(const boost::json::object& result, const ResultPolicy& policy) {
  if (!policy.notices) return std::nullopt;
  const std::pair<std::string_view, OutcomeKind> notices[] = {
      {"warning", OutcomeKind::Warning}, {"info", OutcomeKind::Info}, {"success", OutcomeKind::Success}};
  for (const auto& [name, kind] : notices) {
    if ((kind == OutcomeKind::Info && !policy.info) || (kind == OutcomeKind::Success && !policy.success)) continue;
    if (const auto* v = result.if_contains(name)) return Outcome{kind, ControlText(*v), std::nullopt};
  }
  return std::nullopt;
}

}  // namespace

std::string ControlText(const boost::json::value& v) { return global::JsonToString(v); }

boost::json::object DecodeResultObject(std::string_view text) {
  auto parsed = global::ParseJson(text);
  // Unreadable text therefore ends as a Default outcome with an empty object, not as an Error.
  if (!parsed || !parsed->is_object()) return {};
  return std::move(parsed->get_object());
}

Outcome ReadResult(std::string_view text, std::string_view key, const ResultPolicy& policy) {
  return ReadResult(DecodeResultObject(text), key, policy);
}

Outcome ReadResult(boost::json::object result, std::string_view key, const ResultPolicy& policy) {
  if (const auto* error = result.if_contains("error"); error && policy.error)
    return {OutcomeKind::Error, ControlText(*error), std::nullopt};
  std::optional<boost::json::value> menu;
  // Has to be settled before the menu step: a notice found here leaves "refreshMenu" in the object
  // and the menu unbuilt.
  const std::optional<Outcome> first = policy.noticeFirst ? FirstNotice(result, policy) : std::nullopt;
  if (policy.menu && !first) {
    // Just a JSON true counts; the text "true" or the number 1 stays in the object and builds
    // nothing.
    if (const auto* refresh = result.if_contains("refreshMenu"); refresh && refresh->is_bool() && refresh->get_bool()) {
      // Removed before the build, so the key is gone even when no menu comes of it.
      result.erase("refreshMenu");
      if (auto built = policy.menu()) menu = MenuValue(*built);
    }
  }
  Outcome out;
  if (first) {
    out = *first;
  } else if (policy.notices) {
    const std::pair<std::string_view, OutcomeKind> notices[] = {
        {"warning", OutcomeKind::Warning}, {"info", OutcomeKind::Info}, {"success", OutcomeKind::Success}};
    // The first present notice wins and later ones stay as data: {"info": "a", "success": "b"}
    // gives kind Info, message "a" and a result that still holds "success".
    for (const auto& [name, kind] : notices) {
      if (kind == OutcomeKind::Info && !policy.info) continue;
      auto it = result.find(name);
      if (it == result.end()) continue;
      if (kind == OutcomeKind::Success && !policy.success) continue;
      out.kind = kind;
      out.message = ControlText(it->value());
      // The message is taken before the erase invalidates the iterator. Erasing may disturb the
      // key order, which the sort below settles.
      result.erase(it);
      break;
    }
  }
  boost::json::value sorted = std::move(result);
  global::SortKeys(sorted);
  boost::json::object object = std::move(sorted.get_object());
  if (menu) object = WithMenu(std::move(object), std::move(*menu));
  if (policy.wrap)
    out.result = boost::json::object{{key, std::move(object)}};
  else
    out.result = std::move(object);
  return out;
}

}  // namespace tarvik::common
