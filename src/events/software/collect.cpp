#include "events/software/collect.h"

#include <vector>

#include "common/procParser/parser.h"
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

// The package manager's output, dpkg first; nothing when neither gave one.
std::shared_ptr<common::env::ReadCloser> listPackages(const common::sync::Context& ctx,
                                                      const common::env::RunLimits& limits,
                                                      const common::env::Env& env) {
  auto [dpkg, dpkgErr] = env.GetCommandReader(ctx, "dpkg-query", dpkgArgs(), limits);
  if (!dpkgErr) return dpkg;
  // A run cut short leaves no time for another.
  if (common::env::IsCutShort(dpkgErr)) return nullptr;
  auto [rpm, rpmErr] = env.GetCommandReader(ctx, "rpm", rpmArgs(), limits);
  if (!rpmErr) return rpm;
  return nullptr;
}

}  // namespace

std::optional<SoftwareSnapShot> readPackageListing(
    std::shared_ptr<common::env::ReadCloser> stream) {
  common::procParser::Config cfg;
  cfg.ParserMode = common::procParser::ModeSeparator;
  cfg.Separator = "\t";
  cfg.KeyField = 0;
  cfg.IgnoreNewLine = false;
  cfg.SkipMap = true;
  auto [data, err] = common::procParser::simpleParser().Parse(cfg, stream);
  if (err || !data) return std::nullopt;

  SoftwareSnapShot snapshot;
  for (const auto& line : data->Lines) {
    if (line.Values.size() < 3) continue;
    InstalledSoftware pkg;
    const std::string& quoted = line.Values[0];
    pkg.Name = quoted.substr(std::min(quoted.find_first_not_of('\''), quoted.size()));
    pkg.Version = line.Values[1];
    pkg.Publisher = line.Values[2];
    std::string name = pkg.Name;
    snapshot.insert_or_assign(std::move(name), std::move(pkg));
  }
  return snapshot;
}

std::optional<SoftwareSnapShot> collectInstalledSoftware(
    const common::sync::Context& ctx, std::chrono::steady_clock::time_point deadline,
    const std::string& txn, const CollectionSettings& settings) {
  common::env::RunLimits limits;
  limits.Deadline = deadline;
  auto listing = listPackages(ctx, limits, *settings.env);
  if (!listing) return std::nullopt;
  auto snapshot = readPackageListing(listing);
  listing->Close();
  if (!snapshot) return std::nullopt;

  auto [product, err] =
      getCustomInstalledSoftware(ctx, limits, *settings.env, settings.agentPackagesFile);
  if (err) {
    common::runtime::logger::Get().Error(
        txn, "Unable to fetch Data",
        "Issue occurred while getting custom installed softwares. Reason : %+v", err);
  } else if (product) {
    std::string name = product->Name;
    snapshot->insert_or_assign(std::move(name), std::move(*product));
  }
  return snapshot;
}

}  // namespace events::software
