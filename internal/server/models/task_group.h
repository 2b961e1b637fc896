#pragma once
// The document-flow tasks of a user, grouped as the start page and the "tasks.add" message show
// them.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::models {

// One task; keys in this order, the last four left out when empty.
struct Task {
  std::string Id;       // "id"
  std::string Text;     // "text"
  std::string Created;  // "created": the creation date
  std::string Link;     // "link": the document's link
  std::string Info;     // "info"
  std::string Tooltip;  // "tooltip"
  std::string Sort;     // "sort": the date to sort by
  std::string Variant;  // "variant": "danger" or "warning"
};

// One group; "tasks" is written null when the group has no list, the last three are left out
// when empty or false.
struct TaskGroup {
  std::string Title;                       // "title"
  std::optional<std::vector<Task>> Tasks;  // "tasks"
  std::string Text;                        // "text"
  bool Private = false;                    // "private": a personal notification
  std::string Ord;                         // "ord": the group's sort order
};

boost::json::value ToJsonValue(const Task& t);
boost::json::value ToJsonValue(const TaskGroup& g);
// A list of groups as written; no list is null.
boost::json::value ToJsonValue(const std::optional<std::vector<TaskGroup>>& groups);

// A JSON list of groups; null gives no list. Anything else than a list, and a member of the
// wrong type anywhere, fails.
global::Expected<std::optional<std::vector<TaskGroup>>> DecodeTaskGroups(const boost::json::value& v);
global::Expected<std::optional<std::vector<TaskGroup>>> DecodeTaskGroups(std::string_view text);

}  // namespace tarvik::models
