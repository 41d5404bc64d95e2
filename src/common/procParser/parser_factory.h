// The factories a parser takes its line handler and line reader from, so that tests can replace
// either.
#pragma once

#include <memory>

#include "common/env/read_closer.h"
#include "common/procParser/data.h"
#include "common/procParser/line_handler.h"
#include "common/procParser/proc_reader.h"

namespace common::procParser {

class modeHandlerFactory {
 public:
  virtual ~modeHandlerFactory() = default;
  // The handler of mode 10, 20 or 30; null for any other mode.
  virtual std::shared_ptr<const modeHandler> GetModeHandler(Mode mode) const = 0;
};

class procReaderFactory {
 public:
  virtual ~procReaderFactory() = default;
  virtual std::unique_ptr<procReader> GetReader(const Config& cfg,
                                                std::shared_ptr<env::ReadCloser> stream) const = 0;
};

class modeHandlerFactoryImpl final : public modeHandlerFactory {
 public:
  std::shared_ptr<const modeHandler> GetModeHandler(Mode mode) const override;
};

// Gives a procReaderScanner; the parser configuration plays no part.
class procReaderFactoryImpl final : public procReaderFactory {
 public:
  std::unique_ptr<procReader> GetReader(const Config& cfg,
                                        std::shared_ptr<env::ReadCloser> stream) const override;
};

struct ParserDependencies {
  std::shared_ptr<const modeHandlerFactory> ModeHandlerFactory;
  std::shared_ptr<const procReaderFactory> ProcReaderFactory;
};

// The production factories.
ParserDependencies DefaultDependencies();

}  // namespace common::procParser
