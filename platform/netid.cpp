// The first non-loopback interface's hardware address, through getifaddrs
// (packet-family entries carry it) with a sysfs listing as the fallback.
#include "platform/netid.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace TR50 {

namespace {

// Gathers a six-byte hardware address from one of two sources. The interface list is asked first,
// and sysfs is read only if that yields nothing. Both sources pass candidates through the same
// all-zero test and write to the caller's array only once one is accepted, so a failed search
// leaves it as it was.
bool IsZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

bool FromInterfaceList(uint8_t address[6]) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        // Entries without an address have a null ifa_addr, so that test must precede the family
        // check.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        if (entry->ifa_flags & IFF_LOOPBACK) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        // Link addresses vary in length; one shorter than six bytes would not fill the result.
        if (link->sll_halen < 6 || IsZero(link->sll_addr, 6)) continue;
        std::memcpy(address, link->sll_addr, 6);
        found = true;
    }
    // A match ends the loop through found instead of returning, so the list is freed either way.
    freeifaddrs(list);
    return found;
}

// Reads "aa:bb:cc:dd:ee:ff" from /sys/class/net/<name>/address.
bool FromSysfs(uint8_t address[6]) {
    std::error_code error;
    std::vector<std::string> names;
    // With the error argument, a directory that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order; sorting makes the choice repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name == "lo") continue;
        std::ifstream in("/sys/class/net/" + name + "/address");
        std::string text;
        if (!std::getline(in, text)) continue;
        unsigned v[6];
        if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
            continue;
        uint8_t bytes[6];
        for (int i = 0; i < 6; ++i) bytes[i] = uint8_t(v[i]);
        if (IsZero(bytes, 6)) continue;
        std::memcpy(address, bytes, 6);
        return true;
    }
    return false;
}

}  // namespace

bool GetFirstHardwareAddress(uint8_t address[6]) {
    return FromInterfaceList(address) || FromSysfs(address);
}

}  // namespace TR50
