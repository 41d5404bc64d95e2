// A throw-away /sys tree in a temporary directory, laid out like the kernel's /sys/block: each
// disk is a symlink to a device directory that holds its partitions and attribute entries.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

#include "support/temp_dir.h"

namespace events::disk::testing {

class SysTree {
 public:
  SysTree() : root_(dir_.Path()) {
    std::filesystem::create_directories(root_ / "block");
    std::filesystem::create_directories(root_ / "devices");
  }
  ~SysTree() {
    // A test may have made /sys/block unreadable; the directory must go all the same.
    std::error_code ec;
    std::filesystem::permissions(root_ / "block", std::filesystem::perms::owner_all, ec);
  }
  SysTree(const SysTree&) = delete;
  SysTree& operator=(const SysTree&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Block() const { return root_ / "block"; }

  // Adds /sys/block/<name> with the given child entries (partitions as directories, plus the
  // attribute entries every block device has).
  void AddDevice(const std::string& name, std::initializer_list<std::string> partitions = {}) {
    auto device = root_ / "devices" / name;
    std::filesystem::create_directories(device / "queue");
    std::filesystem::create_directories(device / "holders");
    touch(device / "size");
    touch(device / "dev");
    for (const auto& part : partitions) std::filesystem::create_directories(device / part);
    std::filesystem::create_directory_symlink(std::filesystem::path("..") / "devices" / name,
                                              Block() / name);
  }

  void AddPartition(const std::string& disk, const std::string& part) {
    std::filesystem::create_directories(root_ / "devices" / disk / part);
  }

  // Renames the /sys/block entry in one step, as if a disk went and another came.
  void RenameDevice(const std::string& from, const std::string& to) {
    std::filesystem::rename(Block() / from, Block() / to);
  }

  void RemoveDevice(const std::string& name) {
    std::filesystem::remove(Block() / name);
    std::filesystem::remove_all(root_ / "devices" / name);
  }

 private:
  static void touch(const std::filesystem::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "we");
    if (f != nullptr) std::fclose(f);
  }

  support::TempDir dir_;
  std::filesystem::path root_;
};

}  // namespace events::disk::testing
