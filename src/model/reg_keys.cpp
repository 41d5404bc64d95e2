/*
 * Keeps registry entries and their values in locked maps, and splits registry paths. Lookups
 * return copies made under the lock, so callers never hold a reference into a map. Copied entries
 * still share one SyncKVs, whose own mutex guards the values.
 */
#include "model/reg_keys.h"

#include <malloc.h>

namespace model {

void SyncKVs::Store(const std::string& name, RegValue value) {
  std::lock_guard lock(mu_);
  values_[name] = std::move(value);
}

std::optional<RegValue> SyncKVs::Load(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::size_t SyncKVs::Len() const {
  std::lock_guard lock(mu_);
  return values_.size();
}

void RegKeys::Store(const std::string& path, RegEntry entry) {
  std::unique_lock lock(mu_);
  entries_[path] = std::move(entry);
}

std::optional<RegEntry> RegKeys::Load(const std::string& path) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t RegKeys::Len() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

void RegKeys::ReInit() {
  std::unique_lock lock(mu_);
  if (entries_.empty()) return;
  // Copies every node into a new allocation; the Values pointers are shared, so the value tables
  // are not duplicated.
  std::map<std::string, RegEntry> fresh(entries_.begin(), entries_.end());
  entries_.clear();
  entries_ = std::move(fresh);
  // Must follow the release of the old nodes: glibc can only give back memory that is already
  // free.
  malloc_trim(0);
}

std::pair<std::string, std::string> ParsePath(std::string_view path) {
  if (!path.empty() && path.back() == '\\') {
    auto last = path.find_last_not_of('\\');
    path = last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
  }
  auto sep = path.find('\\');
  if (sep == std::string_view::npos) return {std::string(path), std::string()};
  return {std::string(path.substr(0, sep)), std::string(path.substr(sep + 1))};
}

}  // namespace model
