// The snapshot file's text kept across listings as one piece per service, so that a listing
// encodes again only the services whose record changed, and a text that did not change is known
// as such without building and comparing megabytes (at tens of thousands of services, encoding
// and writing the whole file at every listing was a fifth of the daemon's own cost).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/errors/error.h"
#include "events/service/digest.h"
#include "events/service/service.h"

namespace events::service {

// Which file a write left at a path: an edit in place of the same size still changes its
// modification time.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  int64_t modified = 0;  // nanoseconds since the epoch
  bool operator==(const FileIdentity&) const = default;
};

class SnapshotText {
 public:
  // Brings the pieces to snapshot's services: a service whose record differs from the one its
  // piece was made from is encoded again, a service no longer in it loses its piece. On an error
  // of encoding nothing is kept.
  common::errors::Error Update(const ServiceSnapshot& snapshot);
  // The text of the last Update: byte for byte what common::json::Marshal makes of its snapshot.
  std::string Text() const;
  // Whether the text may differ from the one last Written.
  bool Dirty() const { return dirty_; }
  // The text went to path and left id there.
  void Written(const std::string& path, const FileIdentity& id);
  // What the last write of the text left, and where; nothing before one.
  bool WrittenAs(const std::string& path, const FileIdentity& id) const;
  std::size_t Services() const { return pieces_.size(); }

 private:
  struct piece {
    LongDigest record;  // of the record the text was made from
    std::string text;   // "name":{...}
  };
  std::map<std::string, piece> pieces_;
  std::size_t bytes_ = 0;  // of every piece's text
  bool dirty_ = true;
  std::optional<std::pair<std::string, FileIdentity>> written_;
};

}  // namespace events::service
