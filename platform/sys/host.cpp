/*
 * Reports this machine's names, addresses and route to the internet from local sources only:
 * gethostname, the interface list from getifaddrs, the /sys/class/net folders and the kernel's
 * routing table. ComputerName builds on HostName. The other routines stand alone and share no
 * state. None of them resolves names. On failure they return an empty string, an empty list or
 * false.
 */
#include "platform/sys/host.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/core/strings.h"

namespace jw {

std::string HostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    // The buffer is zero-filled and gethostname is given one byte less than its size, so the last
    // byte stays a terminator even when the name is cut short.
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::string ComputerName() {
    std::string h = HostName();
    // find gives npos when there is no dot, and substr(0, npos) keeps the whole name;
    // "build01.lab.example" gives "BUILD01".
    return UpperCase(h.substr(0, h.find('.')));
}

std::string FirstIPv4Address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string loopback, other;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // Entries without an address, of another family, or on an interface that is down are
        // skipped.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        // Only the first address of each kind is kept, in list order; at the end a non-loopback
        // one wins even when a loopback address came first.
        if (a->ifa_flags & IFF_LOOPBACK) {
            if (loopback.empty()) loopback = text;
        } else if (other.empty()) {
            other = text;
        }
    }
    freeifaddrs(list);
    return other.empty() ? loopback : other;
}

std::vector<NetworkAdapter> NetworkAdapters() {
    std::vector<NetworkAdapter> out;
    // closedir is the deleter, so the directory is closed on every return path.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/sys/class/net"), closedir);
    if (!dir) return out;
    while (dirent* e = readdir(dir.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::ifstream in("/sys/class/net/" + name + "/address");
        std::string text;
        // Reads the first whitespace-separated word, such as "00:1a:2b:3c:4d:5e"; an interface
        // whose file is unreadable or empty is skipped.
        if (!(in >> text)) continue;
        NetworkAdapter ad;
        ad.name = name;
        bool allZero = true;
        for (const std::string& part : SplitString(text, ':')) {
            if (part.empty()) continue;
            // Each hex pair becomes one byte: "00:1a" gives 0x00 then 0x1A.
            unsigned v = static_cast<unsigned>(std::strtoul(part.c_str(), nullptr, 16));
            ad.hardwareAddress.push_back(static_cast<unsigned char>(v));
            allZero = allZero && v == 0;
        }
        if (ad.hardwareAddress.empty() || allZero) continue;  // loopback and tunnels
        out.push_back(std::move(ad));
    }
    // readdir returns names in no set order, so sorting keeps the list the same between calls.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

namespace {

// connect() on a datagram socket picks a route and a source address and sends nothing.
bool routeTo(int family, const sockaddr* addr, socklen_t len) {
    // SOCK_CLOEXEC keeps the socket out of programs started while it is open.
    int s = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    bool ok = false;
    if (connect(s, addr, len) == 0) {
        sockaddr_storage local{};
        socklen_t llen = sizeof local;
        if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &llen) == 0) {
            if (local.ss_family == AF_INET) {
                auto* in = reinterpret_cast<sockaddr_in*>(&local);
                ok = (ntohl(in->sin_addr.s_addr) >> 24) != 127 && in->sin_addr.s_addr != 0;
            } else if (local.ss_family == AF_INET6) {
                auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
                // For IPv6, loopback, unspecified and link-local source addresses do not count,
                // since link-local ones reach only the local link.
                ok = !IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) && !IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr) &&
                     !IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr);
            }
        }
    }
    close(s);
    return ok;
}

}  // namespace

// IPv4 is asked first; IPv6 only when IPv4 has no usable route.
bool HasInternetRoute() {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(443);
    inet_pton(AF_INET, "192.0.2.1", &v4.sin_addr);  // documentation range: never answered, never sent to
    if (routeTo(AF_INET, reinterpret_cast<sockaddr*>(&v4), sizeof v4)) return true;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(443);
    inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
    return routeTo(AF_INET6, reinterpret_cast<sockaddr*>(&v6), sizeof v6);
}

}  // namespace jw
