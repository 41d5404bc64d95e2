// Registry key tables. Registry keys exist only on other platforms: on Linux the tables stay empty,
// but they are kept (and periodically rebuilt) so that the same supervisor code runs everywhere.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/json/json.h"

namespace model {

// One registry value of a watched key.
struct RegValue {
  std::string Name;
  std::string Data;
  bool Exist = false;

  static constexpr auto Fields() {
    using common::json::Field;
    return std::make_tuple(Field{"Name", "name", &RegValue::Name},
                           Field{"Data", "data", &RegValue::Data, common::json::OmitEmpty},
                           Field{"Exist", "exist", &RegValue::Exist});
  }
  bool operator==(const RegValue&) const = default;
};

// Value name -> value, shared between the copies of an entry, with its own lock.
class SyncKVs {
 public:
  void Store(const std::string& name, RegValue value);
  std::optional<RegValue> Load(const std::string& name) const;
  std::size_t Len() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, RegValue> values_;
};

struct RegEntry {
  std::string Root;
  std::string Key;
  std::string WinPathStr;
  std::shared_ptr<SyncKVs> Values;
};

// A table of registry entries under a read-write lock.
class RegKeys {
 public:
  void Store(const std::string& path, RegEntry entry);
  std::optional<RegEntry> Load(const std::string& path) const;
  std::size_t Len() const;

  // Rebuilds a non-empty table into a fresh map and hands the freed memory back to the operating
  // system: a map that had many keys removed keeps its peak footprint otherwise. Holds the write
  // lock for the whole copy, so readers never see a half-built table. An empty table is left alone.
  void ReInit();

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, RegEntry> entries_;
};

// Splits a registry path such as HKEY_LOCAL_MACHINE\SOFTWARE\X\ into its root
// (HKEY_LOCAL_MACHINE) and key (SOFTWARE\X); trailing backslashes are ignored, and a path without
// a backslash is all root.
std::pair<std::string, std::string> ParsePath(std::string_view path);

}  // namespace model
