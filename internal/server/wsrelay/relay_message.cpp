/*
 * Cuts one message into notification payloads and rebuilds it on the receiving side. Encode writes
 * the Target, made by one of the builder functions, into the header of part 1 and fills each
 * payload with as much text as fits. Assembler::Add takes the payloads one at a time, matches them
 * by sender and hands out the Message when the part marked last arrives. Between calls the
 * half-built messages sit in pending_, so Add depends on getting the parts of a message in order.
 */
#include "internal/server/wsrelay/relay_message.h"

#include <boost/json.hpp>

#include <algorithm>

#include "pkg/global/json.h"
#include "pkg/global/text.h"

namespace tarvik::wsrelay {
namespace {

namespace json = boost::json;

// Room a part's header may take beside its piece of text; a target larger than that is refused.
constexpr size_t kMinPiece = 64;

// These words travel in the header, and TargetOf compares against the same literals, so both have
// to change together.
const char* KindName(Target::Kind k) {
  switch (k) {
    case Target::Kind::Users:
      return "users";
    case Target::Kind::Maintenance:
      return "maintenance";
    case Target::Kind::Agent:
      return "agent";
  }
  return "";
}

json::object TargetJson(const Target& t) {
  json::object o;
  o["kind"] = KindName(t.kind);
  if (t.kind == Target::Kind::Users) {
    o["database_id"] = t.users.DatabaseId;
    o["user_id"] = t.users.UserId;
    o["family_id"] = t.users.FamilyId;
    o["except_family_id"] = t.users.ExceptFamilyId;
    o["whole_database"] = t.users.WholeDatabase;
  } else {
    o["database_id"] = t.database_id;
    if (t.kind == Target::Kind::Agent) o["app_key"] = t.app_key;
  }
  return o;
}

global::Expected<Target> TargetOf(const json::object& o) {
  std::string kind;
  if (auto st = global::ReadJsonText(o, "kind", kind); !st) return st.error();
  Target t;
  if (kind == "users") {
    t.kind = Target::Kind::Users;
    for (auto [key, field] : {std::pair{"database_id", &t.users.DatabaseId}, std::pair{"user_id", &t.users.UserId},
                              std::pair{"family_id", &t.users.FamilyId},
                              std::pair{"except_family_id", &t.users.ExceptFamilyId}}) {
      if (auto st = global::ReadJsonText(o, key, *field); !st) return st.error();
    }
    // A missing or non-boolean flag is not an error; the field then keeps the value UsersFilter
    // starts with.
    if (auto* whole = o.if_contains("whole_database"); whole && whole->is_bool()) t.users.WholeDatabase = whole->get_bool();
    return t;
  }
  if (kind == "maintenance") {
    t.kind = Target::Kind::Maintenance;
  } else if (kind == "agent") {
    t.kind = Target::Kind::Agent;
    if (auto st = global::ReadJsonText(o, "app_key", t.app_key); !st) return st.error();
  } else {
    return global::Error("unknown target kind \"" + kind + "\"");
  }
  if (auto st = global::ReadJsonText(o, "database_id", t.database_id); !st) return st.error();
  return t;
}

std::string Header(std::string_view from, uint64_t seq, int64_t part, bool last, const Target* target) {
  json::object h;
  h["from"] = from;
  h["seq"] = seq;
  h["part"] = part;
  h["last"] = last;
  if (target) h["to"] = TargetJson(*target);
  return json::serialize(h);
}

// The longest prefix of text of at most room bytes that ends between two UTF-8 characters.
size_t PieceLength(std::string_view text, size_t room) {
  if (text.size() <= room) return text.size();
  // text[n] is the first byte left out, and it exists because text is longer than room. Stepping
  // back while it is a continuation byte puts the cut before the split character: for the bytes 61
  // C3 A9 41 and room 2, text[2] is A9, so n drops to 1.
  size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n == 0 ? room : n;  // not UTF-8 at all: cut where the room ends
}

}  // namespace

Target UsersTarget(common::UsersFilter f) {
  Target t;
  t.kind = Target::Kind::Users;
  t.users = std::move(f);
  return t;
}

Target MaintenanceTarget(std::string database_id) {
  Target t;
  t.kind = Target::Kind::Maintenance;
  t.database_id = std::move(database_id);
  return t;
}

Target AgentTarget(std::string database_id, std::string app_key) {
  Target t;
  t.kind = Target::Kind::Agent;
  t.database_id = std::move(database_id);
  t.app_key = std::move(app_key);
  return t;
}

// A users target narrowed by a family reads like the plain user, since neither family field enters
// the text.
std::string Describe(const Target& t) {
  switch (t.kind) {
    case Target::Kind::Users:
      if (t.users.WholeDatabase) return "users of database \"" + t.users.DatabaseId + "\"";
      return "user " + t.users.UserId + " of database \"" + t.users.DatabaseId + "\"";
    case Target::Kind::Maintenance:
      return "maintenance notice of database \"" + t.database_id + "\"";
    case Target::Kind::Agent:
      return "agent " + global::MaskSecret(t.app_key) + " of database \"" + t.database_id + "\"";
  }
  return "";
}

global::Expected<std::vector<std::string>> Encode(std::string_view from, uint64_t seq, const Target& target,
                                                  std::string_view text, size_t limit) {
  if (from.empty()) return global::Error("relay message without a sender");
  if (text.size() > kMessageLimit) {
    return global::Error("relay message of " + std::to_string(text.size()) + " bytes is over the limit of " +
                         std::to_string(kMessageLimit));
  }
  std::vector<std::string> parts;
  size_t at = 0;
  // An empty text still yields one part: n is 0 and last is true in the first round.
  for (int64_t part = 1;; ++part) {
    const Target* to = part == 1 ? &target : nullptr;
    // The header is written first as if more parts followed; "last" true is one byte shorter.
    std::string header = Header(from, seq, part, false, to);
    // With a limit of 7999 a header of 7934 bytes passes and leaves a piece of 64; one byte more
    // is refused. This room also keeps n above zero while text remains, so the loop ends.
    if (header.size() + 1 + kMinPiece > limit) return global::Error("relay target too long for a notification");
    const size_t n = PieceLength(text.substr(at), limit - header.size() - 1);
    const bool last = at + n == text.size();
    if (last) header = Header(from, seq, part, true, to);
    std::string payload;
    payload.reserve(header.size() + 1 + n);
    payload.append(header).append(1, '\n').append(text.substr(at, n));
    parts.push_back(std::move(payload));
    at += n;
    if (last) return parts;
  }
}

global::Expected<std::optional<Message>> Assembler::Add(std::string_view payload) {
  const size_t nl = payload.find('\n');
  if (nl == std::string_view::npos) return global::Error("relay payload without a header line");
  auto parsed = global::ParseJson(payload.substr(0, nl));
  if (!parsed) return parsed.error();
  const json::object* h = parsed->if_object();
  if (!h) return global::Error("relay header is not an object");
  std::string from;
  if (auto st = global::ReadJsonText(*h, "from", from); !st) return st.error();
  if (from.empty()) return global::Error("relay header without a sender");
  // Own payloads stop here, before their numbers are checked and without touching pending_.
  if (from == self_) return std::optional<Message>{};
  const json::value* seq = h->if_contains("seq");
  const json::value* part = h->if_contains("part");
  const json::value* last = h->if_contains("last");
  if (!seq || !(seq->is_int64() || seq->is_uint64()) || !part || !part->is_int64() || !last || !last->is_bool()) {
    return global::Error("relay header without its numbers");
  }
  // Boost.JSON parses an integer as int64 when it fits and as uint64 above that range, so both
  // forms are accepted and brought to the type Encode counts in.
  const uint64_t number = seq->is_uint64() ? seq->get_uint64() : static_cast<uint64_t>(seq->get_int64());
  const std::string_view piece = payload.substr(nl + 1);

  // The lookup is by sender alone, which keeps pending_ at one entry per sender; the message
  // number is compared below, for later parts.
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.message.from == from; });
  // A first part ends whatever this sender had under way, even if its own target cannot be read.
  if (part->get_int64() == 1) {
    const json::value* to = h->if_contains("to");
    if (!to || !to->is_object()) {
      if (it != pending_.end()) pending_.erase(it);
      return global::Error("relay message without a target");
    }
    auto target = TargetOf(to->get_object());
    if (!target) {
      if (it != pending_.end()) pending_.erase(it);
      return target.error();
    }
    Message m{from, std::move(*target), std::string(piece)};
    if (last->get_bool()) {
      if (it != pending_.end()) pending_.erase(it);
      return std::optional<Message>(std::move(m));
    }
    // next is 2 because part 1 is already in the message.
    Pending p{number, 2, std::move(m)};
    if (it != pending_.end()) {
      *it = std::move(p);
    } else {
      pending_.push_back(std::move(p));
    }
    return std::optional<Message>{};
  }
  // After parts 1 and 2 next is 3, so part 4, a second part 2 or a part with another message
  // number drops the message. Its remaining parts then find nothing pending and fail as well. The
  // size test keeps the joined text within the limit Encode applies.
  if (it == pending_.end() || it->seq != number || it->next != part->get_int64() ||
      it->message.text.size() + piece.size() > kMessageLimit) {
    if (it != pending_.end()) pending_.erase(it);
    return global::Error("relay part " + std::to_string(part->get_int64()) + " of message " + std::to_string(number) +
                         " from " + from + " continues no message");
  }
  it->message.text.append(piece);
  ++it->next;
  if (!last->get_bool()) return std::optional<Message>{};
  // Moved out first, because erase destroys the entry and invalidates the iterator.
  Message done = std::move(it->message);
  pending_.erase(it);
  return std::optional<Message>(std::move(done));
}

}  // namespace tarvik::wsrelay
