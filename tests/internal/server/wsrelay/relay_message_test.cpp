// The relay's notification payloads: parts within PostgreSQL's limit, cut between characters,
// put together whole; the receiver's own messages skipped; parts that continue nothing refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/server/wsrelay/relay_message.h"

namespace tarvik::wsrelay {
namespace {

// Appends whole copies of piece only, so the result may fall short of bytes but never ends inside
// a character: "Подключен " is 19 bytes, and 20000 gives 1052 copies, 19988 bytes. The piece must
// not be empty, or the loop would never end.
std::string Repeat(std::string_view piece, size_t bytes) {
  std::string s;
  while (s.size() + piece.size() <= bytes) s.append(piece);
  return s;
}

// Walks from lead byte to lead byte, which is enough to catch a character cut between two parts:
// the part that ends inside it runs past the end, and the part that starts inside it begins with a
// continuation byte.
bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the character's length: 0xD0 >> 5 is 0x6, so two bytes. A continuation
    // byte (0x80 to 0xBF) matches no branch and gives 0.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length check comes before the inner loop, which reads s[i + k] without a bound of its
    // own.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

Target SomeUsers() {
  common::UsersFilter f{"main", "u-1", "fam-1", "", false};
  return UsersTarget(f);
}

// Compares the fields of every kind, not just those the target's own kind uses, so decoding must
// also leave the unused ones as the builder set them.
void ExpectSameTarget(const Target& got, const Target& want) {
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got.database_id, want.database_id);
  EXPECT_EQ(got.app_key, want.app_key);
  EXPECT_EQ(got.users.DatabaseId, want.users.DatabaseId);
  EXPECT_EQ(got.users.UserId, want.users.UserId);
  EXPECT_EQ(got.users.FamilyId, want.users.FamilyId);
  EXPECT_EQ(got.users.ExceptFamilyId, want.users.ExceptFamilyId);
  EXPECT_EQ(got.users.WholeDatabase, want.users.WholeDatabase);
}

TEST(RelayMessage, PartsStayUnderTheLimitAndComeBackWhole) {
  common::UsersFilter whole{"other", "", "", "", true};
  common::UsersFilter except{"main", "u-2", "", "fam-9", false};
  struct Case {
    const char* name;
    Target target;
    std::string text;
    size_t parts;
  };
  // NOTIFY takes payloads under 8000 bytes by default, so about 20000 bytes need three. The 16000
  // bytes of emoji would fill two with nothing else in them; the header each part carries pushes
  // the text into a third.
  const std::vector<Case> cases = {
      {"empty text", SomeUsers(), "", 1},
      {"small notice", SomeUsers(), R"({"cmd":"notify.update_mode_dnd","data":{"system":"","messenger":""}})", 1},
      {"whole database", UsersTarget(whole), "x", 1},
      {"other families", UsersTarget(except), "y", 1},
      {"maintenance", MaintenanceTarget("main"), R"({"cmd":"maintenance"})", 1},
      {"agent", AgentTarget("main", "ключ агента"), R"({"cmd":"request"})", 1},
      {"20 kB of ASCII", AgentTarget("main", "k"), Repeat("abcdefgh", 20000), 3},
      {"20 kB of Cyrillic", SomeUsers(), Repeat("Подключен ", 20000), 3},
      {"characters of four bytes", SomeUsers(), Repeat("😀", 16000), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = Encode("server-a", 7, c.target, c.text);
    ASSERT_TRUE(parts) << parts.error().Message();
    EXPECT_EQ(parts->size(), c.parts);
    Assembler receiver("server-b");
    std::optional<Message> got;
    for (size_t i = 0; i < parts->size(); ++i) {
      const auto& p = (*parts)[i];
      EXPECT_LE(p.size(), kPayloadLimit);
      EXPECT_TRUE(ValidUtf8(p));
      auto added = receiver.Add(p);
      ASSERT_TRUE(added) << added.error().Message();
      // Add answers on two levels: the outer value says whether the part was accepted, the inner
      // one holds the message once it is complete. Only the last part may fill the inner one.
      EXPECT_EQ(added->has_value(), i + 1 == parts->size());
      if (*added) got = std::move(*added);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->from, "server-a");
    EXPECT_EQ(got->text, c.text);
    ExpectSameTarget(got->target, c.target);
  }
}

TEST(RelayMessage, TheReceiversOwnMessagesAreSkipped) {
  // At 9000 bytes the message takes more than one part, so the skipping is checked on later parts
  // too, which must not be refused as continuing nothing.
  auto parts = Encode("server-a", 1, SomeUsers(), Repeat("z", 9000));
  ASSERT_TRUE(parts);
  Assembler self("server-a");
  for (const auto& p : *parts) {
    auto added = self.Add(p);
    ASSERT_TRUE(added);
    EXPECT_FALSE(*added);
  }
}

// Parts under way are kept per sender: a and b both use number 1 here, and the first part of b
// must not disturb the message of a.
TEST(RelayMessage, SendersInterleaveAndBrokenSequencesDropTheirMessage) {
  auto a = Encode("a", 1, SomeUsers(), Repeat("a", 10000));
  auto b = Encode("b", 1, MaintenanceTarget("main"), Repeat("b", 10000));
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), 2u);
  Assembler r("c");
  // The dereference looks at the inner value: the part is accepted, but no message is complete
  // yet. The checks without it further down expect the part itself to be refused.
  ASSERT_FALSE(*r.Add((*a)[0]));
  ASSERT_FALSE(*r.Add((*b)[0]));
  auto doneA = r.Add((*a)[1]);
  ASSERT_TRUE(doneA && *doneA);
  EXPECT_EQ((*doneA)->text, Repeat("a", 10000));
  auto doneB = r.Add((*b)[1]);
  ASSERT_TRUE(doneB && *doneB);
  EXPECT_EQ((*doneB)->target.kind, Target::Kind::Maintenance);

  // A second part without its first, a part of another message, a payload that does not read.
  auto next = Encode("a", 2, SomeUsers(), Repeat("n", 10000));
  ASSERT_TRUE(next);
  EXPECT_FALSE(r.Add((*next)[1]));
  // Starts message 2 properly, so that the next line has something under way to break.
  ASSERT_FALSE(*r.Add((*next)[0]));
  EXPECT_FALSE(r.Add((*a)[1]));   // message 1's part: message 2 is dropped
  EXPECT_FALSE(r.Add((*next)[1]));  // nothing under way any more
  EXPECT_FALSE(r.Add("no header line"));
  // Reads as JSON, but is an array and not the object a header has to be.
  EXPECT_FALSE(r.Add("[1]\ntext"));
  EXPECT_FALSE(r.Add(R"({"from":"a","seq":3,"part":1,"last":true})" "\ntext"));  // no target
  // After all that a new message still comes through.
  auto fresh = Encode("a", 4, SomeUsers(), "ok");
  auto got = r.Add((*fresh)[0]);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->text, "ok");
}

TEST(RelayMessage, RefusesWhatCannotBeSent) {
  EXPECT_FALSE(Encode("", 1, SomeUsers(), "x"));
  EXPECT_FALSE(Encode("a", 1, SomeUsers(), std::string(kMessageLimit + 1, 'x')));
  // The text is a single byte, so it is the key that cannot fit: only text is spread over parts,
  // and 9000 bytes are more than one payload holds.
  EXPECT_FALSE(Encode("a", 1, AgentTarget("main", std::string(9000, 'k')), "x"));
  // Exactly the limit still passes, which together with the case of one byte more fixes the bound
  // as inclusive.
  EXPECT_TRUE(Encode("a", 1, SomeUsers(), std::string(kMessageLimit, 'x')));
}

TEST(RelayMessage, DescribesTargetsWithoutTheAgentsKey) {
  EXPECT_EQ(Describe(SomeUsers()), "user u-1 of database \"main\"");
  EXPECT_EQ(Describe(MaintenanceTarget("main")), "maintenance notice of database \"main\"");
  const std::string agent = Describe(AgentTarget("main", "secret-agent-key-123"));
  EXPECT_EQ(agent.find("secret-agent-key-123"), std::string::npos) << agent;
  EXPECT_NE(agent.find("database \"main\""), std::string::npos) << agent;
}

}  // namespace
}  // namespace tarvik::wsrelay
