// The logger by name only, for headers that pass a logger along without writing to it: the
// logger's own header (formatting templates, streams, configuration) stays out of everything
// that includes them.
#pragma once

namespace common::runtime::logger {

class Log;

}  // namespace common::runtime::logger
