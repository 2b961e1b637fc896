/*
 * Reads and changes single rows of the table hardfilter and decides who may change one. Each step
 * sends its statement through Run, which leaves the result on the shared connection, so a step
 * copies out what it needs before the next statement runs; Presets likewise reads whatever the
 * last statement left there. Two nullable columns give a row its place: no parent makes a root, a
 * parent without owner a marker, a parent with owner a copy. Name and filter are taken from the
 * root, so an answer for a marker or copy is put together from two rows.
 */
#include "internal/server/services/registry/preset_steps.h"

#include "pkg/global/uuid.h"

namespace tarvik::services::registry {
namespace {

using dbpg::QueryType;

constexpr std::string_view kMetaSql = "select id, id_parent, id_prsn, id_cls, is_default from hardfilter where id = :id";
// Up from the row along id_parent; the depth bound keeps a broken (cyclic) hierarchy finite.
constexpr std::string_view kFindRootSql = R"(with recursive up (id, id_parent, depth) as (
  select h.id, h.id_parent, 1 from hardfilter h where h.id = :id
  union all
  select p.id, p.id_parent, up.depth + 1 from hardfilter p join up on p.id = up.id_parent where up.depth < 64
) select id from up where id_parent is null limit 1)";
// The parent test makes this a check as well: the id of a marker or copy gives no row, and
// RootOwner then reports kNoRows.
constexpr std::string_view kRootOwnerSql = "select id_prsn from hardfilter where id = :id and id_parent is null";
constexpr std::string_view kSharedSql =
    "select exists(select 1 from hardfilter where id_parent = :id and id_prsn is null) as is_shared";
constexpr std::string_view kRootSql = "select name, hardfilter, is_default, id_prsn from hardfilter where id = :id";
constexpr std::string_view kMarkerSql = "select id from hardfilter where id_parent = :id and id_prsn is null limit 1";
// is_default is fixed to true, so a copy starts out as its owner's default; name and hardfilter
// are left out because answers take them from the root.
constexpr std::string_view kInsertCopySql =
    "insert into hardfilter (id, id_prsn, id_cls, is_default, id_parent) values (:id, :id_prsn, :id_cls, true, :id_parent)";
constexpr std::string_view kSetMarkSql = "update hardfilter set is_default = :is_default where id = :id";

// An empty optional equals nothing, not even an empty string, so a row without owner never passes
// as the caller's own.
bool Same(const std::optional<std::string>& a, const std::string& b) { return a && *a == b; }

}  // namespace

std::string FilterJson(const OptionalHardFilter& filter) {
  std::string out;
  // A filter that cannot be written becomes the JSON text null, which still passes the cast to
  // jsonb in the statements that store it.
  if (auto st = global::JsonKind<OptionalHardFilter>::Write(out, filter); !st) return "null";
  return out;
}

OptionalHardFilter FilterFromCell(const dbpg::Cell& cell) {
  const auto* text = std::get_if<std::string>(&cell.v);
  if (!text) return std::nullopt;
  auto decoded = global::DecodeJson<OptionalHardFilter>(*text);
  // Without std::move the member of a local object would be copied, not moved.
  return std::move(decoded.value);
}

global::Status PresetSteps::Run(std::string_view sql, const dbpg::ParamMap& params, QueryType kind) {
  conn_.Add(sql);
  for (const auto& [name, value] : params) conn_.SetParam(name, value);
  return conn_.Exec(kind);
}

global::Expected<std::optional<std::string>> PresetSteps::FirstId(std::string_view sql, const dbpg::ParamMap& params) {
  if (auto st = Run(sql, params, QueryType::Select); !st) return st.error();
  // No row is a valid answer here, kept apart from an error: MarkerOf passes it on, while FindRoot
  // turns it into kNoRows.
  if (conn_.Count == 0) return std::optional<std::string>();
  return OptionalText(1, "id");
}

std::optional<std::string> PresetSteps::OptionalText(int row, std::string_view column) const {
  auto cell = conn_.Vl(row, column);
  // Keeps NULL apart from empty text, which matters because a missing id_parent or id_prsn decides
  // what kind of row this is.
  if (!cell || cell->IsNull()) return std::nullopt;
  return conn_.Vls(row, column);
}

global::Expected<PresetMeta> PresetSteps::Meta(const std::string& id, int64_t classId) {
  if (auto st = Run(kMetaSql, {{"id", id}}, QueryType::Select); !st) return st.error();
  if (conn_.Count == 0) return ErrPresetNotFound();
  PresetMeta m{conn_.Vls(1, "id"), OptionalText(1, "id_parent"), OptionalText(1, "id_prsn"), conn_.Vli64(1, "id_cls"),
               conn_.Vlb(1, "is_default")};
  // A row of another class is no preset of the registry the route names.
  if (m.ClassID != classId) return ErrPresetNotFound();
  return m;
}

global::Expected<std::string> PresetSteps::FindRoot(const std::string& id) {
  auto root = FirstId(kFindRootSql, {{"id", id}});
  if (!root) return root.error();
  // Reached for an unknown id, a cycle, or a root beyond the 64th level. An ordinary copy needs
  // three levels: itself at depth 1, its marker at 2, the root at 3.
  if (!*root) return global::Error(std::string(kNoRows));
  return **root;
}

global::Expected<std::optional<std::string>> PresetSteps::RootOwner(const std::string& rootId) {
  if (auto st = Run(kRootOwnerSql, {{"id", rootId}}, QueryType::Select); !st) return st.error();
  if (conn_.Count == 0) return global::Error(std::string(kNoRows));
  return OptionalText(1, "id_prsn");
}

global::Expected<bool> PresetSteps::IsShared(const std::string& rootId) {
  if (auto st = Run(kSharedSql, {{"id", rootId}}, QueryType::Select); !st) return st.error();
  // exists yields one row whatever the id, so Count needs no check; an unknown root simply counts
  // as not shared.
  return conn_.Vlb(1, "is_shared");
}

global::Expected<RootRow> PresetSteps::Root(const std::string& rootId) {
  // This statement does not test id_parent, so the caller has to pass the id of a root.
  if (auto st = Run(kRootSql, {{"id", rootId}}, QueryType::Select); !st) return st.error();
  if (conn_.Count == 0) return global::Error(std::string(kNoRows));
  auto filter = conn_.Vl(1, "hardfilter");
  return RootRow{conn_.Vls(1, "name"), filter ? FilterFromCell(*filter) : std::nullopt, OptionalText(1, "id_prsn"),
                 conn_.Vlb(1, "is_default")};
}

global::Expected<PresetMeta> PresetSteps::CanModify(const std::string& id, int64_t classId, const Caller& caller) {
  auto meta = Meta(id, classId);
  if (!meta) return meta;
  if (Same(meta->OwnerID, caller.userId)) return meta;
  if (meta->IsMarker()) {
    // A marker has no owner of its own, so the right to change it is that of the root's owner or
    // an administrator.
    auto owner = RootOwner(*meta->ParentID);
    if (!owner) return owner.error();
    if (Same(*owner, caller.userId) || caller.admin) return meta;
    return ErrForbidden();
  }
  // An administrator may change another user's root only while it is shared. An unshared one ends
  // in ErrForbidden, as do a root without owner and another user's copy.
  if (meta->IsRoot() && meta->OwnerID && caller.admin) {
    auto shared = IsShared(id);
    if (!shared) return shared.error();
    if (*shared) return meta;
  }
  return ErrForbidden();
}

global::Expected<HardFilterPreset> PresetSteps::BuildPresetResult(const PresetMeta& meta, const std::string& id,
                                                                  const std::string& rootId) {
  auto root = Root(rootId);
  if (!root) return root.error();
  auto shared = IsShared(rootId);
  if (!shared) return shared.error();
  HardFilterPreset p;
  p.ID = id;
  p.Name = std::move(root->name);
  p.HardFilter = std::move(root->filter);
  p.OwnerID = std::move(root->owner);
  p.ParentID = meta.ParentID;
  // This is the root's mark, even when id names a copy; ReadPreset and SetDefaultPreset overwrite
  // it where the copy's mark counts.
  p.Default = root->isDefault;
  p.Shared = *shared;
  return p;
}

global::Expected<std::optional<std::string>> PresetSteps::MarkerOf(const std::string& rootId) {
  return FirstId(kMarkerSql, {{"id", rootId}});
}

global::Expected<std::string> PresetSteps::InsertCopy(const std::string& ownerId, int64_t classId,
                                                      const std::string& markerId) {
  std::string id = global::NewUUID();
  // The row is marked at once, so the mark it replaces has to be cleared before this call.
  if (auto st = Run(kInsertCopySql, {{"id", id}, {"id_prsn", ownerId}, {"id_cls", classId}, {"id_parent", markerId}},
                    QueryType::Insert);
      !st)
    return st.error();
  return id;
}

global::Status PresetSteps::SetMark(const std::string& id, bool isDefault) {
  return Run(kSetMarkSql, {{"id", id}, {"is_default", isDefault}}, QueryType::Update);
}

std::vector<HardFilterPreset> PresetSteps::Presets() const {
  std::vector<HardFilterPreset> out;
  out.reserve(size_t(conn_.Count));
  // Rows count from 1. Cells are found by column name, so a statement read here must use the
  // aliases owner_id and is_shared.
  for (int row = 1; row <= conn_.Count; ++row) {
    HardFilterPreset p;
    p.ID = conn_.Vls(row, "id");
    p.Name = conn_.Vls(row, "name");
    if (auto filter = conn_.Vl(row, "hardfilter")) p.HardFilter = FilterFromCell(*filter);
    p.OwnerID = OptionalText(row, "owner_id");
    p.ParentID = OptionalText(row, "id_parent");
    p.Default = conn_.Vlb(row, "is_default");
    p.Shared = conn_.Vlb(row, "is_shared");
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace tarvik::services::registry
