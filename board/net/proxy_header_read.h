// A PROXY header read off a connection into its decoder, and no further:
// what follows it is the caller's and stays for whoever serves them.
#pragma once

#include "board/net/proxy_header.h"

namespace kelmo {

// Takes what the socket fd (non-blocking or not) has ready, up to the end
// of the header; false when the connection is gone (closed or failed)
// before the header ended.
bool read_proxy_header(int fd, ProxyHeaderDecoder &header);

}  // namespace kelmo
