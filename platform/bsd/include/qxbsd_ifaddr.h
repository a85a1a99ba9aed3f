// The computer's hardware (Ethernet) address, as the Mac gives it from its interface addresses:
// the first link-layer address of an Ethernet interface, in the order getifaddrs lists them.
// On Linux the link-layer entries are the AF_PACKET ones, and Ethernet is ARPHRD_ETHER.
#pragma once

#include <cstdint>

struct ifaddrs;

namespace qx::bsd {

// The first 6-byte Ethernet address in `list`; false when there is none.
bool firstEthernetAddressOf(const struct ifaddrs* list, uint8_t address[6]);

// The same over the computer's interface list; false when there is none or it cannot be read.
bool firstEthernetAddress(uint8_t address[6]);

} // namespace qx::bsd
