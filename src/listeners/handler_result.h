// What a command handler gives back: the answer to write and an error or none.
#pragma once

#include <memory>
#include <utility>

#include "common/errors/error.h"
#include "common/errors/result.h"
#include "common/plugin/protocol/model.h"

namespace listeners {

using HandleResult = common::errors::Result<std::shared_ptr<common::plugin::protocol::Response>>;

}  // namespace listeners
