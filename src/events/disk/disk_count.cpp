#include "events/disk/disk_count.h"

#include <array>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace events::disk {
namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Skips a run of one or more ASCII digits starting at pos; returns the position after it, or
// nothing when there is no digit at pos.
std::optional<std::size_t> skipDigits(std::string_view s, std::size_t pos) {
  std::size_t end = pos;
  while (end < s.size() && isAsciiDigit(s[end])) ++end;
  if (end == pos) return std::nullopt;
  return end;
}

// The names of a directory's entries, or nothing when it cannot be listed completely.
std::optional<std::vector<std::string>> listNames(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return std::nullopt;
  return names;
}

}  // namespace

bool isNvmeNamespaceName(std::string_view name) {
  constexpr std::string_view prefix = "nvme";
  if (!name.starts_with(prefix)) return false;
  auto afterController = skipDigits(name, prefix.size());
  if (!afterController || *afterController >= name.size() || name[*afterController] != 'n') {
    return false;
  }
  auto afterNamespace = skipDigits(name, *afterController + 1);
  return afterNamespace && *afterNamespace == name.size();
}

bool isDiskName(std::string_view name) {
  static constexpr std::array<std::string_view, 5> prefixes = {"fd", "sd", "hd", "vd", "sr"};
  for (auto prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return isNvmeNamespaceName(name);
}

int countDisksAndPartitions(const std::string& blockDir) {
  auto entries = listNames(blockDir);
  if (!entries) return 0;
  int count = 0;
  for (const auto& disk : *entries) {
    if (!isDiskName(disk)) continue;
    ++count;
    auto children = listNames(std::filesystem::path(blockDir) / disk);
    if (!children) continue;
    for (const auto& child : *children) {
      if (std::string_view(child).starts_with(disk)) ++count;
    }
  }
  return count;
}

common::errors::Result<int> getNumberOfDisks(const std::string& root) {
  return {countDisksAndPartitions(root + "/block"), nullptr};
}

}  // namespace events::disk
