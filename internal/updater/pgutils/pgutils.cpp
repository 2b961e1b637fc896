/*
 * Builds the command lines of PostgreSQL's cluster tools, runs them through sudo and turns what
 * they print into records or errors. Both public run functions end in Run, which is the one place
 * that calls RunCommand and masks secrets. Cluster records come from one path, pg_lsclusters
 * through DecodeClusters, and CreateCluster finishes on it too. Nothing is cached: each lookup
 * starts the tool again and sees the state of that moment.
 */
#include "internal/updater/pgutils/pgutils.h"

#include <boost/json/parse.hpp>

#include "internal/updater/pgutils/command.h"

namespace tarvik::pgutils {
namespace {

using global::Error;
using global::Expected;
using global::Status;

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // In " 17\n" the first kept character is at 1 and the last at 2, so 2 - 1 + 1 = 2 characters
  // remain. The result is a view into the argument and must not outlive it.
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

Expected<std::string> Run(std::string_view tool, const std::vector<std::string>& args,
                          const std::optional<std::string_view>& input, const Secrets& secrets) {
  // The tool's name ends sudo's own options; what follows goes to the tool.
  std::vector<std::string> sudoArgs{"-u", "postgres", std::string(tool)};
  sudoArgs.insert(sudoArgs.end(), args.begin(), args.end());
  CommandOutput output;
  if (auto st = RunCommand("sudo", sudoArgs, input, output); !st) {
    // The whole message is masked, not only the standard error. On failure the standard output is
    // dropped; on success the standard error is.
    return Error(MaskSecrets("command failed: " + st.error().Message() + ", stderr: " + output.err, secrets));
  }
  return std::string(TrimSpace(output.out));
}

Expected<std::string> FieldText(const boost::json::object& record, std::string_view key) {
  const auto* v = record.if_contains(key);
  // A missing key gives an empty text, not an error. A port written as 5432 or as "5432" gives the
  // same text, while null, a boolean or a fraction is refused.
  if (!v) return std::string();
  switch (v->kind()) {
    case boost::json::kind::string: return std::string(v->get_string());
    case boost::json::kind::int64: return std::to_string(v->get_int64());
    case boost::json::kind::uint64: return std::to_string(v->get_uint64());
    default:
      return Error("cannot decode the cluster list: \"" + std::string(key) + "\" is neither a text nor a whole number");
  }
}

}  // namespace

Expected<std::string> RunAsPostgres(std::string_view tool, const std::vector<std::string>& args,
                                    const Secrets& secrets) {
  return Run(tool, args, std::nullopt, secrets);
}

Expected<std::string> RunAsPostgresWithStdin(std::string_view tool, const std::vector<std::string>& args,
                                             std::string_view input, const Secrets& secrets) {
  return Run(tool, args, input, secrets);
}

// One bad entry fails the whole list, so a caller never gets a partial one.
Expected<std::vector<Cluster>> DecodeClusters(std::string_view json) {
  boost::system::error_code ec;
  const boost::json::value doc = boost::json::parse(json, ec);
  if (ec) return Error("cannot decode the cluster list: " + ec.message());
  if (!doc.is_array()) return Error("cannot decode the cluster list: not a JSON array");
  std::vector<Cluster> clusters;
  for (const auto& item : doc.get_array()) {
    if (!item.is_object()) return Error("cannot decode the cluster list: an entry is no JSON object");
    const auto& record = item.get_object();
    Cluster c;
    // Each pair ties a field of c to its JSON key. The pointers are used only while c is in place,
    // before it is moved into the list.
    for (auto [field, key] : {std::pair{&c.Name, "cluster"}, {&c.Version, "version"}, {&c.PgData, "pgdata"},
                              {&c.SocketDir, "socketdir"}, {&c.Port, "port"}}) {
      auto text = FieldText(record, key);
      if (!text) return text.error();
      *field = std::move(*text);
    }
    clusters.push_back(std::move(c));
  }
  return clusters;
}

Expected<std::vector<Cluster>> ListClusters() {
  auto out = RunAsPostgres("pg_lsclusters", {"-j"});
  if (!out) return out.error();
  return DecodeClusters(*out);
}

Expected<Cluster> FindCluster(std::string_view name, std::string_view version) {
  auto clusters = ListClusters();
  if (!clusters) return clusters.error();
  for (const auto& c : *clusters) {
    // Both are compared as text: "17" does not match "17.0".
    if (c.Name == name && c.Version == version) return c;
  }
  return Error("not found");
}

Expected<Cluster> CreateCluster(const std::string& name, const std::string& version, const std::string& dataDir,
                                const std::string& socketDir, const std::string& port) {
  std::vector<std::string> args;
  // An empty value leaves its flag out, and the tool chooses for itself. With only port "5433"
  // set, version "17" and name "main", the arguments are -p 5433 17 main.
  for (auto [flag, value] : {std::pair{"-d", &dataDir}, {"-s", &socketDir}, {"-p", &port}}) {
    if (!value->empty()) {
      args.emplace_back(flag);
      args.push_back(*value);
    }
  }
  args.push_back(version);
  args.push_back(name);
  if (auto out = RunAsPostgres("pg_createcluster", args); !out) return out.error();
  // Read back because the tool settles whatever was left out; callers need the real port and
  // socket directory to connect.
  return FindCluster(name, version);
}

Status DropCluster(const Cluster& cluster) {
  // A running cluster cannot be dropped without --stop. The tools take the version before the
  // name.
  if (auto out = RunAsPostgres("pg_dropcluster", {"--stop", cluster.Version, cluster.Name}); !out) return out.error();
  return {};
}

Status StartCluster(const Cluster& cluster) {
  // The cluster must already exist; the version and name select it, and the other fields of the
  // record are not used.
  if (auto out = RunAsPostgres("pg_ctlcluster", {cluster.Version, cluster.Name, "start"}); !out) return out.error();
  return {};
}

}  // namespace tarvik::pgutils
