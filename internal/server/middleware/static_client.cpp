/*
 * Answers GET and HEAD requests from an embedded build and passes on paths the build does not
 * contain. A path is tried as a file, then as a folder; for a few icons a file on disk, chosen by
 * the request's host, wins over the embedded one. A folder answers with its index.html or, without
 * one, a plain listing. ClientFallback is separate and answers with the build's index.html
 * whatever the path.
 */
#include "internal/server/middleware/static_client.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/httpserver/context.h"

namespace tarvik::middleware {
namespace {

// Compared with the whole request path, hence the leading slashes. Only these names are ever
// looked up on disk.
constexpr std::array<std::string_view, 7> kOverrideIcons = {
    "/apple-touch-icon-180x180.png", "/favicon.ico", "/logo.svg", "/maskable-icon-512x512.png",
    "/pwa-64x64.png",                "/pwa-192x192.png", "/pwa-512x512.png"};

// HEAD gets the same status and type with an empty body. Abort keeps later handlers from running
// after the answer.
void Send(httpserver::Context& c, std::string_view name, std::string_view data) {
  c.Data(200, ContentTypeOf(name), c.Method() == "HEAD" ? std::string() : std::string(data));
  c.Abort();
}

// A database id names a folder of the overrides: one path element, nothing that climbs.
bool SafeFolderName(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\") == std::string::npos &&
         id.find('\0') == std::string::npos;
}

// Returns true only once an answer has been sent; on every miss it returns false and the caller
// serves the embedded file.
bool ServeOverride(httpserver::Context& c, const settings::Config& config) {
  const std::string& path = c.Path();
  if (std::find(kOverrideIcons.begin(), kOverrideIcons.end(), path) == kOverrideIcons.end()) return false;
  // The id is derived from the request's host, so it is checked before it becomes part of a path.
  std::string id = config.GetDatabaseId(c.Host());
  if (!SafeFolderName(id)) return false;
  // The leading slash must go, because appending an absolute path would replace everything before
  // it. With folder "/ovr" and id "db1", "/logo.svg" gives "/ovr/db1/logo.svg".
  std::filesystem::path file = std::filesystem::path(config.Opts().Paths.OverridesDir) / id / path.substr(1);
  std::error_code ec;
  // The error_code overload reports a missing file as false instead of throwing.
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream data;
  data << in.rdbuf();
  Send(c, path, data.str());
  return true;
}

std::string Listing(const embedfs::FS& fs, const std::string& dir) {
  std::string out = "<pre>\n";
  for (const auto& name : fs.List(dir)) out += "<a href=\"" + name + "\">" + name + "</a>\n";
  return out + "</pre>\n";
}

}  // namespace

std::string ContentTypeOf(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},     {".json", "application/json"},
      {".map", "application/json"},            {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},                   {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},                  {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                   {".webp", "image/webp"},
      {".woff", "font/woff"},                  {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},                    {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},                   {".ogg", "audio/ogg"},
      {".xml", "text/xml; charset=utf-8"},
  };
  // The whole suffix must match, so "app.json" is not taken for ".js" and the order of the table
  // does not matter. Case counts: "A.PNG" falls through to the default.
  for (const auto& [ext, type] : kTypes) {
    if (name.ends_with(ext)) return std::string(type);
  }
  return "application/octet-stream";
}

httpserver::Handler StaticClient(embedfs::FS build, const settings::Config& config) {
  // config is held by reference and must outlive the handler; build is moved into it.
  return httpserver::HeadCheck("StaticClient", [build = std::move(build), &config](httpserver::Context& c) {
    if (c.Method() != "GET" && c.Method() != "HEAD") {
      c.Next();
      return;
    }
    // "/a/b.js" becomes "a/b.js" and "/" becomes the empty name, the root folder. The check for an
    // empty path is needed because substr(1) would throw on it.
    std::string name = c.Path().substr(c.Path().empty() ? 0 : 1);
    const embedfs::File* file = name.empty() ? nullptr : build.Find(name);
    bool dir = !file && build.IsDir(name);
    if (!file && !dir) {
      c.Next();
      return;
    }
    // Runs before Cache-Control is set, so an override icon goes out without the max-age.
    if (ServeOverride(c, config)) return;
    // Without the final slash a browser resolves relative links against the parent: "a.js" on
    // "/assets" would load "/a.js". The index lookup below also relies on the slash.
    if (dir && !name.empty() && !name.ends_with("/")) {
      c.SetHeader("Location", c.Path() + "/");
      c.WriteStatus(301);
      c.Abort();
      return;
    }
    c.SetHeader("Cache-Control", "max-age=" + std::to_string(kStaticMaxAge));
    if (file) {
      Send(c, name, file->data);
      return;
    }
    if (const embedfs::File* index = build.Find(name + "index.html")) {
      Send(c, index->path, index->data);
      return;
    }
    // "listing.html" names no file; it only makes Send choose the HTML content type.
    Send(c, "listing.html", Listing(build, name));
  });
}

httpserver::Handler ClientFallback(embedfs::FS build) {
  return httpserver::Named("ClientFallback", [build = std::move(build)](httpserver::Context& c) {
    const embedfs::File* index = build.Find("index.html");
    // A build without index.html still gives status 200, with an empty body.
    c.Data(200, "text/html; charset=utf-8", index ? std::string(index->data) : std::string());
    c.Abort();
  });
}

}  // namespace tarvik::middleware
