#pragma once
// The result protocol: how the JSON object that a stored save or action function returns becomes
// the answer. The control keys are read in this order: "error" is answered alone, as an error
// with its value as text; a "refreshMenu" that is true is removed and "menu" set to the
// document's fresh menu; the first present of "warning", "info" and "success" is removed and
// sets the answer's kind and message. Everything else is answered under the caller's key
// (the document id), its keys sorted at every level as a map is written; "menu" keeps the field
// order of its records. Each handler honours its own subset of the keys (ResultPolicy).

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/common/menu.h"

namespace tarvik::common {

// The kind of answer, by the envelope's codes 0, 1000, 2000, 3000 and 4000.
enum class OutcomeKind { Default, Success, Warning, Info, Error };

// What to answer: the kind, its message and, but for errors, the result.
struct Outcome {
  OutcomeKind kind = OutcomeKind::Default;
  std::string message;
  std::optional<boost::json::value> result;
};

// The document's menu, or nothing when it cannot be built (the answer then goes without it).
using MenuBuilder = std::function<std::optional<std::vector<MenuDoc>>()>;

struct ResultPolicy {
  // "success" is one of the notices; otherwise it stays in the object.
  bool success = true;
  // The notices are read before "refreshMenu": one that is present is the answer, its key kept
  // in the object and "refreshMenu" left unread (the order of deleting table rows).
  bool noticeFirst = false;
  // "warning", "info" and "success" decide the answer's kind; otherwise they stay in the object.
  bool notices = true;
  // Builds the menu for a true "refreshMenu"; without one the key is not read and stays.
  MenuBuilder menu;
  // "error" is answered alone; otherwise it stays in the object.
  bool error = true;
  // "info" is one of the notices; otherwise it stays in the object.
  bool info = true;
  // The rest is answered under the caller's key; otherwise as it is.
  bool wrap = true;
};

// A control value as the answer's message (JsonToString of global): a text as it is, integers in
// decimal, other numbers in fixed notation with 16 decimals; anything else the empty text.
std::string ControlText(const boost::json::value& v);

// Decodes text as an object; text that is no JSON object reads as an empty one.
boost::json::object DecodeResultObject(std::string_view text);

// The answer to a stored function's result text, its object under key.
Outcome ReadResult(std::string_view text, std::string_view key, const ResultPolicy& policy);
// The same for an object already decoded.
Outcome ReadResult(boost::json::object result, std::string_view key, const ResultPolicy& policy);

}  // namespace tarvik::common
