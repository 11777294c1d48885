#pragma once
// A MariaDB server of one test's own, in a private data folder on loopback, that the test may kill
// with SIGKILL and start again on the same data (crash recovery), as scripts/db.sh starts the
// shared one. Slow to start (a few seconds): for the tests that must kill a server.
#include <string>
#include <sys/types.h>

#include "platform/db/session.h"

namespace jw::test {

class PrivateServer {
public:
    // Creates the data folder and starts the server; throws std::runtime_error when it cannot.
    PrivateServer();
    ~PrivateServer();
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    // Connection parameters of the server's database "crash" (user with all rights).
    ConnectParams params() const;
    // Runs SQL through the command-line client as root (for set-up and checks); returns its output.
    std::string sql(const std::string& statements) const;
    // SIGKILL, and waits until the process is gone.
    void kill9();
    // Starts the server again on the same data folder and port.
    void start();

private:
    std::string dir_;
    unsigned port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace jw::test
