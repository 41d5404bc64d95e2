/*
 * Supplies the parser's default parts: line handlers shared by all callers and a new line reader
 * for each stream.
 */
#include "common/procParser/parser_factory.h"

namespace common::procParser {

std::shared_ptr<const modeHandler> modeHandlerFactoryImpl::GetModeHandler(Mode mode) const {
  // Sharing works because the handlers hold no state, and a function-local static is initialised
  // once even when threads race.
  static const auto keyValue = std::make_shared<const ModeKeyValueHandler>();
  static const auto tabular = std::make_shared<const ModeTabularHandler>();
  static const auto separator = std::make_shared<const ModeSeparatorHandler>();
  switch (mode) {
    case ModeKeyValue:
      return keyValue;
    case ModeTabular:
      return tabular;
    case ModeSeparator:
      return separator;
  }
  // A default Config has mode 0, which lands here; Parse turns the null into an error.
  return nullptr;
}

std::unique_ptr<procReader> procReaderFactoryImpl::GetReader(
    const Config& /*cfg*/, std::shared_ptr<env::ReadCloser> stream) const {
  return std::make_unique<procReaderScanner>(std::move(stream));
}

ParserDependencies DefaultDependencies() {
  return ParserDependencies{std::make_shared<const modeHandlerFactoryImpl>(),
                            std::make_shared<const procReaderFactoryImpl>()};
}

}  // namespace common::procParser
