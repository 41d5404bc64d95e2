// The line parser: reads a stream line by line, splits each line into values and collects the
// lines in order and by a key value.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "common/env/read_closer.h"
#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/procParser/data.h"
#include "common/procParser/parser_factory.h"

namespace common::procParser {

class Parser {
 public:
  virtual ~Parser() = default;
  // The lines of stream, or no data and an error ("index out of range" for a line with values but
  // none at cfg.KeyField). Does not close the stream; the caller does.
  virtual errors::Result<std::optional<Data>> Parse(
      const Config& cfg, std::shared_ptr<env::ReadCloser> stream) const = 0;
};

// The one Parser; holds nothing but its factories, so one may serve many inputs and tasks.
class simpleParser final : public Parser {
 public:
  explicit simpleParser(ParserDependencies deps = DefaultDependencies());
  errors::Result<std::optional<Data>> Parse(const Config& cfg,
                                            std::shared_ptr<env::ReadCloser> stream) const override;

 private:
  ParserDependencies deps_;
};

}  // namespace common::procParser
