/*
 * Runs a MariaDB server process of its own from a fresh temporary data folder. The constructor
 * initialises the data and starts the server, then creates a user and a database as root over the
 * Unix socket. start forks mariadbd and waits until the client answers; after kill9, start can run
 * again on the same folder and port. Every shell command goes through Run, which throws on a
 * non-zero exit.
 */
#include "tests/support/testdb/private_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace jw::test {

namespace {

// Binds port 0 on loopback to learn a free port, then closes the socket so that the server can
// take the port.
unsigned FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string UserName() {
    const passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "root";
}

// Keeps the command's output so that a failure message can include it; callers add 2>&1 so that
// errors are captured too.
std::string Run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + command);
    std::array<char, 4096> buf;
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    if (pclose(p) != 0) throw std::runtime_error("failed: " + command + "\n" + out);
    return out;
}

}  // namespace

PrivateServer::PrivateServer() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    // mkdtemp rewrites the X characters in place, hence the mutable string.
    char name[] = "/jw-server-XXXXXX";
    std::string pattern = base + name;
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder for the server");
    dir_ = pattern;
    port_ = FreePort();
    // Root authenticates by socket, which lets sql run as root without a password.
    Run("mariadb-install-db --no-defaults --datadir='" + dir_ + "/data' --user='" + UserName() +
        "' --auth-root-authentication-method=socket --skip-test-db >'" + dir_ + "/install.log' 2>&1");
    start();
    sql("CREATE USER 'jabwell'@'127.0.0.1' IDENTIFIED BY 'crash-test'; "
        "GRANT ALL PRIVILEGES ON *.* TO 'jabwell'@'127.0.0.1'; CREATE DATABASE crash CHARACTER SET utf8mb4;");
}

PrivateServer::~PrivateServer() {
    try {
        kill9();
    } catch (...) {
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void PrivateServer::start() {
    const std::string portArg = "--port=" + std::to_string(port_);
    const std::string user = "--user=" + UserName();
    const std::string data = "--datadir=" + dir_ + "/data";
    const std::string socket = "--socket=" + dir_ + "/mysqld.sock";
    const std::string pidFile = "--pid-file=" + dir_ + "/mysqld.pid";
    const std::string log = "--log-error=" + dir_ + "/error.log";
    // If exec fails, the child ends with _exit so that it runs none of the parent's exit handlers.
    pid_ = fork();
    if (pid_ == 0) {
        execlp("mariadbd", "mariadbd", "--no-defaults", data.c_str(), socket.c_str(), pidFile.c_str(), portArg.c_str(),
               "--bind-address=127.0.0.1", user.c_str(), "--skip-name-resolve", "--innodb-buffer-pool-size=64M",
               "--innodb-log-file-size=16M", log.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Tries the client every 100 ms, at most 300 times. A child that has already exited, such as
    // after a failed exec, is caught by the non-blocking waitpid and reported at once.
    for (int i = 0; i < 300; ++i) {
        try {
            Run("mariadb --no-defaults -uroot --socket='" + dir_ + "/mysqld.sock' -e 'select 1' >/dev/null 2>&1");
            return;
        } catch (const std::exception&) {
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the private server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("the private server did not answer");
}

// Reaps the process so that none is left as a zombie, and removes the socket file the killed
// server leaves behind.
void PrivateServer::kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    std::error_code ec;
    std::filesystem::remove(dir_ + "/mysqld.sock", ec);
}

ConnectParams PrivateServer::params() const {
    ConnectParams p;
    p.host = "127.0.0.1";
    p.port = port_;
    p.user = "jabwell";
    p.password = "crash-test";
    p.database = "crash";
    return p;
}

// The statements sit inside double quotes in a shell command; -N -B print rows tab-separated and
// without a header.
std::string PrivateServer::sql(const std::string& statements) const {
    return Run("mariadb --no-defaults -uroot -N -B --socket='" + dir_ + "/mysqld.sock' -e \"" + statements + "\" 2>&1");
}

}  // namespace jw::test
