#include "events/process/name_prefilter.h"

#include <charconv>
#include <string_view>

#include "common/process/proc_file.h"
#include "common/process/process.h"
#include "common/process/status.h"

namespace events::process {
namespace {

// No byte the status file escapes, and no blank at either end, which its reader trims.
bool writtenAsItIs(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == '\\' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

NamePrefilter::NamePrefilter(const std::string& root, const std::vector<std::string>& names)
    : names_(names), root_(root) {
  if (root_.empty() || root_.back() != '/') root_ += '/';
}

NamePrefilter::Verdict NamePrefilter::Look(int32_t pid) {
  // The kernel writes at most 64 bytes here (a workqueue thread's name with its queue).
  thread_local common::process::ReadBuffer buf(128);
  char digits[16];
  path_.assign(root_)
      .append(digits, std::to_chars(digits, digits + sizeof digits, pid).ptr)
      .append("/comm");
  if (common::process::ReadFile(path_.c_str(), buf) != 0) {
    // Whether the full read lists the process at all is up to its directory.
    return common::process::NewProcess(root_, pid).err ? Verdict::Gone : Verdict::Maybe;
  }
  std::string_view shortName = buf.View();
  if (!shortName.empty() && shortName.back() == '\n') shortName.remove_suffix(1);
  if (!writtenAsItIs(shortName)) return Verdict::Maybe;
  const bool cut = shortName.size() >= common::process::kCutNameBytes;
  for (const auto& name : names_) {
    if (name == shortName || (cut && name.starts_with(shortName))) return Verdict::Maybe;
  }
  return Verdict::Unwatched;
}

}  // namespace events::process
