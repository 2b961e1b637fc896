/*
 * Resolves dotted option paths such as "http.tls.enabled" to a place in the live option record,
 * then reads or sets what is found there. Config::GetOption walks the descriptor tables one
 * component at a time, and both the text getter and the setter start from the reference it
 * returns, so a path means the same to both. The reference points into the record held by
 * options_, so a value set through it is what the next read sees. Printing starts at the same root
 * but shows a single level.
 */
#include "pkg/gofmt/gofmt.h"
#include "pkg/settings/config.h"
#include "pkg/settings/text.h"
#include "pkg/settings/tree.h"

// Options by dotted path and their printing, by walking the descriptor tables.
namespace tarvik::settings {
namespace {

using global::Error;
using global::Expected;
using global::Status;

// One component of a dotted path: the exact field name, else the first whose name or key
// matches without regard to case.
const FieldDesc* FindField(const RecordDesc& rec, std::string_view component) {
  for (const auto& f : rec.fields) {
    if (f.name == component) return &f;
  }
  // Runs only when no exact name exists, so a field that differs by case cannot hide a later exact
  // match.
  for (const auto& f : rec.fields) {
    if (EqualFold(f.name, component) || EqualFold(f.key, component)) return &f;
  }
  return nullptr;
}

// The entry of a record list whose "id" field equals the component without regard to case.
std::optional<FieldRef> FindEntry(const FieldRef& list, std::string_view component) {
  const FieldDesc* id = nullptr;
  for (const auto& f : list.record->fields) {
    if (EqualFold(f.name, "id")) id = &f;
  }
  if (!id) return std::nullopt;
  // With duplicate ids the first entry wins.
  for (size_t i = 0, n = list.desc->list.size(list.value); i < n; ++i) {
    void* entry = list.desc->list.at(list.value, i);
    if (EqualFold(*static_cast<std::string*>(id->member(entry)), component))
      return FieldRef{Kind::Record, {}, list.record, nullptr, entry};
  }
  return std::nullopt;
}

bool IsSecretName(std::string_view lowered) {
  return lowered == "password" || lowered == "secret" || lowered == "token";
}

}  // namespace

Expected<FieldRef> Config::GetOption(std::string_view path) {
  FieldRef cur{Kind::Record, {}, &OptionsDesc(), nullptr, options_.get()};
  size_t start = 0;
  // For "databases.main.port" the walk goes from the root to the list, to the entry with id
  // "main", then to its port. The path is cut at each dot, so an id that contains one cannot be
  // reached.
  while (true) {
    size_t dot = path.find('.', start);
    std::string_view component = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (cur.kind == Kind::Record) {
      // An empty path, a doubled dot or a trailing dot gives an empty component, which is refused
      // before any lookup.
      const FieldDesc* f = component.empty() ? nullptr : FindField(*cur.record, component);
      if (!f) return Error("path " + gofmt::Quote(component) + " not found");
      cur = FieldRef::Of(*f, cur.value);
    } else if (cur.kind == Kind::RecordList) {
      auto entry = component.empty() ? std::nullopt : FindEntry(cur, component);
      if (!entry) return Error("path " + gofmt::Quote(component) + " not found");
      cur = *entry;
    } else {
      return Error("path " + gofmt::Quote(component) + " not found");
    }
    if (dot == std::string_view::npos) return cur;
    start = dot + 1;
  }
}

Expected<std::string> Config::GetOptionText(std::string_view path) {
  auto ref = GetOption(path);
  if (!ref) return ref.error();
  return ScalarText(*ref);
}

Status Config::SetOption(std::string_view path, std::string_view value) {
  auto ref = GetOption(path);
  if (!ref) return ref.error();
  switch (ref->kind) {
    case Kind::TextList:
    case Kind::RecordList: return Error("option " + gofmt::Quote(path) + " does not support setting value in this way");
    // A path to a whole record reports success and changes nothing.
    case Kind::Record: return {};
    default: break;
  }
  std::string error;
  if (!ParseInto(*ref, value, error)) return Error("option " + gofmt::Quote(path) + ": " + error);
  return {};
}

void Config::Print(std::ostream& out) const {
  PrintStruct(FieldRef{Kind::Record, {}, &OptionsDesc(), nullptr, options_.get()}, out);
}

void Config::PrintStruct(const FieldRef& record, std::ostream& out) {
  for (const auto& f : record.record->fields) {
    const std::string name = Lower(f.name);
    FieldRef ref = FieldRef::Of(f, record.value);
    // Tested before the kind, so the value of such a field never reaches ScalarText; an empty one
    // prints the same stars.
    if (IsSecretName(name)) out << name << "=******\n";
    else if (f.kind == Kind::TextList || f.kind == Kind::RecordList) out << name << " [...]\n";
    else if (f.kind == Kind::Record) out << name << " {...}\n";
    else out << name << "=" << ScalarText(ref) << "\n";
  }
}
}  // namespace tarvik::settings
