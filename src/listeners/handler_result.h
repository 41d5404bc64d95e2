// What a command handler gives back: the answer to write and an error or none.
#pragma once

#include <memory>
#include <utility>

#include "common/errors/error.h"
#include "common/plugin/protocol/model.h"

namespace listeners {

using HandleResult =
    std::pair<std::shared_ptr<common::plugin::protocol::Response>, common::errors::Error>;

}  // namespace listeners
