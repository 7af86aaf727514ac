// The driver's own use of the loopback network: choosing a port for a
// receiver, and the start-up probe.
//
// The receivers never report their port, so the driver picks one: it binds
// a dual-stack socket to port 0, reads the port the kernel chose and closes
// the socket again before handing the number over. Only 127.0.0.1 and ::1
// are ever connected to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bench {

/// A TCP port free on both IPv4 and IPv6 at the time of the call.
std::optional<std::uint16_t> PickFreePort();

/// "127.0.0.1:P" or "[::1]:P" as the sender takes it.
std::string LoopbackEndpoint(bool ipv6, std::uint16_t port);

/// Connects to the loopback port until a connection is made (returning the
/// monotonic nanoseconds at that moment, with the connection closed again at
/// once) or the deadline passes. Refusals are retried every 20 us.
std::optional<std::int64_t> ConnectWhenListening(bool ipv6, std::uint16_t port, std::int64_t deadline);

}  // namespace bench
