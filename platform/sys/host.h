#pragma once
// This computer's identity on the network, without asking a name server (a lookup that waits
// for an unreachable resolver would stall the window).
#include <string>
#include <vector>

namespace jw {

// gethostname(); "" when it fails.
std::string HostName();
// The computer name of the Windows world: the host name up to its first dot, upper case.
std::string ComputerName();
// The first IPv4 address of an interface that is up, non-loopback ones first ("127.0.0.1" as the
// last resort; "" when the machine has none).
std::string FirstIPv4Address();

struct NetworkAdapter {
    std::string name;             // interface name (eth0)
    std::vector<unsigned char> hardwareAddress;
};
// Interfaces with a hardware address (loopback and address-less ones left out), sorted by name.
std::vector<NetworkAdapter> NetworkAdapters();

// Whether the kernel has a route to the public internet (IPv4 or IPv6). No packet is sent: a
// datagram socket's connect only asks the routing table, so this never waits on the network.
bool HasInternetRoute();

}  // namespace jw
