/*
 * Builds each error text from a shared prefix followed by either the text of an errno value or a
 * fixed phrase for closed sockets.
 */
#include "common/namedpipes/socket_errors.h"

#include "common/runtime/util/errno_text.h"

namespace common::namedpipes {

using common::runtime::util::ErrnoText;

namespace {

std::string prefix(std::string_view op, std::string_view address) {
  std::string text(op);
  text += " unix ";
  text += address;
  text += ": ";
  return text;
}

}  // namespace

errors::Error SocketError(std::string_view op, std::string_view address, std::string_view call,
                          int err) {
  std::string text = prefix(op, address);
  // Op "dial", address "p" and call "connect" give "dial unix p: connect: " before the reason; an
  // empty call drops its part together with the colon.
  if (!call.empty()) {
    text += call;
    text += ": ";
  }
  return errors::New(text + ErrnoText(err));
}

errors::Error ClosedError(std::string_view op, std::string_view address) {
  return errors::New(prefix(op, address) + "use of closed network connection");
}

}  // namespace common::namedpipes
