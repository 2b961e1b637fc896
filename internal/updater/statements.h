#pragma once
// The SQL the update process composes: the project role, the foreign-server links of the
// reference database, the migration query, the call that reports the migrated databases, and the
// version statement.

#include <string>
#include <string_view>
#include <vector>

namespace tarvik::updater {

inline constexpr std::string_view kProjectRole = "tarvik";
inline constexpr std::string_view kLoopbackServer = "autonomus_trans";
inline constexpr std::string_view kReferenceDatabase = "ethalon";
inline constexpr unsigned kTextOid = 25, kTextArrayOid = 1009;

// One foreign server of the reference database, all values as text.
struct Link {
  std::string ServerName, Database, Host, Port, User, Password;
};

// 'text' with single quotes doubled.
std::string SqlLiteral(std::string_view text);
// "create role tarvik login password '...';" for psql's standard input.
std::string CreateRoleStatement(std::string_view password);
// The DO block that drops and makes the foreign server with a user mapping and usage for the
// project role and for postgres. The body is dollar-quoted with a tag that no value holds.
std::string LinkBlock(const Link& link);
// The rows of the eleven migration functions for dbname ($1), with srt, ordered by srt and ord.
const std::string& MigrationQuery();
// select pconf.sync_all($1, version => $2): $1 a text[] of base names, $2 the version text.
inline constexpr std::string_view kSyncAll = "select pconf.sync_all($1, version => $2)";
// A text[] value: every element double-quoted, quote and backslash escaped.
std::string TextArray(const std::vector<std::string>& items);
// "update schema_migrations set version=<version>, dirty=false;\n".
std::string VersionStatement(std::string_view version);

inline constexpr std::string_view kMaintenanceInsert =
    "insert into public.sys_maintenance_mode (d_start, msg, maintainer) values (now(), 'Обновление системы', "
    "'3aa7fbd3-ade3-4398-8d07-b16cc7133676');";
inline constexpr std::string_view kMaintenanceReset = "update public.sys_maintenance_mode set act=false;";
inline constexpr std::string_view kReadVersion = "select version, dirty from schema_migrations limit 1";

}  // namespace tarvik::updater
