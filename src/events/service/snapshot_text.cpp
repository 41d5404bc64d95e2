/*
 * Keeps the JSON of a service snapshot as one encoded piece per service, in name order, each
 * beside a digest of its record. Update re-encodes the pieces whose digest changed, and Text joins
 * them into one object. Update only ever raises dirty_ and Written alone lowers it, so a text
 * whose write failed stays dirty until a later write succeeds.
 */
#include "events/service/snapshot_text.h"

#include <string_view>
#include <type_traits>
#include <utility>

#include "common/json/json.h"

namespace events::service {
namespace {

// The record's members laid end to end (each text after its length) into scratch, and their
// digest: two records with the same one are the same record (odds of 2^-128 otherwise).
LongDigest digestOf(const Service& s, std::string& scratch) {
  scratch.clear();
  common::json::ForEachField<Service>([&](const auto& field) {
    using Member = typename std::decay_t<decltype(field)>::member_type;
    const Member& value = s.*field.member;
    if constexpr (std::is_same_v<Member, std::string>) {
      // Without the length, the neighbouring texts "ab","c" and "a","bc" would lay out alike and
      // share a digest.
      const uint64_t size = value.size();
      scratch.append(reinterpret_cast<const char*>(&size), sizeof size);
      scratch += value;
    } else {
      static_assert(std::is_trivially_copyable_v<Member>, "a member to lay out as bytes");
      scratch.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
  });
  return LongDigest::Of(scratch);
}

}  // namespace

common::errors::Error SnapshotText::Update(const ServiceSnapshot& snapshot) {
  std::string scratch;
  common::errors::Error err;
  // Both in name order: one walk side by side, no lookup.
  auto it = pieces_.begin();
  // erase returns the next piece, so the walk goes on from a valid iterator.
  auto drop = [&] {
    bytes_ -= it->second.text.size();
    it = pieces_.erase(it);
    dirty_ = true;
  };
  for (const auto& [name, svc] : snapshot) {
    while (it != pieces_.end() && it->first < name) drop();
    bool fresh = false;
    if (it == pieces_.end() || it->first != name) {
      // Here it is the end or the first key after name, which is the exact place for the hint.
      it = pieces_.emplace_hint(it, name, piece{});
      fresh = true;
    }
    const LongDigest digest = digestOf(svc, scratch);
    if (fresh || it->second.record != digest) {
      std::string& text = it->second.text;
      bytes_ -= text.size();
      text.clear();
      common::json::AppendString(text, name);
      text += ':';
      common::json::detail::EncodeValue(text, svc, err);
      if (err) break;
      bytes_ += text.size();
      it->second.record = digest;
      dirty_ = true;
    }
    ++it;
  }
  if (err) {
    // The walk stopped midway, with bytes_ already less the failed piece; from empty, the next
    // Update encodes every service again.
    pieces_.clear();
    bytes_ = 0;
    dirty_ = true;
    return err;
  }
  while (it != pieces_.end()) drop();
  return nullptr;
}

std::string SnapshotText::Text() const {
  std::string text;
  // Room for two braces and a comma per piece, one byte more than needed: pieces of 10 and 12
  // bytes reserve 26 and fill 25.
  text.reserve(bytes_ + pieces_.size() + 2);
  text += '{';
  for (const auto& [name, p] : pieces_) {
    if (text.size() > 1) text += ',';
    text += p.text;
  }
  text += '}';
  return text;
}

void SnapshotText::Written(const std::string& path, const FileIdentity& id) {
  written_.emplace(path, id);
  dirty_ = false;
}

bool SnapshotText::WrittenAs(const std::string& path, const FileIdentity& id) const {
  return written_ && written_->first == path && written_->second == id;
}

}  // namespace events::service
