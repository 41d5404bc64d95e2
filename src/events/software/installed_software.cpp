/*
 * Packs package records into one shared text plus an index of positions, and answers lookups,
 * copies and comparisons from the two. Add appends to both, Build sorts the index and drops
 * repeated names, and the reading methods cut their pieces out of the text by position. Find's
 * binary search and the pairwise equality walk both depend on the order and uniqueness that Build
 * leaves behind.
 */
#include "events/software/installed_software.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace events::software {
namespace {

uint32_t narrow(std::size_t n) {
  if (n > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("software snapshot: more than 4 GiB of package text");
  }
  return static_cast<uint32_t>(n);
}

}  // namespace

void SoftwareSnapShot::Builder::Add(std::string_view name, std::string_view version,
                                    std::string_view publisher) {
  const std::size_t at = text_.size();
  // Checks the end position before anything is appended, so a throw here leaves the builder as it
  // was. Start and lengths are no larger than that sum, so the casts below lose nothing.
  narrow(at + name.size() + version.size() + publisher.size());
  text_.append(name).append(version).append(publisher);
  // Adding "vim", "9.1", "Debian" to an empty builder stores {0, 3, 3, 6}; the next record starts
  // at 12.
  entries_.push_back(entry{static_cast<uint32_t>(at), static_cast<uint32_t>(name.size()),
                           static_cast<uint32_t>(version.size()),
                           static_cast<uint32_t>(publisher.size())});
}

void SoftwareSnapShot::Builder::Reserve(std::size_t textBytes, std::size_t records) {
  text_.reserve(textBytes);
  entries_.reserve(records);
}

SoftwareSnapShot SoftwareSnapShot::Builder::Build() && {
  SoftwareSnapShot s;
  s.text_ = std::move(text_);
  s.entries_ = std::move(entries_);
  auto nameOf = [&s](const entry& e) { return std::string_view(s.text_).substr(e.at, e.name); };
  // Stable, so that of records sharing a name the last added comes last and is the one kept.
  std::stable_sort(s.entries_.begin(), s.entries_.end(),
                   [&](const entry& a, const entry& b) { return nameOf(a) < nameOf(b); });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < s.entries_.size(); ++i) {
    // Skips an entry whose right neighbour has the same name: a, a, b keeps indexes 1 and 2. kept
    // never passes i, so no entry still to be compared is overwritten.
    if (i + 1 < s.entries_.size() && nameOf(s.entries_[i]) == nameOf(s.entries_[i + 1])) continue;
    s.entries_[kept++] = s.entries_[i];
  }
  s.entries_.resize(kept);
  // Held until the next listing: the room left by growth is given back (the text of a replaced
  // record stays, which only a repeated name leaves).
  s.entries_.shrink_to_fit();
  s.text_.shrink_to_fit();
  return s;
}

InstalledSoftware SoftwareSnapShot::Listed::Record() const {
  InstalledSoftware r;
  r.Name = Name;
  r.Publisher = Publisher;
  r.Version = Version;
  return r;
}

// i must be below size(). The parts lie back to back, so each one starts where the lengths before
// it end.
SoftwareSnapShot::Listed SoftwareSnapShot::operator[](std::size_t i) const {
  const entry& e = entries_[i];
  std::string_view t(text_);
  return Listed{t.substr(e.at, e.name), t.substr(e.at + e.name, e.version),
                t.substr(e.at + e.name + e.version, e.publisher)};
}

std::optional<InstalledSoftware> SoftwareSnapShot::Find(std::string_view name) const {
  std::string_view t(text_);
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), name,
      [&](const entry& e, std::string_view n) { return t.substr(e.at, e.name) < n; });
  // The search stops at the first name not less than the one asked for, which may be a different,
  // larger name.
  if (it == entries_.end() || t.substr(it->at, it->name) != name) return std::nullopt;
  return (*this)[static_cast<std::size_t>(it - entries_.begin())].Record();
}

std::vector<InstalledSoftware> SoftwareSnapShot::Records() const {
  std::vector<InstalledSoftware> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i].Record());
  return out;
}

bool SoftwareSnapShot::operator==(const SoftwareSnapShot& o) const {
  if (size() != o.size()) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    // Compares texts, not positions, which differ when the same packages were added in another
    // order.
    if ((*this)[i] != o[i]) return false;
  }
  return true;
}

}  // namespace events::software
