// The agent's record of one installed package, and a snapshot of all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json/json.h"
#include "common/time/time.h"

namespace events::software {

// Only Name, Publisher and Version are filled here; UserName carries the removal marker in a
// diff. Texts are left out of JSON when empty; the two points in time are always written.
struct InstalledSoftware {
  std::string Name;
  std::string Publisher;
  std::string Version;
  common::time::Time InstallDate;
  std::string UserName;
  common::time::Time LastAccessDateTime;
  std::string Kind;
  std::string Intel64Bit;
  std::string GetInfoString;
  std::string AppStore;
  std::string Location;
  std::string InstalledSizeBytes;

  static constexpr auto Fields() {
    using common::json::Field;
    using common::json::OmitEmpty;
    using R = InstalledSoftware;
    return std::make_tuple(
        Field{"Name", "name", &R::Name, OmitEmpty},
        Field{"Publisher", "publisher", &R::Publisher, OmitEmpty},
        Field{"Version", "version", &R::Version, OmitEmpty},
        Field{"InstallDate", "installDate", &R::InstallDate},
        Field{"UserName", "userName", &R::UserName, OmitEmpty},
        Field{"LastAccessDateTime", "lastAccessDateTime", &R::LastAccessDateTime},
        Field{"Kind", "kind", &R::Kind, OmitEmpty},
        Field{"Intel64Bit", "intel64Bit", &R::Intel64Bit, OmitEmpty},
        Field{"GetInfoString", "getInfoString", &R::GetInfoString, OmitEmpty},
        Field{"AppStore", "appStore", &R::AppStore, OmitEmpty},
        Field{"Location", "location", &R::Location, OmitEmpty},
        Field{"InstalledSizeBytes", "installedSizeBytes", &R::InstalledSizeBytes, OmitEmpty});
  }
  bool operator==(const InstalledSoftware&) const = default;
};

// The packages of one listing, by name, in name order (so that diffs and log lines come out in
// the same order every time). A listing fills only Name, Version and Publisher, so only those
// are held: one text of all of them and 16 bytes of positions per package, where a map of full
// records cost about 1 KB per package between cycles.
class SoftwareSnapShot {
  // Where a package's text starts in text_, then the lengths of its name, version and publisher.
  struct entry {
    uint32_t at, name, version, publisher;
  };

 public:
  // Collects records; a later record of a name replaces an earlier one.
  class Builder {
   public:
    // Fails (std::length_error) beyond 4 GiB of text, far past the output cap of any listing.
    void Add(std::string_view name, std::string_view version, std::string_view publisher);
    void Add(const InstalledSoftware& pkg) { Add(pkg.Name, pkg.Version, pkg.Publisher); }
    // Room for about this much, so that a large listing is not copied as it grows.
    void Reserve(std::size_t textBytes, std::size_t records);
    SoftwareSnapShot Build() &&;

   private:
    std::string text_;
    std::vector<entry> entries_;
  };

  // One package as held: views into the snapshot, valid while it is neither changed nor gone.
  struct Listed {
    std::string_view Name, Version, Publisher;
    bool operator==(const Listed&) const = default;
    InstalledSoftware Record() const;
  };

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The i-th package in name order.
  Listed operator[](std::size_t i) const;
  // The record of name, if listed.
  std::optional<InstalledSoftware> Find(std::string_view name) const;
  // Every record, in name order.
  std::vector<InstalledSoftware> Records() const;
  bool operator==(const SoftwareSnapShot& o) const;

 private:
  std::string text_;
  std::vector<entry> entries_;  // sorted by name, one per name
};

}  // namespace events::software
