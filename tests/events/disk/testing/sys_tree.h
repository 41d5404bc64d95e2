// A throw-away /sys tree in a temporary directory, laid out like the kernel's /sys/block: each
// disk is a symlink to a device directory that holds its partitions and attribute entries.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

namespace events::disk::testing {

class SysTree {
 public:
  SysTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "systree-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = tmpl;
    std::filesystem::create_directories(root_ / "block");
    std::filesystem::create_directories(root_ / "devices");
  }
  ~SysTree() {
    std::error_code ec;
    std::filesystem::permissions(root_ / "block", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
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

  std::filesystem::path root_;
};

}  // namespace events::disk::testing
