/*
 * Relays TCP between loopback clients and a target server, and breaks connections on demand. The
 * constructor listens on a kernel-chosen loopback port and starts an acceptor thread. The acceptor
 * pairs each client with a new connection to the target and hands the pair to a relay thread of
 * its own. The test thread, the acceptor and the relays share Impl's atomic flags, and a mutex
 * guards the list of open sockets so that cutAll can act on connections from outside their
 * threads.
 */
#include "tests/support/testdb/cut_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace jw::test {

namespace {

// COM_QUERY "COMMIT" as the first packet of a command (length 7, sequence 0). Short enough that the
// compressed protocol sends it as it is, inside its own header.
constexpr std::string_view kCommitPacket{"\x07\x00\x00\x00\x03" "COMMIT", 11};

// Loops because send may write only part of the buffer; MSG_NOSIGNAL keeps a peer that has closed
// from raising SIGPIPE in the test process.
bool SendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace

struct CutProxy::Impl {
    std::string host;
    unsigned target = 0;
    int listenFd = -1;
    unsigned port = 0;
    std::atomic<bool> stop{false};
    std::atomic<bool> refuse{false};
    // Kept as an int so that compare_exchange can set it back to Pass, which lets each arming cut
    // at most one COMMIT.
    std::atomic<int> atCommit{int(AtCommit::Pass)};
    std::atomic<bool> cut{false};
    std::atomic<int> passed{0};
    std::mutex mu;
    std::vector<int> fds;   // every open socket of every connection
    std::vector<std::thread> threads;
    std::thread acceptor;

    int connectTarget() const {
        addrinfo hints{}, *res = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(host.c_str(), std::to_string(target).c_str(), &hints, &res) != 0) return -1;
        int fd = ::socket(res->ai_family, SOCK_STREAM, 0);
        if (fd >= 0 && ::connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
        freeaddrinfo(res);
        return fd;
    }

    // Erasing under mu before close keeps cutAll from shutting down a descriptor number that the
    // system may hand out again.
    void closeBoth(int a, int b) {
        std::lock_guard<std::mutex> lock(mu);
        for (int fd : {a, b}) {
            ::shutdown(fd, SHUT_RDWR);
            std::erase(fds, fd);
            ::close(fd);
        }
    }

    void relay(int client, int server) {
        char buf[65536];
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!stop) {
            if (::poll(p, 2, 200) < 0) break;
            if (p[0].revents) {
                const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                const std::string_view chunk(buf, size_t(n));
                int how = atCommit.load();
                // The COMMIT packet is matched only within one received chunk. When several
                // connections send COMMIT at once, compare_exchange lets only one of them win, and
                // it leaves the armed mode in how.
                if (how != int(AtCommit::Pass) && chunk.find(kCommitPacket) != std::string_view::npos &&
                    atCommit.compare_exchange_strong(how, int(AtCommit::Pass))) {
                    // AfterAnswer forwards the COMMIT, waits up to 10 s for one chunk of reply and
                    // discards it; Before never forwards the COMMIT at all.
                    if (how == int(AtCommit::AfterAnswer)) {
                        SendAll(server, buf, size_t(n));
                        pollfd w{server, POLLIN, 0};
                        ::poll(&w, 1, 10000);   // the server's answer: it has committed
                        (void)::recv(server, buf, sizeof buf, 0);
                    }
                    // Leaving the loop closes both sockets, so the client sees the connection
                    // drop.
                    cut = true;
                    break;
                }
                if (!SendAll(server, buf, size_t(n))) break;
            }
            if (p[1].revents) {
                const ssize_t n = ::recv(server, buf, sizeof buf, 0);
                if (n <= 0 || !SendAll(client, buf, size_t(n))) break;
            }
        }
        closeBoth(client, server);
    }

    // Polls 100 ms at a time so it notices stop; refused and unreachable clients are closed at
    // once and not counted.
    void acceptLoop() {
        while (!stop) {
            pollfd p{listenFd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int client = ::accept(listenFd, nullptr, nullptr);
            if (client < 0) continue;
            if (refuse) {
                ::close(client);
                continue;
            }
            const int server = connectTarget();
            if (server < 0) {
                ::close(client);
                continue;
            }
            ++passed;
            std::lock_guard<std::mutex> lock(mu);
            fds.push_back(client);
            fds.push_back(server);
            threads.emplace_back([this, client, server] { relay(client, server); });
        }
    }
};

// Binding port 0 lets the kernel pick a free port, which getsockname reads back before the
// acceptor starts.
CutProxy::CutProxy(std::string host, unsigned port) : d_(std::make_unique<Impl>()) {
    d_->host = std::move(host);
    d_->target = port;
    d_->listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(d_->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(d_->listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(d_->listenFd, 64) != 0)
        throw std::runtime_error("the proxy cannot listen");
    socklen_t len = sizeof a;
    getsockname(d_->listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    d_->port = ntohs(a.sin_port);
    d_->acceptor = std::thread([this] { d_->acceptLoop(); });
}

// Joining the acceptor first means no new relay is added to threads while they are joined; cutAll
// then ends each relay's reads so that the joins return.
CutProxy::~CutProxy() {
    d_->stop = true;
    d_->acceptor.join();
    cutAll();
    for (std::thread& t : d_->threads) t.join();
    ::close(d_->listenFd);
}

unsigned CutProxy::port() const { return d_->port; }

// Clears cut first so that commitCut reports only on this arming.
void CutProxy::cutAtNextCommit(AtCommit how) {
    d_->cut = false;
    d_->atCommit = int(how);
}

bool CutProxy::commitCut() const { return d_->cut; }

void CutProxy::refuseConnections(bool refuse) { d_->refuse = refuse; }

int CutProxy::connections() const { return d_->passed; }

// Only shuts the sockets down; each relay then leaves its loop and closes and forgets its sockets
// itself.
void CutProxy::cutAll() {
    std::lock_guard<std::mutex> lock(d_->mu);
    for (int fd : d_->fds) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace jw::test
