/*
 * Turns the router's list of operations into a Swagger 2.0 document. Describe keeps the operations
 * under the instance's base path, rewrites each path relative to it, and gathers them in nested
 * sorted maps by path and method. It then moves them into a JSON object, which keeps insertion
 * order, adds the fixed header fields and serialises the whole.
 */
#include "cmd/server/docs/docs.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>

#include "pkg/global/json.h"

namespace tarvik::docs {
namespace {

namespace json = boost::json;

// "/documents/:idDoc/links/:link" -> "/documents/{idDoc}/links/{link}" and the parameter names.
std::string SwaggerPath(const std::string& path, std::vector<std::string>& params) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    // A marker counts only at the start of a segment, so the colon in "/a:b" is copied as it
    // stands.
    if ((path[i] == ':' || path[i] == '*') && (i == 0 || path[i - 1] == '/')) {
      size_t end = path.find('/', i);
      if (end == std::string::npos) end = path.size();
      std::string name = path.substr(i + 1, end - i - 1);
      params.push_back(name);
      out += "{" + name + "}";
      // Stops on the slash, not after it, so the next pass copies it to the output.
      i = end;
    } else {
      out.push_back(path[i++]);
    }
  }
  return out;
}

// A unique id of letters, digits and "_": the viewer uses it in element ids and links.
std::string OperationId(const std::string& method, const std::string& path) {
  // Each character outside letters and digits becomes its own underscore: "GET" with
  // "/documents/{idDoc}" gives "get_documents__iddoc_".
  std::string id;
  for (char ch : method + path) {
    unsigned char u = static_cast<unsigned char>(ch);
    id.push_back(std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_');
  }
  return id;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

const Instance& V2() {
  // A function-local static is built on the first call and lives until the program ends, which
  // lets Find hand out its address.
  static const Instance v{"v2", "2.3.5", "/api/v2"};
  return v;
}

const Instance& V3() {
  static const Instance v{"v3", "3.0.5", "/api/v3"};
  return v;
}

const Instance* Find(const std::string& name) {
  if (name == "v2") return &V2();
  if (name == "v3") return &V3();
  return nullptr;
}

std::string Describe(const Instance& instance, const std::vector<Operation>& operations) {
  // Paths and methods in sorted order, so the document is the same from run to run.
  std::map<std::string, std::map<std::string, json::object>> paths;
  const std::string prefix = instance.basePath;
  for (const auto& op : operations) {
    // The added slash keeps "/api/v20/x" out of "/api/v2", while the base path itself still
    // passes.
    if (op.path != prefix && !op.path.starts_with(prefix + "/")) continue;
    std::vector<std::string> names;
    std::string path = SwaggerPath(op.path.substr(prefix.size()), names);
    // An operation on the base path itself leaves nothing after the prefix, and a Swagger path
    // must begin with a slash.
    if (path.empty()) path = "/";
    json::object o;
    o["summary"] = op.summary.empty() ? op.name : op.summary;
    o["operationId"] = OperationId(op.method, path);
    // The tag is the first segment, which groups operations in the viewer: in "/documents/{idDoc}"
    // the second slash is at 10, so 9 characters from 1 give "documents". A path of one segment is
    // taken to its end.
    o["tags"] = json::array{path.substr(1, path.find('/', 1) == std::string::npos ? std::string::npos : path.find('/', 1) - 1)};
    json::array params;
    for (const auto& n : names) {
      params.push_back(json::object{{"name", n}, {"in", "path"}, {"required", true}, {"type", "string"}});
    }
    if (op.method == "POST" || op.method == "PUT" || op.method == "PATCH") {
      params.push_back(json::object{{"name", "body"}, {"in", "body"}, {"schema", json::object{{"type", "object"}}}});
    }
    if (!params.empty()) o["parameters"] = std::move(params);
    o["produces"] = json::array{"application/json"};
    // The name must match the key under securityDefinitions below; the empty array is the list of
    // scopes, which an API key does not have.
    if (op.authenticated) o["security"] = json::array{json::object{{"ApiKeyAuth", json::array{}}}};
    o["responses"] = json::object{{"200", json::object{{"description", "OK"}}}};
    // A later operation with the same path and method replaces the earlier one.
    paths[path][Lower(op.method)] = std::move(o);
  }

  json::object doc;
  doc["swagger"] = "2.0";
  doc["info"] = json::object{{"description", "Tarvik ERP API Server"}, {"title", "Tarvik ERP API"},
                             {"contact", json::object{}}, {"version", instance.version}};
  doc["host"] = "";
  doc["basePath"] = instance.basePath;
  doc["schemes"] = json::array{"http", "https"};
  json::object jpaths;
  for (auto& [path, methods] : paths) {
    json::object m;
    for (auto& [method, op] : methods) m[method] = std::move(op);
    jpaths[path] = std::move(m);
  }
  doc["paths"] = std::move(jpaths);
  doc["securityDefinitions"] =
      json::object{{"ApiKeyAuth", json::object{{"type", "apiKey"}, {"name", "X-Token"}, {"in", "header"}}}};
  return global::ToJson(doc).value();
}

}  // namespace tarvik::docs
