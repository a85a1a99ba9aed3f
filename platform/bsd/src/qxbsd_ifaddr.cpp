/*
 * Finds the hardware address of the first Ethernet interface by walking the system's interface
 * list; the walk is separate from fetching the list, so it also works on a list the caller
 * supplies.
 */
#include "qxbsd_ifaddr.h"

#include <cstring>
#include <ifaddrs.h>
#include <linux/if_arp.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

namespace qx::bsd {

bool firstEthernetAddressOf(const struct ifaddrs* list, uint8_t address[6])
{
    for (const struct ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface may have no address at all, so the pointer is tested first.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* link = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
        // Other link types, loopback among them, are passed over.
        if (link->sll_hatype != ARPHRD_ETHER || link->sll_halen != 6)
            continue;
        std::memcpy(address, link->sll_addr, 6);
        return true;
    }
    return false;
}

bool firstEthernetAddress(uint8_t address[6])
{
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    const bool found = firstEthernetAddressOf(list, address);
    freeifaddrs(list);
    return found;
}

} // namespace qx::bsd
