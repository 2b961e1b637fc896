/*
 * Composes the SQL text that the update process runs; nothing here talks to a database. SqlLiteral
 * is the base for quoting: CreateRoleStatement uses its result as it is, and LinkBlock uses it
 * without the outer quotes. MigrationQuery and TextArray produce a query and a parameter value,
 * whereas VersionStatement fills its argument straight into the text.
 */
#include "internal/updater/statements.h"

#include "pkg/global/text.h"
#include "pkg/unicorn/unicorn.h"

namespace tarvik::updater {
namespace {

// Names become quoted identifiers (%I) and option values quoted literals (%L) inside the block.
constexpr std::string_view kLinkTemplate = R"(DO {{.tag}}
DECLARE
  project_role text := '{{.Role}}';
  server_name text := '{{.ServerName}}';
  server_db text := '{{.Database}}';
  server_host text := '{{.Host}}';
  server_port text := '{{.Port}}';
  remote_user text := '{{.User}}';
  remote_password text := '{{.Password}}';
BEGIN
  EXECUTE format('DROP SERVER IF EXISTS %I CASCADE', server_name);
  EXECUTE format('CREATE SERVER %I FOREIGN DATA WRAPPER postgres_fdw OPTIONS (dbname %L, host %L, port %L)',
                 server_name, server_db, server_host, server_port);
  EXECUTE format('CREATE USER MAPPING FOR %I SERVER %I OPTIONS (user %L, password %L)',
                 project_role, server_name, remote_user, remote_password);
  EXECUTE format('GRANT USAGE ON FOREIGN SERVER %I TO %I', server_name, project_role);
  EXECUTE format('CREATE USER MAPPING FOR postgres SERVER %I OPTIONS (user %L, password %L)',
                 server_name, remote_user, remote_password);
  EXECUTE format('GRANT USAGE ON FOREIGN SERVER %I TO postgres', server_name);
END
{{.tag}};
)";

// The order matters: the index of a name becomes srt, the first sort key of the migration query,
// so moving a name changes when its statements run on a target.
constexpr std::string_view kMigrationFunctions[] = {
    "migration_schemas",        "migration_functions",      "migration_sys_sql",
    "migration_classification", "migration_dictionary",     "migration_parameter",
    "migration_parameter_kiosk", "migration_applied_system", "migration_applied_system_param",
    "migration_parameter_service", "migration_cls_bool"};

}  // namespace

// The quote is pushed once as a character and once more as its double, so a'b becomes 'a''b'.
// Other characters are copied unchanged, and empty text gives two quotes.
std::string SqlLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

std::string CreateRoleStatement(std::string_view password) {
  return "create role " + std::string(kProjectRole) + " login password " + SqlLiteral(password) + ";\n";
}

// Fills the DO template in two steps: first the seven values, then a tag checked against them. The
// block drops an existing server of that name with CASCADE before creating it, so running it again
// replaces the link and its user mappings.
std::string LinkBlock(const Link& link) {
  std::map<std::string, unicorn::Value, std::less<>> values;
  auto put = [&](const char* key, std::string_view v) {
    std::string quoted = SqlLiteral(v);
    // For a'b the literal is 'a''b', and cutting the first and last character leaves a''b, which
    // fits between the quotes already in the template.
    values.emplace(key, quoted.substr(1, quoted.size() - 2));  // the literal's quotes are the template's
  };
  put("Role", kProjectRole);
  put("ServerName", link.ServerName);
  put("Database", link.Database);
  put("Host", link.Host);
  put("Port", link.Port);
  put("User", link.User);
  put("Password", link.Password);
  std::string tag;
  // Captures tag by reference, so each call tests the tag drawn last. It has to run before the tag
  // joins the map, or it would find the tag in its own entry and the loop would not end.
  auto held = [&] {
    for (const auto& [key, v] : values) {
      if (std::get<std::string>(v).find(tag) != std::string::npos) return true;
    }
    return false;
  };
  do {
    // A value containing the tag would end the dollar-quoted body early, hence a new draw on a
    // match. The fixed letter is there because PostgreSQL does not let such a tag start with a
    // digit.
    tag = "$l" + global::RandomString(12) + "$";
  } while (held());
  values.emplace("tag", tag);
  return unicorn::String(kLinkTemplate, values);
}

// The text is built on the first call and kept for the life of the process, so the returned
// reference stays valid. All branches share the one parameter $1.
const std::string& MigrationQuery() {
  static const std::string query = [] {
    std::string q = "select m.* from (\n";
    for (size_t i = 0; i < std::size(kMigrationFunctions); ++i) {
      if (i > 0) q += "  union all\n";
      // For i = 0 this gives "select f.*, 0 as srt from pconf.migration_schemas(dbname => $1) f".
      // The rows keep the columns of the function and gain srt, which StatementColumn later passes
      // over.
      q += "  select f.*, " + std::to_string(i) + " as srt from pconf." + std::string(kMigrationFunctions[i]) +
           "(dbname => $1) f\n";
    }
    return q + ") m order by m.srt, m.ord";
  }();
  return query;
}

// Quoting each element keeps commas, braces, empty strings and the word NULL as plain text. The
// items a"b and c become {"a\"b","c"}, and an empty vector becomes {}.
std::string TextArray(const std::vector<std::string>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('"');
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out + "}";
}

// The version goes in without quotes, so callers must pass a plain number. The update has no
// condition: it changes each row of the table and adds none when the table is empty.
std::string VersionStatement(std::string_view version) {
  return unicorn::String("update schema_migrations set version={{.version}}, dirty=false;\n",
                         {{"version", std::string(version)}});
}

}  // namespace tarvik::updater
