/*
 * Keeps a process-wide table from URL scheme to storage prototype and opens storages through it.
 * Register adds entries under an exclusive lock; NewStorage looks the scheme up under a shared one
 * and has the prototype build the bound instance. Helpers for write options, stored names and the
 * cancellation error stand beside it.
 */
#include "gopkg/filestore/remote/remote.h"

#include <istream>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

namespace tarvik::remote {
namespace {

struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const Storage>> storages;
};

Registry& TheRegistry() {
  // Built on first use, so Register also works when called from static initializers in other
  // source files.
  static Registry registry;
  return registry;
}

constexpr std::string_view kCancelled = "context canceled";

}  // namespace

Option WithMetadata(std::map<std::string, std::string> metadata) {
  // Copied, not moved, because the same option may be applied more than once.
  return [metadata = std::move(metadata)](Options& o) { o.Metadata = metadata; };
}

Option WithContentType(std::string contentType) {
  return [contentType = std::move(contentType)](Options& o) { o.ContentType = contentType; };
}

Options ApplyOptions(const std::vector<Option>& options) {
  Options o;
  for (const auto& option : options) {
    // Empty functions are skipped, as calling one would throw. Later options overwrite what
    // earlier ones set.
    if (option) option(o);
  }
  return o;
}

void Register(std::string_view scheme, std::shared_ptr<const Storage> prototype) {
  if (!prototype) throw std::logic_error("Register storage is nil");
  auto& r = TheRegistry();
  std::unique_lock lock(r.mutex);
  // emplace leaves an existing entry in place and reports false, so the first registration
  // survives.
  if (!r.storages.emplace(std::string(scheme), std::move(prototype)).second) {
    throw std::logic_error("Register called twice for storage " + std::string(scheme));
  }
}

Expected<std::shared_ptr<Storage>> NewStorage(std::stop_token stop, std::string_view url) {
  if (url.empty()) return Error("URL cannot be empty");
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return Error("no scheme");
  const std::string scheme(url.substr(0, colon));
  // The pointer is copied under the lock and used after its release, so opening a storage doesn't
  // block the registry.
  std::shared_ptr<const Storage> prototype;
  {
    auto& r = TheRegistry();
    std::shared_lock lock(r.mutex);
    if (auto it = r.storages.find(scheme); it != r.storages.end()) prototype = it->second;
  }
  if (!prototype) return Error("unknown storage " + scheme + " (forgotten import?)");
  return prototype->NewStorage(std::move(stop), url);
}

bool IsStoredName(std::string_view name) {
  if (name.size() != 32) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) return false;
  }
  return true;
}

Error CancelledError() { return Error(std::string(kCancelled)); }

bool IsCancelled(const Error& e) {
  // Follows the causes, so a cancellation wrapped in other errors is still found; the message must
  // match exactly.
  for (const Error* p = &e; p; p = p->Cause()) {
    if (p->Message() == kCancelled) return true;
  }
  return false;
}

}  // namespace tarvik::remote
