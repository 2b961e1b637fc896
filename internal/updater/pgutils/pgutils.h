#pragma once
// PostgreSQL's cluster tools, psql and pg_restore run as the operating-system user postgres
// through sudo, and the cluster list that pg_lsclusters reports.

#include <string>
#include <string_view>
#include <vector>

#include "pkg/global/error.h"

namespace tarvik::pgutils {

// One cluster as pg_lsclusters describes it; every field as text.
struct Cluster {
  std::string Name;       // "cluster"
  std::string Version;    // "version"
  std::string PgData;     // "pgdata"
  std::string SocketDir;  // "socketdir"
  std::string Port;       // "port"
};

// Texts that must not reach an error message: the tool's standard error (psql repeats a failing
// statement there) has each of them masked.
using Secrets = std::vector<std::string>;

// "sudo -u postgres tool args...": the standard output with white space trimmed at both ends, or
// "command failed: <exit or start error>, stderr: <standard error>".
global::Expected<std::string> RunAsPostgres(std::string_view tool, const std::vector<std::string>& args,
                                            const Secrets& secrets = {});
global::Expected<std::string> RunAsPostgresWithStdin(std::string_view tool, const std::vector<std::string>& args,
                                                     std::string_view input, const Secrets& secrets = {});

// pg_lsclusters -j, decoded.
global::Expected<std::vector<Cluster>> ListClusters();
// The first cluster of exactly this name and version; "not found" without one.
global::Expected<Cluster> FindCluster(std::string_view name, std::string_view version);
// pg_createcluster [-d dataDir] [-s socketDir] [-p port] version name, then the record the tool made.
global::Expected<Cluster> CreateCluster(const std::string& name, const std::string& version, const std::string& dataDir,
                                        const std::string& socketDir, const std::string& port);
// pg_dropcluster --stop version name.
global::Status DropCluster(const Cluster& cluster);
// pg_ctlcluster version name start.
global::Status StartCluster(const Cluster& cluster);

// The cluster list as pg_lsclusters -j prints it: texts kept, numbers as decimal text, other keys
// ignored; a value of another kind is an error.
global::Expected<std::vector<Cluster>> DecodeClusters(std::string_view json);

}  // namespace tarvik::pgutils
