#include "events/software/collect.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/env/runner.h"
#include "common/procParser/split.h"
#include "common/runtime/logger/logger.h"
#include "events/software/agent_product.h"

namespace events::software {
namespace {

// The format arguments carry their single quotes into the program (there is no shell to take
// them off), so every entry comes out quoted; the quotes are removed when the lines are read.
std::vector<std::string> dpkgArgs() {
  return {"-W", "-f='${Package}\t${Version}\t${Maintainer}\n'"};
}
std::vector<std::string> rpmArgs() {
  return {"-qa", "--queryformat", "'%{NAME}\t%{VERSION}\t%{DISTRIBUTION}\n'"};
}

// The package manager's listing, dpkg first.
struct listing {
  std::optional<std::string> text;  // none when neither gave one
  common::errors::Error failed;     // a program whose answer cannot be taken
};

listing listPackages(const common::sync::Context& ctx, const common::env::RunLimits& limits,
                     const common::env::Runner& runner) {
  common::env::RunResult dpkg = runner.Run(ctx, limits, "dpkg-query", dpkgArgs());
  // A run cut short leaves no time for another.
  if (common::env::IsCutShort(dpkg.Err)) return {};
  // A killed or failing dpkg says nothing of rpm's packages: asking rpm would list none of them.
  if (auto failed = programFailure("dpkg-query", dpkg)) return {std::nullopt, failed};
  // dpkg that cannot be run, or that only complains, is not this system's package manager.
  if (!dpkg.Stdout.empty() || (!dpkg.Err && dpkg.Stderr.empty())) {
    return {std::move(dpkg.Stdout), nullptr};
  }
  common::env::RunResult rpm = runner.Run(ctx, limits, "rpm", rpmArgs());
  if (common::env::IsCutShort(rpm.Err)) return {};
  if (auto failed = programFailure("rpm", rpm)) return {std::nullopt, failed};
  if (!rpm.Stdout.empty() || (!rpm.Err && rpm.Stderr.empty())) {
    return {std::move(rpm.Stdout), nullptr};
  }
  return {};
}

// Adds the record of one listing line.
void addLine(std::string_view line, SoftwareSnapShot::Builder& into) {
  std::array<std::string_view, 3> values;
  std::size_t n = 0;
  common::procParser::ForEachTrimmedPiece(line, "\t", [&](std::string_view piece) {
    if (n < values.size()) values[n] = piece;
    ++n;
  });
  if (n < values.size()) return;
  std::string_view name = values[0];
  name.remove_prefix(std::min(name.find_first_not_of('\''), name.size()));
  into.Add(name, values[1], values[2]);
}

}  // namespace

void addPackageListing(std::string_view listing, SoftwareSnapShot::Builder& into) {
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n');
    addLine(listing.substr(0, end), into);
    if (end == std::string_view::npos) break;
    listing.remove_prefix(end + 1);
  }
}

std::optional<SoftwareSnapShot> readPackageListing(
    std::shared_ptr<common::env::ReadCloser> stream) {
  SoftwareSnapShot::Builder builder;
  std::string pending;  // a line not yet ended
  std::array<char, 64 * 1024> buf;
  while (true) {
    auto [n, err] = stream->Read(buf.data(), buf.size());
    // Only the new bytes are looked at, so that a long line costs no more than its length.
    const std::size_t lastEnd = std::string_view(buf.data(), n).rfind('\n');
    pending.append(buf.data(), n);
    if (lastEnd != std::string_view::npos) {
      const std::size_t ended = pending.size() - n + lastEnd + 1;
      addPackageListing(std::string_view(pending).substr(0, ended), builder);
      pending.erase(0, ended);
    }
    if (err == common::errors::ErrEOF()) break;
    if (err) return std::nullopt;
  }
  addPackageListing(pending, builder);
  return std::move(builder).Build();
}

Collected collectInstalledSoftware(const common::sync::Context& ctx,
                                   std::chrono::steady_clock::time_point deadline,
                                   const std::string& txn, const CollectionSettings& settings) {
  common::env::RunLimits limits;
  limits.Deadline = deadline;
  listing listed = listPackages(ctx, limits, *settings.runner);
  if (listed.failed || !listed.text) return {std::nullopt, listed.failed};
  SoftwareSnapShot::Builder builder;
  // The records' text is at most the listing's, and there is at most one record per line (and
  // the product's).
  const std::string& text = *listed.text;
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  builder.Reserve(text.size() + 64, lines + 2);
  addPackageListing(text, builder);
  listed.text.reset();

  CustomSoftware custom =
      getCustomInstalledSoftware(ctx, limits, *settings.runner, settings.agentPackagesFile);
  if (common::env::IsCutShort(custom.failed)) return {};
  if (custom.failed) return {std::nullopt, custom.failed};
  if (custom.readErr) {
    common::runtime::logger::Get().Error(
        txn, "Unable to fetch Data",
        "Issue occurred while getting custom installed softwares. Reason : %+v", custom.readErr);
  } else if (custom.product) {
    builder.Add(*custom.product);
  }
  return {std::move(builder).Build(), nullptr};
}

}  // namespace events::software
