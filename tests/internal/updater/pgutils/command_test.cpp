/*
 * Tests running external commands, directly with RunCommand or as the postgres user with
 * RunAsPostgres and RunAsPostgresWithStdin. RunCommand fills a CommandOutput with both streams and
 * reports a start failure or a signal as an error. The postgres variants return the trimmed
 * stdout, or an error built from the exit status and the stderr text. Secrets handed to the stdin
 * variant are masked in that error, by the rules tested on MaskSecrets at the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/updater/pgutils/command.h"
#include "internal/updater/pgutils/pgutils.h"
#include "tests/internal/updater/cluster_env.h"

namespace tarvik::pgutils {
namespace {

using ::testing::HasSubstr;

class RunAsPostgresTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(testing::PostgresSudoWorks()); }
};

TEST_F(RunAsPostgresTest, OutputTrimmedFailuresWithExitAndStderr) {
  auto blank = RunAsPostgres("echo", {"  "});
  ASSERT_TRUE(blank) << blank.error().Message();
  EXPECT_EQ(*blank, "");

  auto failed = RunAsPostgres("false", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "command failed: exit status 1, stderr: ");

  auto whoami = RunAsPostgres("sh", {"-c", "id -un; pwd; echo note >&2"});
  ASSERT_TRUE(whoami) << whoami.error().Message();
  EXPECT_EQ(*whoami, "postgres\n/");  // as postgres, in a directory every user can enter

  // On failure stdout is left out of the message, and stderr keeps its trailing line break, unlike
  // the trimmed output of a success.
  auto stderrText = RunAsPostgres("sh", {"-c", "echo out; echo 'bad thing' >&2; exit 3"});
  ASSERT_FALSE(stderrText);
  EXPECT_EQ(stderrText.error().Message(), "command failed: exit status 3, stderr: bad thing\n");

  auto input = RunAsPostgresWithStdin("cat", {}, "line one\nline two\n");
  ASSERT_TRUE(input) << input.error().Message();
  EXPECT_EQ(*input, "line one\nline two");

  auto noInput = RunAsPostgres("cat", {});  // /dev/null: cat ends at once
  ASSERT_TRUE(noInput);
  EXPECT_EQ(*noInput, "");
}

// A megabyte each way does not fit any pipe buffer: feeding and draining must interleave.
TEST_F(RunAsPostgresTest, LargeInputAndOutputsArriveWhole) {
  std::string big(1 << 20, 'a');
  // Puts a letter from b to u at each 4096-byte step, so a lost or shifted block shows: offset 0
  // gets b, 4096 gets c, and 81920 is back at b.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = char('b' + i / 4096 % 20);
  auto echoed = RunAsPostgresWithStdin("cat", {}, big);
  ASSERT_TRUE(echoed) << echoed.error().Message();
  EXPECT_EQ(*echoed, big);

  // Both pipes must be drained together; waiting for one stream to end would leave the child
  // blocked on the other.
  auto both = RunAsPostgres("sh", {"-c", "head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2; exit 1"});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().Message(), "command failed: exit status 1, stderr: " + std::string(1 << 20, 'e'));

  auto toStderr = RunAsPostgresWithStdin("sh", {"-c", "cat >&2; exit 2"}, big);
  ASSERT_FALSE(toStderr);
  EXPECT_EQ(toStderr.error().Message(), "command failed: exit status 2, stderr: " + big);

  // A tool that stops reading early is no failure of ours.
  auto early = RunAsPostgresWithStdin("head", {"-c", "3"}, big);
  ASSERT_TRUE(early) << early.error().Message();
  EXPECT_EQ(*early, big.substr(0, 3));
}

TEST_F(RunAsPostgresTest, SecretsAreMaskedInTheErrorText) {
  const std::string secret = "p'w $$ x";
  // The secret occurs once with its quote doubled, as in an SQL literal, and once plain. Both
  // become six stars, and the empty secret must not match between characters.
  auto r = RunAsPostgresWithStdin("sh", {"-c", "cat >&2; exit 1"},
                                  "ERROR: bad\nCONTEXT: create role tarvik password 'p''w $$ x'; plain p'w $$ x\n",
                                  {secret, "", "unused"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "command failed: exit status 1, stderr: ERROR: bad\nCONTEXT: create role tarvik password '******'; plain ******\n");
}

TEST(RunCommand, StartAndSignalErrors) {
  CommandOutput out;
  auto missing = RunCommand("no-such-tool-of-tarvik", {}, std::nullopt, out);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "exec: \"no-such-tool-of-tarvik\": executable file not found in $PATH");

  // What the child wrote before the signal stays in out although the call fails.
  auto killed = RunCommand("sh", {"-c", "echo partial; kill -TERM $$"}, std::nullopt, out);
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().Message(), "signal: terminated");
  EXPECT_EQ(out.out, "partial\n");
}

TEST(RunCommand, BothOutputsWholeWhileTheChildWritesThemInTurns) {
  CommandOutput out;
  // Four turns of 262144 bytes make 1048576 on each stream.
  auto st = RunCommand("sh", {"-c", "for i in 1 2 3 4; do head -c 262144 /dev/zero | tr '\\0' o; "
                                    "head -c 262144 /dev/zero | tr '\\0' e >&2; done"},
                       std::nullopt, out);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(out.out, std::string(1 << 20, 'o'));
  EXPECT_EQ(out.err, std::string(1 << 20, 'e'));
}

TEST(MaskSecrets, LongerSecretsFirstAndEveryOccurrence) {
  // Masking abc first would turn abcdef into stars followed by def, exposing the rest of the
  // longer secret.
  EXPECT_EQ(MaskSecrets("abc abcdef abc", {"abc", "abcdef"}), "****** ****** ******");
  EXPECT_EQ(MaskSecrets("it's 'it''s'", {"it's"}), "****** '******'");
  // quote_literal doubles backslashes too: E'a''b\\c'.
  EXPECT_EQ(MaskSecrets("E'a''b\\\\c' a'b\\c", {"a'b\\c"}), "E'******' ******");
  EXPECT_EQ(MaskSecrets("nothing", {}), "nothing");
}

}  // namespace
}  // namespace tarvik::pgutils
