/*
 * Lists, creates, reads, changes, deletes, shares and marks filter presets. ListPresets,
 * CreatePreset and ReadPreset take a connection and run their statements directly; the other
 * operations go through WithTx, whose body may run more than once and so builds its state anew
 * each time. A preset's content lives in its root row; sharing hangs a marker under that root, and
 * a user's default mark for a shared preset can sit on a personal copy under the marker. The
 * changing operations therefore work out which row is addressed and which root stands behind it
 * before they build the answer.
 */
#include "internal/server/services/registry/service.h"

#include "internal/server/dbpg/serializable.h"
#include "internal/server/services/registry/preset_steps.h"
#include "pkg/global/uuid.h"

namespace tarvik::services::registry {
namespace {

using dbpg::QueryType;

// Every preset once for the caller, under the id of the row that carries the caller's mark for
// it: own roots, own shared roots by their marker until the caller holds a copy, other users'
// shared roots likewise, then the caller's copies.
constexpr std::string_view kListSql = R"(with my_roots as (
  select r.* from hardfilter r where r.id_cls = :id_cls and r.id_prsn = :user_id and r.id_parent is null
), my_shared as (
  select m.id, r.id as root_id, r.name, r.hardfilter, r.id_prsn, r.is_default
    from hardfilter m join my_roots r on m.id_parent = r.id where m.id_prsn is null
), foreign_shared as (
  select r.* from hardfilter r
   where r.id_cls = :id_cls and r.id_parent is null and r.id_prsn is distinct from :user_id
     and exists (select 1 from hardfilter m where m.id_parent = r.id and m.id_prsn is null)
), my_copies as (
  select c.id, c.id_parent, c.is_default, m.id_parent as root_id
    from hardfilter c join hardfilter m on m.id = c.id_parent and m.id_prsn is null
   where c.id_cls = :id_cls and c.id_prsn = :user_id
)
select * from (
  select r.id, r.name, r.hardfilter, r.id_prsn as owner_id, r.id_parent, r.is_default, false as is_shared
    from my_roots r
   where not exists (select 1 from hardfilter m where m.id_parent = r.id and m.id_prsn is null)
  union all
  select s.id, s.name, s.hardfilter, s.id_prsn, s.root_id, s.is_default, true
    from my_shared s where not exists (select 1 from my_copies c where c.id_parent = s.id)
  union all
  select f.id, f.name, f.hardfilter, f.id_prsn, null, false, true
    from foreign_shared f where not exists (select 1 from my_copies c where c.root_id = f.id)
  union all
  select c.id, f.name, f.hardfilter, f.id_prsn, c.id_parent, c.is_default, true
    from my_copies c join foreign_shared f on f.id = c.root_id
  union all
  select c.id, r.name, r.hardfilter, r.id_prsn, c.id_parent, c.is_default, true
    from my_copies c join my_roots r on r.id = c.root_id
) p order by p.name)";

// The id and the mark are not given, so the table's defaults supply them and returning reads them
// back under the column names Presets looks up.
constexpr std::string_view kCreateSql =
    "insert into hardfilter (name, hardfilter, id_prsn, id_cls) values (:name, :hardfilter::jsonb, :id_prsn, :id_cls) "
    "returning id, name, hardfilter, id_prsn as owner_id, id_parent, is_default, false as is_shared";
// Meant for the root row: markers and copies show its name and filter, so one update changes what
// every holder sees.
constexpr std::string_view kUpdateSql = "update hardfilter set name = :name, hardfilter = :hardfilter::jsonb where id = :id";
constexpr std::string_view kDeleteSql = "delete from hardfilter where id = :id";
// Finds only a copy that carries the mark. kCallerCopySql ignores the mark and so also finds a
// copy whose mark was cleared.
constexpr std::string_view kOwnerDefaultCopySql =
    "select id from hardfilter where id_parent = :id_parent and id_prsn = :id_prsn and is_default = true limit 1";
constexpr std::string_view kCallerCopySql =
    "select id from hardfilter where id_parent = :id_parent and id_prsn = :id_prsn limit 1";
// Leaving out id_prsn is what makes the row a marker: it has a parent but no owner.
constexpr std::string_view kInsertMarkerSql = "insert into hardfilter (id, id_cls, id_parent) values (:id, :id_cls, :id_parent)";
constexpr std::string_view kDeleteCopiesSql = "delete from hardfilter where id_parent = :id_parent and id_prsn is not null";
// Works as a pair with kClearCopyMarksSql: the opposite tests on id_parent split a user's rows in
// one class into roots and copies, so together they clear every mark the user holds there.
constexpr std::string_view kClearRootMarksSql =
    "update hardfilter set is_default = false where id_cls = :id_cls and id_prsn = :id_prsn and id_parent is null";
constexpr std::string_view kClearCopyMarksSql =
    "update hardfilter set is_default = false where id_cls = :id_cls and id_prsn = :id_prsn and id_parent is not null";

bool Same(const std::optional<std::string>& a, const std::string& b) { return a && *a == b; }

}  // namespace

// UpdatePreset recognises this error by its text, so the message has to stay kPresetNotFound.
global::Error ErrPresetNotFound() { return global::Error(std::string(kPresetNotFound)); }
global::Error ErrForbidden() { return global::Error(std::string(kForbidden)); }

Service::Service(std::shared_ptr<dbpg::Pool> pool, std::stop_token stop) : pool_(std::move(pool)), stop_(std::move(stop)) {}

namespace {

// One connection of the pool under the operation's stop token.
global::Expected<dbpg::Conn> Connect(const std::shared_ptr<dbpg::Pool>& pool, std::stop_token stop) {
  // The token is used here first and moved into the connection only afterwards; the lease moves
  // along, so the connection holds it from then on.
  auto lease = pool->Acquire(stop);
  if (!lease) return lease.error();
  return dbpg::Conn(std::move(*lease), pool->DatabaseId(), std::move(stop));
}

// Runs body in one serializable transaction on a connection of its own; body sets the answer
// anew on every run.
template <class Body>
global::Expected<HardFilterPreset> WithTx(const std::shared_ptr<dbpg::Pool>& pool, std::stop_token stop, Body&& body) {
  auto conn = Connect(pool, stop);
  if (!conn) return conn.error();
  PresetSteps steps(*conn);
  HardFilterPreset answer;
  // The answer is assigned only after body succeeded, and a rerun overwrites it. Body must not
  // move from what it captured from outside, or a second run would find it emptied.
  auto failure = dbpg::RunSerializable(*conn, [&]() -> global::Status {
    auto result = body(steps);
    if (!result) return result.error();
    answer = std::move(*result);
    return {};
  });
  if (failure) return failure->error;
  return answer;
}

// Shared, as update and delete answer it: for the caller's root whether a marker hangs under
// it; another user's root, a marker or the caller's copy are shared by nature.
global::Expected<bool> AnsweredShared(PresetSteps& steps, const PresetMeta& meta, const Caller& caller) {
  if (meta.IsRoot() && Same(meta.OwnerID, caller.userId)) return steps.IsShared(meta.ID);
  // No query is needed here: CanModify let the caller through to another user's root only because
  // it is shared.
  if (meta.IsRoot() && meta.OwnerID) return true;
  if (meta.IsMarker()) return true;
  return Same(meta.OwnerID, caller.userId);
}

}  // namespace

global::Expected<std::vector<HardFilterPreset>> Service::ListPresets(int64_t classId, const std::string& userId) {
  auto conn = Connect(pool_, stop_);
  if (!conn) return conn.error();
  PresetSteps steps(*conn);
  // The branches of the statement exclude each other, so union all gives no duplicates. Say
  // another user's root R is shared by marker M: without a copy the caller gets R, unmarked and
  // without parent; once copy C exists, C replaces it with parent M and its own mark, even when
  // that mark is false. The test "is distinct from" also holds for a NULL owner, so shared roots
  // without owner are listed too.
  if (auto st = steps.Run(kListSql, {{"id_cls", classId}, {"user_id", userId}}, QueryType::Select); !st) return st.error();
  return steps.Presets();
}

global::Expected<HardFilterPreset> Service::CreatePreset(int64_t classId, const std::string& name,
                                                         const models::HardFilter& filter, const std::string& userId) {
  auto conn = Connect(pool_, stop_);
  if (!conn) return conn.error();
  PresetSteps steps(*conn);
  // One statement inserts and returns the row, so no transaction around several steps is needed.
  if (auto st = steps.Run(kCreateSql,
                          {{"name", name}, {"hardfilter", FilterJson(filter)}, {"id_prsn", userId}, {"id_cls", classId}},
                          QueryType::InsertReturning);
      !st)
    return st.error();
  auto rows = steps.Presets();
  if (rows.empty()) return global::Error(std::string(kNoRows));
  return std::move(rows.front());
}

global::Expected<HardFilterPreset> Service::ReadPreset(int64_t classId, const std::string& presetId, const Caller& caller) {
  auto conn = Connect(pool_, stop_);
  if (!conn) return conn.error();
  PresetSteps steps(*conn);
  auto meta = steps.Meta(presetId, classId);
  if (!meta) return meta.error();
  if (meta->IsRoot()) {
    // Another user's root is readable once it is shared; an administrator skips that query.
    if (!Same(meta->OwnerID, caller.userId) && !caller.admin) {
      auto shared = steps.IsShared(presetId);
      if (!shared) return shared.error();
      if (!*shared) return ErrForbidden();
    }
    return steps.BuildPresetResult(*meta, presetId, presetId);
  }
  // A marker stands for its shared root, which everybody sees; a copy is its owner's.
  if (meta->IsMarker()) return steps.BuildPresetResult(*meta, presetId, *meta->ParentID);
  if (!Same(meta->OwnerID, caller.userId) && !caller.admin) return ErrForbidden();
  auto root = steps.FindRoot(presetId);
  if (!root) return root.error();
  auto p = steps.BuildPresetResult(*meta, presetId, *root);
  // BuildPresetResult filled in the root's mark, but a copy exists to carry its holder's own, so
  // that one is put back.
  if (p) p->Default = meta->Default;
  return p;
}

global::Expected<HardFilterPreset> Service::UpdatePreset(int64_t classId, const std::string& name,
                                                         const models::HardFilter& filter, const std::string& presetId,
                                                         const Caller& caller) {
  return WithTx(pool_, stop_, [&](PresetSteps& steps) -> global::Expected<HardFilterPreset> {
    // Rights are checked on the addressed row first, since the holder of a copy passes here as its
    // owner.
    auto meta = steps.CanModify(presetId, classId, caller);
    if (!meta) return meta.error();
    std::string target = presetId;
    if (!meta->IsRoot()) {
      auto root = steps.FindRoot(presetId);
      if (!root) return root.error();
      target = *root;
    }
    // Through a copy only who may change the root itself changes it.
    if (meta->IsCopy()) {
      // Example: user B holds a copy of A's shared preset. The copy is B's own, so the first check
      // passes, but this one looks at A's root and refuses B unless B is an administrator.
      auto allowed = steps.CanModify(target, classId, caller);
      if (!allowed) {
        if (allowed.error().Message() == kPresetNotFound) return allowed.error();
        return ErrForbidden();
      }
    }
    const std::string json = FilterJson(filter);
    if (auto st = steps.Run(kUpdateSql, {{"name", name}, {"hardfilter", json}, {"id", target}}, QueryType::Update); !st)
      return st.error();
    auto shared = AnsweredShared(steps, *meta, caller);
    if (!shared) return shared.error();
    HardFilterPreset p;
    p.ID = presetId;
    // Copied, not moved, because name and filter belong to the caller and the body may run again.
    p.Name = name;
    p.HardFilter = filter;
    p.OwnerID = meta->OwnerID;
    p.ParentID = meta->ParentID;
    p.Default = meta->Default;
    p.Shared = *shared;
    return p;
  });
}

global::Expected<HardFilterPreset> Service::DeletePreset(int64_t classId, const std::string& presetId, const Caller& caller) {
  return WithTx(pool_, stop_, [&](PresetSteps& steps) -> global::Expected<HardFilterPreset> {
    auto row = steps.Meta(presetId, classId);
    if (!row) return row.error();
    std::string rootId = presetId;
    if (!row->IsRoot()) {
      auto root = steps.FindRoot(presetId);
      if (!root) return root.error();
      rootId = *root;
    }
    auto meta = steps.CanModify(presetId, classId, caller);
    if (!meta) return meta.error();
    // Stricter than CanModify, which also lets the root's owner through: removing a marker is left
    // to administrators.
    if (meta->IsMarker() && !caller.admin) return ErrForbidden();
    // Content and shared state are read before the delete, because the addressed row may be the
    // root itself and could not be read afterwards.
    auto root = steps.Root(rootId);
    if (!root) return root.error();
    auto shared = AnsweredShared(steps, *meta, caller);
    if (!shared) return shared.error();
    HardFilterPreset p;
    p.ID = presetId;
    p.Name = std::move(root->name);
    p.HardFilter = std::move(root->filter);
    p.OwnerID = std::move(root->owner);
    p.ParentID = meta->ParentID;
    p.Default = meta->Default;
    p.Shared = *shared;
    if (auto st = steps.Run(kDeleteSql, {{"id", presetId}}, QueryType::Delete); !st) return st.error();
    return p;
  });
}

global::Expected<HardFilterPreset> Service::SetSharedPreset(int64_t classId, bool shared, const std::string& presetId,
                                                            const Caller& caller) {
  // Checked before a connection is taken, so a refused caller costs no database work.
  if (!caller.admin) return ErrForbidden();
  return WithTx(pool_, stop_, [&](PresetSteps& steps) -> global::Expected<HardFilterPreset> {
    auto meta = steps.Meta(presetId, classId);
    if (!meta) return meta.error();
    std::string rootId = presetId;
    std::optional<std::string> owner = meta->OwnerID;
    if (!meta->IsRoot()) {
      // A marker hangs directly under its root, so its parent is the answer; a copy has to climb
      // through its marker.
      auto root = meta->IsMarker() ? global::Expected<std::string>(*meta->ParentID) : steps.FindRoot(presetId);
      if (!root) return root.error();
      rootId = *root;
      // Besides the owner this confirms that rootId is a row without parent; otherwise kNoRows
      // ends the operation.
      auto rootOwner = steps.RootOwner(rootId);
      if (!rootOwner) return rootOwner.error();
      owner = *rootOwner;
    }
    // A root without owner has nobody to carry its mark; copies of nobody would be markers.
    if (!owner) return ErrForbidden();
    auto root = steps.Root(rootId);
    if (!root) return root.error();
    // Whether a marker exists now, together with the wanted state, picks one of the cases below;
    // asking for the state already in place adds no second marker.
    auto marker = steps.MarkerOf(rootId);
    if (!marker) return marker.error();

    HardFilterPreset p;
    p.Name = root->name;
    p.HardFilter = root->filter;
    p.OwnerID = owner;
    // The owner's mark moves from the root onto a new copy of the owner under the marker.
    auto moveMark = [&](const std::string& markerId) -> global::Status {
      // The root's mark goes first because InsertCopy writes a row that is already marked; the
      // owner would otherwise hold two marks for one preset.
      if (auto st = steps.SetMark(rootId, false); !st) return st;
      auto copy = steps.InsertCopy(*owner, meta->ClassID, markerId);
      if (!copy) return copy.error();
      p.ID = *copy;
      p.ParentID = markerId;
      p.Default = true;
      p.Shared = true;
      return {};
    };
    auto answerMarker = [&](const std::string& markerId) {
      p.ID = markerId;
      p.ParentID = rootId;
      p.Default = false;
      p.Shared = true;
    };
    if (shared && *marker) {
      // The preset is already shared. The answer is the owner's marked copy if there is one, else
      // a new copy when the mark still sits on the root, else the marker.
      auto ownerCopy = steps.FirstId(kOwnerDefaultCopySql, {{"id_parent", **marker}, {"id_prsn", *owner}});
      if (!ownerCopy) return ownerCopy.error();
      if (*ownerCopy) {
        p.ID = **ownerCopy;
        p.ParentID = **marker;
        p.Default = true;
        p.Shared = true;
      } else if (root->isDefault) {
        if (auto st = moveMark(**marker); !st) return st.error();
      } else {
        answerMarker(**marker);
      }
      return p;
    }
    if (shared) {
      // The id is made here rather than by the database because a copy inserted next needs it as
      // its parent.
      const std::string markerId = global::NewUUID();
      if (auto st = steps.Run(kInsertMarkerSql, {{"id", markerId}, {"id_cls", meta->ClassID}, {"id_parent", rootId}},
                              QueryType::Insert);
          !st)
        return st.error();
      if (root->isDefault) {
        if (auto st = moveMark(markerId); !st) return st.error();
      } else {
        answerMarker(markerId);
      }
      return p;
    }
    bool isDefault = root->isDefault;
    if (*marker) {
      // Must be looked up before the copies are deleted, as it is the only trace that the owner
      // had this preset as default.
      auto ownerCopy = steps.FirstId(kOwnerDefaultCopySql, {{"id_parent", **marker}, {"id_prsn", *owner}});
      if (!ownerCopy) return ownerCopy.error();
      // Copies go before the marker they point to, so no copy is left with a parent that is gone.
      if (auto st = steps.Run(kDeleteCopiesSql, {{"id_parent", **marker}}, QueryType::Delete); !st) return st.error();
      if (auto st = steps.Run(kDeleteSql, {{"id", **marker}}, QueryType::Delete); !st) return st.error();
      if (*ownerCopy) {
        // Example: owner A and user B both hold marked copies. Both copies are deleted and A's
        // mark returns to the root; B's mark disappears with the copy.
        if (auto st = steps.SetMark(rootId, true); !st) return st.error();
        isDefault = true;
      }
    }
    // Without a marker nothing was written, and the root is answered with the mark it already had.
    p.ID = rootId;
    p.ParentID.reset();
    p.Default = isDefault;
    p.Shared = false;
    return p;
  });
}

global::Expected<HardFilterPreset> Service::SetDefaultPreset(int64_t classId, bool isDefault, const std::string& presetId,
                                                             const Caller& caller) {
  return WithTx(pool_, stop_, [&](PresetSteps& steps) -> global::Expected<HardFilterPreset> {
    auto meta = steps.Meta(presetId, classId);
    if (!meta) return meta.error();
    // Ownership is that of the addressed row: always false for a marker, which has no owner.
    const bool own = Same(meta->OwnerID, caller.userId);
    std::string row = presetId;    // the row whose mark changes
    std::string rootId = presetId;
    std::optional<std::string> parent;
    // The caller's copy under a marker: the one there is, else a new one.
    auto callerCopy = [&](const std::string& markerId) -> global::Expected<std::string> {
      // Looks for a copy with or without mark, so a cleared one is used again instead of a second
      // being inserted.
      auto copy = steps.FirstId(kCallerCopySql, {{"id_parent", markerId}, {"id_prsn", caller.userId}});
      if (!copy) return copy.error();
      if (*copy) return **copy;
      return steps.InsertCopy(caller.userId, meta->ClassID, markerId);
    };

    if (isDefault) {
      const dbpg::ParamMap mine{{"id_cls", meta->ClassID}, {"id_prsn", caller.userId}};
      // Clearing has to come before the branches below: they may insert a marked copy, and a later
      // clear would wipe that mark too. Setting a default to false skips this and leaves the
      // user's other marks alone.
      if (auto st = steps.Run(kClearRootMarksSql, mine, QueryType::Update); !st) return st.error();
      if (auto st = steps.Run(kClearCopyMarksSql, mine, QueryType::Update); !st) return st.error();
    }
    if (meta->IsRoot()) {
      if (!meta->OwnerID) return ErrForbidden();
      // The mark on another user's root belongs to its owner, so the caller's goes on a copy under
      // the marker; without a marker there is nowhere to put it. An administrator who sets false
      // passes both tests and clears the mark on the root itself.
      if (!own && isDefault) {
        auto marker = steps.MarkerOf(presetId);
        if (!marker) return marker.error();
        if (!*marker) return ErrForbidden();
        auto copy = callerCopy(**marker);
        if (!copy) return copy.error();
        row = *copy;
        parent = **marker;
      } else if (!own && !caller.admin) {
        return ErrForbidden();
      }
    } else if (meta->IsCopy()) {
      // Being an administrator does not help here: a copy's mark is changed by its holder only.
      if (!own) return ErrForbidden();
      auto root = steps.FindRoot(presetId);
      if (!root) return root.error();
      rootId = *root;
      parent = meta->ParentID;
    } else {
      rootId = *meta->ParentID;
      if (isDefault) {
        auto copy = callerCopy(presetId);
        if (!copy) return copy.error();
        row = *copy;
      } else {
        // Switching off needs a copy that is marked. If there is none, nothing is written and the
        // marker itself is answered with Default false.
        auto copy = steps.FirstId(kOwnerDefaultCopySql, {{"id_parent", presetId}, {"id_prsn", caller.userId}});
        if (!copy) return copy.error();
        if (!*copy) {
          auto p = steps.BuildPresetResult(*meta, presetId, rootId);
          if (p) p->Default = false;
          return p;
        }
        row = **copy;
      }
      parent = presetId;
    }
    // A copy just inserted is already marked; this matters for a reused copy, a root, and for
    // switching off.
    if (auto st = steps.SetMark(row, isDefault); !st) return st.error();
    auto p = steps.BuildPresetResult(*meta, row, rootId);
    if (!p) return p;
    p->Default = isDefault;
    // meta describes the addressed row, not always the marked one. Example: marker M under root R
    // is set as default and copy C is made: row is C and rootId R, but meta's parent is R, so M is
    // put in its place.
    p->ParentID = parent;
    return p;
  });
}

}  // namespace tarvik::services::registry
