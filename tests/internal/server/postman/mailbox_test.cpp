/*
 * Checks IsMailbox against a table of addresses and expected verdicts, covering quoted local
 * parts, address literals, non-ASCII names, dots and hyphens in the wrong place, and text around
 * the address.
 */
#include "internal/server/postman/mailbox.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::postman {
namespace {

// The address must be bare because SMTP puts it between angle brackets: a ">" inside it would end
// the path early and let the rest be read as command parameters. Display names, lists, comments
// and outer blanks are refused too, not trimmed away.
TEST(Mailbox, OnlyABareMailboxIsAnAddress) {
  struct Case {
    std::string address;
    bool mailbox;
  } cases[] = {
      {"a@example.test", true},
      {"first.last+tag@mail.example-host.ru", true},
      {"o'brien!#$%&*/=?^_`{|}~-@x.io", true},
      {"\"a b@c\"@example.test", true},           // a quoted local part may hold blanks and "@"
      {"\"a\\\"b\"@example.test", true},           // and a quoted quote
      {"user@[192.0.2.1]", true},
      {"user@[IPv6:2001:db8::1]", true},
      {"иван@почта.рф", true},                    // SMTPUTF8
      {"a@localhost", true},
      {"evil@attacker.test> NOTIFY=SUCCESS ORCPT=rfc822;x", false},
      {"a>, <b", false},
      {"a@b.ru>", false},
      {"<a@b.ru>", false},
      {"Иван <a@b.ru>", false},
      {"a@b.ru, c@d.ru", false},
      {"a b@c.ru", false},
      {"a@b .ru", false},
      {"a@b.ru ", false},
      {"", false},
      {"@b.ru", false},
      {"a@", false},
      {"ab.ru", false},
      {".a@b.ru", false},
      {"a..b@b.ru", false},
      {"a.@b.ru", false},
      {"a@b..ru", false},
      {"a@-b.ru", false},
      {"a@b-.ru", false},
      {"a@b.ru.", false},
      {"a@b_c.ru", false},
      {"a@[]", false},
      {"a@[1.2.3.4", false},
      {"\"a\"b@c.ru", false},
      {"\"a\\\"@c.ru", false},                     // the closing quote quoted away
      {"\"a\tb\"@c.ru", false},
      {"a\"b@c.ru", false},
      {"a(comment)@b.ru", false},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports each wrong row with its
  // address.
  for (const auto& c : cases) EXPECT_EQ(IsMailbox(c.address), c.mailbox) << c.address;
}

}  // namespace
}  // namespace tarvik::postman
