/*
 * Builds throwaway PostgreSQL databases and update archives for the updater tests. A target
 * database is loaded from a fixture, and its tables are handed to a freshly made login role, which
 * the settings entry then names. The reference database is loaded, filled with migration rows by
 * the test, dumped with pg_dump and packed by the zip helper, so rows must be added before the
 * archive is made. Scratch files live only as long as the call that needs them; archives are
 * returned as bytes.
 */
#include "tests/internal/updater/update_kit.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "internal/updater/pgutils/command.h"

namespace tarvik::testing {
namespace {

std::string RandomDigits() {
  std::random_device rd;
  // The lower bound keeps the suffix at exactly nine digits.
  return std::to_string(std::uniform_int_distribution<unsigned>(100000000, 999999999)(rd));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch path under /tmp that the process's TMPDIR does not govern.
class ScratchDir {
public:
  ScratchDir() {
    std::string tmpl = "/tmp/tarvik-updkit-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

}  // namespace

std::string FixtureText(const std::string& name) { return ReadFile(std::string(TARVIK_UPDATER_FIXTURES) + "/" + name); }

std::unique_ptr<UpdateTarget> UpdateTarget::Create(const std::string& id, const std::string& base,
                                                   const std::string& password) {
  std::unique_ptr<UpdateTarget> t(new UpdateTarget);
  t->id_ = id;
  t->password_ = password;
  t->role_ = "t_upd_owner_" + RandomDigits();
  // Roles belong to the whole server, so an earlier target may already have made this one.
  // PostgreSQL has no "create role if not exists", hence the swallowed duplicate_object.
  ExecOnServer("do $$ begin create role tarvik_password_login nologin; exception when duplicate_object then null; end $$");
  // template0 keeps out anything added locally to template1.
  t->db_ = TestDatabase::CreateNamed(base + "_" + RandomDigits(), "template0");
  t->db_->ExecScript(FixtureText("target.sql"));
  // CREATE ROLE takes no bind parameters, so the server first quotes the name (%I) and the
  // password (%L) into a statement, which is then run as text.
  const std::string create = t->db_->Scalar("select format('create role %I login password %L in role tarvik_password_login', $1::text, $2::text)",
                                            {t->role_, password});
  t->db_->Exec(create);
  for (const char* table : {"schema_migrations", "sys_maintenance_mode", "migrated"}) {
    t->db_->Exec("alter table " + std::string(table) + " owner to " + QuoteIdent(t->role_));
  }
  t->db_->Exec("alter sequence migrated_id_seq owner to " + QuoteIdent(t->role_));
  return t;
}

// The database goes first because PostgreSQL refuses to drop a role that still owns objects. "if
// exists" covers a Create that threw before the role was made, and the catch keeps an exception
// from leaving the destructor, which would end the process.
UpdateTarget::~UpdateTarget() {
  db_.reset();
  try {
    ExecOnServer("drop role if exists " + QuoteIdent(role_));
  } catch (...) {
  }
}

settings::Database UpdateTarget::Entry() const {
  settings::Database e;
  e.Id = id_;
  e.Description = id_;
  e.Host = db_->Host();
  e.Port = static_cast<uint16_t>(db_->Port());
  e.User = role_;
  e.Password = password_;
  e.Base = db_->Name();
  return e;
}

// Deleting first keeps the table at one row. The version is cast by the server, so "007" is stored
// as 7 and a non-number fails.
void UpdateTarget::SetVersion(const std::optional<std::string>& version, bool dirty) {
  db_->Exec("delete from schema_migrations");
  if (version) {
    db_->Exec("insert into schema_migrations (version, dirty) values ($1::bigint, $2::boolean)",
              {*version, dirty ? "true" : "false"});
  } else {
    db_->Exec("insert into schema_migrations (version, dirty) values (null, $1::boolean)", {dirty ? "true" : "false"});
  }
}

std::unique_ptr<ReferenceDatabase> ReferenceDatabase::Create() {
  // The name is fixed, so a second Create drops the database of the first; only one can be in use
  // at a time. "force" ends sessions still connected to it.
  ExecOnServer("drop database if exists ethalon with (force)");
  std::unique_ptr<ReferenceDatabase> r(new ReferenceDatabase);
  r->db_ = TestDatabase::CreateNamed("ethalon", "template0");
  r->db_->ExecScript(FixtureText("reference.sql"));
  return r;
}

void ReferenceDatabase::AddRow(const std::string& fn, const std::string& dbname, const std::string& query, int ord) {
  db_->Exec("insert into pconf.migration_rows (fn, dbname, query, ord) values ($1, $2, $3, $4::int)",
            {fn, dbname, query, std::to_string(ord)});
}

void ReferenceDatabase::Set(const std::string& name) {
  db_->Exec("insert into pconf.settings (name) values ($1) on conflict do nothing", {name});
}

std::string ReferenceDatabase::Archive(bool withDump) {
  std::vector<std::pair<std::string, std::string>> entries{{"readme.txt", "an update of the tests\n"}};
  if (withDump) {
    // The directory is removed at the end of this block, after the dump has been copied into
    // entries.
    ScratchDir dir;
    pgutils::CommandOutput out;
    auto st = pgutils::RunCommand("pg_dump", {"-Fc", "-f", dir / "ethalon.dump", "-d", db_->ConnInfo()}, std::nullopt, out);
    if (!st) throw std::runtime_error("pg_dump: " + st.error().Message() + ": " + out.err);
    entries.emplace_back("templates/ethalon.dump", ReadFile(dir / "ethalon.dump"));
  }
  return ZipOf(entries);
}

std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  ScratchDir dir;
  const std::string path = dir / "update.zip";
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& [name, content] : entries) {
    // The last argument 0 leaves the buffer with the caller, and libzip reads it only in
    // zip_close, so entries must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      // A successful zip_file_add takes over the source; after a failure it is still ours to free.
      zip_source_free(src);
      zip_discard(z);
      throw std::runtime_error("zip_file_add failed");
    }
  }
  // The archive is written to disk here, so the file can be read only afterwards.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
  return ReadFile(path);
}

}  // namespace tarvik::testing
