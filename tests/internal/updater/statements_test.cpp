/*
 * Pins the SQL texts and small parsers that the update process relies on, mostly as exact strings,
 * so a change in quoting or spacing shows up here. Inputs carry quotes, dollars, backslashes and
 * placeholders, which must reach the SQL as plain data. Each helper is called directly and needs
 * no server. Fallible helpers return a value or an error, and the Russian error texts are checked
 * too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/updater/program.h"
#include "internal/updater/statements.h"
#include "internal/updater/targets.h"

namespace tarvik::updater {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(LinkBlock, ValuesAreLiteralsInsideABodyNoValueCanEnd) {
  const Link link{"srv\"x", "db'x", "h$$x", "5432", "u{{.Host}}", "p'$$\n\\! touch X"};
  const std::string block = LinkBlock(link);
  // The first line is three characters followed by the tag, so the tag runs from index 3 to the
  // newline: 15 characters, as the pattern below requires.
  const std::string tag = block.substr(3, block.find('\n') - 3);
  ASSERT_THAT(tag, ::testing::MatchesRegex("\\$l[A-Za-z0-9]{12}\\$"));
  EXPECT_EQ(block.rfind(tag), block.size() - tag.size() - 2);  // opened once, closed at the end
  EXPECT_THAT(block, HasSubstr("project_role text := 'tarvik';"));
  EXPECT_THAT(block, HasSubstr("server_name text := 'srv\"x';"));
  EXPECT_THAT(block, HasSubstr("server_db text := 'db''x';"));
  EXPECT_THAT(block, HasSubstr("server_host text := 'h$$x';"));
  EXPECT_THAT(block, HasSubstr("remote_user text := 'u{{.Host}}';"));  // an inserted placeholder stays
  // Only the single quote is doubled. The dollars, line break and backslash pass unchanged.
  EXPECT_THAT(block, HasSubstr("remote_password text := 'p''$$\n\\! touch X';"));
  EXPECT_THAT(block, HasSubstr("format('CREATE USER MAPPING FOR %I SERVER %I OPTIONS (user %L, password %L)'"));
  // Twenty characters cover the three leading ones and the whole 15-character tag, so two equal
  // tags would fail here.
  EXPECT_NE(LinkBlock(link).substr(0, 20), block.substr(0, 20));  // a fresh tag each time
}

TEST(Statements, RoleVersionArrayAndMigrationQuery) {
  EXPECT_EQ(CreateRoleStatement("a'b"), "create role tarvik login password 'a''b';\n");
  EXPECT_EQ(VersionStatement("007"), "update schema_migrations set version=007, dirty=false;\n");
  // Inside an array element a quote and a backslash each get a backslash, and the surrounding
  // quotes keep the comma from splitting it.
  EXPECT_EQ(TextArray({"erp", "a,\"b\\"}), "{\"erp\",\"a,\\\"b\\\\\"}");
  EXPECT_EQ(TextArray({}), "{}");
  const std::string& q = MigrationQuery();
  EXPECT_THAT(q, HasSubstr("select f.*, 0 as srt from pconf.migration_schemas(dbname => $1) f\n"));
  EXPECT_THAT(q, HasSubstr("select f.*, 10 as srt from pconf.migration_cls_bool(dbname => $1) f\n"));
  EXPECT_THAT(q, ::testing::EndsWith(") m order by m.srt, m.ord"));
}

TEST(StatementColumn, TheOneColumnBesidesOrdAndSrt) {
  EXPECT_EQ(*StatementColumn({"query", "ord", "srt"}), 0u);
  EXPECT_EQ(*StatementColumn({"ord", "sql", "srt"}), 1u);
  // With no candidate column, or with two, the choice is ambiguous and must be an error.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"ord", "srt"}, {"a", "b", "ord", "srt"}}) {
    auto column = StatementColumn(bad);
    ASSERT_FALSE(column);
    EXPECT_THAT(column.error().Message(), ::testing::StartsWith("ошибка выполнения запроса получения списка миграций: "));
  }
  EXPECT_THAT(StatementColumn({"a", "b", "ord", "srt"}).error().Message(), HasSubstr("a, b, ord, srt"));
}

TEST(TargetConnString, AddsTheTlsFilesAndATimeout) {
  settings::Database db = settings::NewDatabase("erp");
  EXPECT_EQ(TargetConnString(db), db.ConnectionString() + " connect_timeout=10");
  db.TLS.Enabled = true;
  db.TLS.RootCA = "/etc/ca dir/root.pem";
  db.TLS.KeyFile = "/k.pem";
  // ConnectionString() is called again after the TLS fields change, so the test pins only what is
  // appended: a path with a space is quoted, one without stays bare.
  EXPECT_EQ(TargetConnString(db),
            db.ConnectionString() + " sslrootcert='/etc/ca dir/root.pem' sslkey=/k.pem connect_timeout=10");
}

TEST(ParseVersion, TheTwoTexts) {
  EXPECT_EQ(*ParseVersion("007"), 7u);
  EXPECT_EQ(ParseVersion("2a").error().Message(), "неверный номер версии \"2a\"");
  // Twenty nines exceed the largest 64-bit value, 18446744073709551615, so this is a range error
  // and not a syntax one.
  EXPECT_EQ(ParseVersion("99999999999999999999").error().Message(),
            "номер версии \"99999999999999999999\" вне диапазона");
}

}  // namespace
}  // namespace tarvik::updater
