/*
 * Turns lists of task groups into JSON and reads them back. Text goes through ParseBody to the
 * overload for values, then through DecodeList to ReadGroup, which hands its "tasks" to ReadList
 * and ReadTask; the first failure ends the read and is returned to the caller. Writing follows the
 * same nesting, list over group over task. Keys come out in the order they are inserted, so the
 * order of the statements is part of the format.
 */
#include "internal/server/models/task_group.h"

#include <boost/json/object.hpp>

#include "internal/server/models/json_decode.h"

namespace tarvik::models {
namespace {

namespace json = boost::json;

// Keeps an empty text out of the object altogether, so a reader meets a missing key rather than
// "".
void PutText(json::object& o, std::string_view key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

global::Status ReadTask(const json::object& o, Task& t) {
  return ReadTexts(o, "Task", {{"id", &t.Id}, {"text", &t.Text}, {"created", &t.Created}, {"link", &t.Link},
                               {"info", &t.Info}, {"tooltip", &t.Tooltip}, {"sort", &t.Sort}, {"variant", &t.Variant}});
}

global::Status ReadGroup(const json::object& o, TaskGroup& g) {
  if (auto st = ReadText(o, "TaskGroup", "title", g.Title); !st) return st;
  if (auto st = ReadList<Task>(o, "tasks", "Task", g.Tasks, ReadTask); !st) return st;
  if (auto st = ReadText(o, "TaskGroup", "text", g.Text); !st) return st;
  if (auto st = ReadBool(o, "TaskGroup", "private", g.Private); !st) return st;
  return ReadText(o, "TaskGroup", "ord", g.Ord);
}

}  // namespace

json::value ToJsonValue(const Task& t) {
  json::object o{{"id", t.Id}, {"text", t.Text}, {"created", t.Created}, {"link", t.Link}};
  PutText(o, "info", t.Info);
  PutText(o, "tooltip", t.Tooltip);
  PutText(o, "sort", t.Sort);
  PutText(o, "variant", t.Variant);
  return o;
}

json::value ToJsonValue(const TaskGroup& g) {
  json::object o;
  o["title"] = g.Title;
  o["tasks"] = ListJson(g.Tasks, [](const Task& t) { return ToJsonValue(t); });
  PutText(o, "text", g.Text);
  if (g.Private) o["private"] = true;
  PutText(o, "ord", g.Ord);
  return o;
}

json::value ToJsonValue(const std::optional<std::vector<TaskGroup>>& groups) {
  return ListJson(groups, [](const TaskGroup& g) { return ToJsonValue(g); });
}

global::Expected<std::optional<std::vector<TaskGroup>>> DecodeTaskGroups(const json::value& v) {
  return DecodeList<TaskGroup>(v, "TaskGroup", ReadGroup);
}

global::Expected<std::optional<std::vector<TaskGroup>>> DecodeTaskGroups(std::string_view text) {
  auto v = ParseBody(text);
  // A parse failure is passed on as it is; only a parsed value reaches the other overload.
  if (!v) return v.error();
  return DecodeTaskGroups(*v);
}

}  // namespace tarvik::models
