/*
 * Turns errno values into errors whose cause chain carries a fixed marker message, and recognises
 * them later by searching that chain for the marker.
 */
#include "gopkg/filestore/errors.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace tarvik::filestore {
namespace {

constexpr std::string_view kNotExist = "file does not exist";
constexpr std::string_view kPermission = "permission denied";

// Compares the whole message at each level of the chain. The outer text "open X: ..." does not
// match, but the marker wrapped inside it does.
bool Has(const global::Error& e, std::string_view text) {
  for (const global::Error* p = &e; p; p = p->Cause()) {
    if (p->Message() == text) return true;
  }
  return false;
}

}  // namespace

global::Error ErrNotExist() { return global::Error(std::string(kNotExist)); }
global::Error ErrPermission() { return global::Error(std::string(kPermission)); }
bool IsNotExist(const global::Error& e) { return Has(e, kNotExist); }
bool IsPermission(const global::Error& e) { return Has(e, kPermission); }

global::Error PathError(std::string_view op, std::string_view what, int err) {
  std::string text = std::string(op) + " " + std::string(what) + ": " + std::strerror(err);
  if (err == ENOENT) return global::Error(std::move(text), ErrNotExist());
  // Both errno values for a refused operation map to one marker.
  if (err == EACCES || err == EPERM) return global::Error(std::move(text), ErrPermission());
  return global::Error(std::move(text));
}

}  // namespace tarvik::filestore
