/*
 * Feeds DecodeMaintState JSON texts and checks both the decoded fields and the refusals. Absent
 * keys, and a bare null, give an empty message, not running and no start time, whereas a key of
 * the wrong type fails the whole decode.
 */
#include "internal/server/common/maint_state.h"

#include <gtest/gtest.h>

namespace tarvik::common {
namespace {

TEST(DecodeMaintState, ReadsTheStateAndRefusesWhatDoesNotFit) {
  // shouldStart is the time as rewritten by the decoder: trailing zeros of the fraction go, digits
  // past the ninth are cut and +00:00 becomes Z. So 10:00:00.500000+00:00 turns into 10:00:00.5Z,
  // while the offset -05:30 is kept.
  struct Case {
    const char* text;
    const char* msg;
    bool running;
    const char* shouldStart;
  } cases[] = {
      {R"({"msg":"Обновление","running":true,"should_start":"2026-01-01T10:00:00+03:00"})", "Обновление", true,
       "2026-01-01T10:00:00+03:00"},
      {R"({"msg":"","running":false,"should_start":null})", "", false, ""},
      {R"({"running":false,"extra":[1]})", "", false, ""},  // unknown keys are ignored
      {"null", "", false, ""},
      {R"({"should_start":"2026-01-01T10:00:00.500000+00:00"})", "", false, "2026-01-01T10:00:00.5Z"},
      {R"({"should_start":"2026-01-01T10:00:00.000Z"})", "", false, "2026-01-01T10:00:00Z"},
      {R"({"should_start":"2026-01-01T10:00:00.1234567891-05:30"})", "", false,
       "2026-01-01T10:00:00.123456789-05:30"},
  };
  for (const auto& c : cases) {
    auto s = DecodeMaintState(c.text);
    ASSERT_TRUE(s.ok()) << c.text << ": " << s.error().Message();
    EXPECT_EQ(s->msg, c.msg) << c.text;
    EXPECT_EQ(s->running, c.running) << c.text;
    EXPECT_EQ(s->should_start, c.shouldStart) << c.text;
  }
  // Keys of the wrong type, unreadable times and what is no state at all are errors.
  for (const char* text : {R"({"msg":5,"running":"yes"})",
                           R"({"running":"yes"})",
                           R"({"running":1})",
                           R"({"msg":["a"]})",
                           R"({"should_start":"soon"})",
                           R"({"should_start":"2026-02-30T10:00:00Z"})",
                           R"({"should_start":"2026-01-01 10:00:00+03"})",
                           R"({"should_start":"2026-01-01T24:00:00Z"})",
                           R"({"should_start":"2026-01-01T10:00:00"})",
                           R"({"should_start":1767250800})",
                           "",  // the function returned NULL
                           "[1]",
                           R"("running")",
                           "not json"}) {
    // Times must exist as well as fit the pattern: 30 February and hour 24 are refused, and so is
    // a time without an offset.
    EXPECT_FALSE(DecodeMaintState(text).ok()) << text;
  }
  EXPECT_EQ(DecodeMaintState(R"({"msg":5})").error().Message(), "maintenance state: \"msg\" is not a text");
}

}  // namespace
}  // namespace tarvik::common
