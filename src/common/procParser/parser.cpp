/*
 * Pulls text lines from a reader, has the handler for the configured mode split each one, and
 * collects the results. Reader and handler are fetched from the injected factories on every call.
 * Only an error from the reader ends the loop, and its text decides between data and failure.
 */
#include "common/procParser/parser.h"

#include "common/fmt/sprintf.h"

namespace common::procParser {

simpleParser::simpleParser(ParserDependencies deps) : deps_(std::move(deps)) {}

errors::Result<std::optional<Data>> simpleParser::Parse(
    const Config& cfg, std::shared_ptr<env::ReadCloser> stream) const {
  auto handler = deps_.ModeHandlerFactory->GetModeHandler(cfg.ParserMode);
  if (!handler) {
    return {std::nullopt,
            errors::New(fmt::Sprintf("no line handler for parser mode %d", int(cfg.ParserMode)))};
  }
  auto reader = deps_.ProcReaderFactory->GetReader(cfg, std::move(stream));
  Data data;
  errors::Error ended;
  while (true) {
    auto [text, err] = reader->ReadLine();
    if (err) {
      ended = err;
      break;
    }
    if (cfg.IgnoreNewLine && text.empty()) continue;
    Line line = handler->HandleLine(text, cfg);
    if (!line.Values.empty()) {
      // Checked even with SkipMap set: KeyField 2 on a line of two values fails the whole parse.
      if (cfg.KeyField < 0 || static_cast<std::size_t>(cfg.KeyField) >= line.Values.size()) {
        return {std::nullopt, errors::New("index out of range")};
      }
      // Must copy before the move below empties line.
      if (!cfg.SkipMap) data.Map[line.Values[static_cast<std::size_t>(cfg.KeyField)]] = line;
    }
    data.Lines.push_back(std::move(line));
  }
  if (ended->Error() != kEndOfFile) return {std::nullopt, ended};
  return {std::move(data), nullptr};
}

}  // namespace common::procParser
