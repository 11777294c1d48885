/*
 * Gives each test its own database on the server named by the JW_DB_* environment, plus a raw
 * Connector/C connection to it. The constructor opens an admin connection with no database
 * selected and creates a uniquely named database. It then connects to that database in the raw
 * character set and, when asked, runs the schema fixture through execScript. exec and rows use
 * that one connection, with value and count built on rows. Statement failures throw with the
 * server's error text.
 */
#include "tests/support/testdb/testdb.h"

#include "platform/core/strings.h"

#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace jw::test {
namespace {

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

[[noreturn]] void Fail(MYSQL* m, const std::string& what) {
    throw std::runtime_error(what + ": " + (m ? mysql_error(m) : "no connection"));
}

// A 10 s connect timeout keeps a test from hanging on an unreachable server, and an empty database
// name connects with none selected. The handle is closed before the throw.
MYSQL* OpenRaw(const ConnectParams& p, const std::string& charset, unsigned long flags = 0) {
    MYSQL* m = mysql_init(nullptr);
    if (!m) throw std::runtime_error("mysql_init failed");
    mysql_options(m, MYSQL_SET_CHARSET_NAME, charset.c_str());
    unsigned timeout = 10;
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (!mysql_real_connect(m, p.host.c_str(), p.user.c_str(), p.password.c_str(),
                            p.database.empty() ? nullptr : p.database.c_str(), p.port, nullptr, flags)) {
        std::string err = mysql_error(m);
        mysql_close(m);
        throw std::runtime_error("test database: cannot connect to " + p.host + ":" +
                                 std::to_string(p.port) + ": " + err);
    }
    return m;
}

// Stores and frees any result set so that the connection is ready for the next statement.
void RawExec(MYSQL* m, std::string_view sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0)
        Fail(m, "test database statement failed [" + std::string(sql.substr(0, 200)) + "]");
    if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
}

// Combines the process id, a per-process counter and 24 random bits, so that parallel test
// processes, and several databases in one process, get distinct names such as jwt_4321_0_a1b2c3.
std::string UniqueName() {
    static std::atomic<unsigned> seq{0};
    std::random_device rd;
    std::ostringstream s;
    s << "jwt_" << getpid() << '_' << seq++ << '_' << std::hex << (rd() & 0xffffff);
    return s.str();
}

}  // namespace

bool HaveDatabase() {
    return Env("JW_DB_HOST") && Env("JW_DB_PORT") && Env("JW_DB_USER");
}

ConnectParams ServerParams() {
    if (!HaveDatabase())
        throw std::runtime_error(
            "no test database server: JW_DB_HOST, JW_DB_PORT, JW_DB_USER (and JW_DB_PASSWORD) are not "
            "set; run the tests through ./dev test, which starts a MariaDB server and sets them");
    ConnectParams p;
    p.host = Env("JW_DB_HOST");
    p.port = unsigned(std::strtoul(Env("JW_DB_PORT"), nullptr, 10));
    p.user = Env("JW_DB_USER");
    p.password = Env("JW_DB_PASSWORD") ? Env("JW_DB_PASSWORD") : "";
    return p;
}

std::string FixturePath(std::string_view name) {
    std::string dir = Env("JW_FIXTURES") ? Env("JW_FIXTURES") : JW_FIXTURES_DIR;
    return dir + "/" + std::string(name);
}

std::string ReadFixture(std::string_view name) {
    std::ifstream in(FixturePath(name), std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + std::string(name));
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Hex(std::string_view bytes) { return jw::HexText(bytes); }

// The database takes charset_ as its default, so the schema's tables use it, while the raw
// connection talks in rawCharset. The admin connection is closed on both paths before conn_ opens.
TestDatabase::TestDatabase(std::string charset, bool loadSchema, std::string rawCharset)
    : name_(UniqueName()), charset_(std::move(charset)) {
    ConnectParams server = ServerParams();
    MYSQL* admin = OpenRaw(server, "utf8mb4");
    try {
        RawExec(admin, "CREATE DATABASE `" + name_ + "` CHARACTER SET " + charset_);
    } catch (...) {
        mysql_close(admin);
        throw;
    }
    mysql_close(admin);
    ConnectParams p = server;
    p.database = name_;
    conn_ = OpenRaw(p, rawCharset);
    if (loadSchema) {
        std::ifstream in(FixturePath("schema.sql"), std::ios::binary);
        if (!in) throw std::runtime_error("test database: cannot read " + FixturePath("schema.sql"));
        std::stringstream ss;
        ss << in.rdbuf();
        execScript(ss.str());
    }
}

// Tries the drop on conn_ first. If that fails, for example because a test killed the connection,
// it reconnects to the server without a database and drops from there, ignoring any error.
TestDatabase::~TestDatabase() {
    std::string drop = "DROP DATABASE IF EXISTS `" + name_ + "`";
    if (conn_ && mysql_real_query(conn_, drop.data(), drop.size()) == 0) {
        mysql_close(conn_);
        return;
    }
    if (conn_) mysql_close(conn_);
    try {  // the raw connection may have been killed by the test
        MYSQL* m = OpenRaw(ServerParams(), "utf8mb4");
        mysql_real_query(m, drop.data(), drop.size());
        mysql_close(m);
    } catch (...) {
    }
}

ConnectParams TestDatabase::params() const {
    ConnectParams p = ServerParams();
    p.database = name_;
    return p;
}

// Reads the affected-row count before freeing any result set, which leaves the connection clear
// for the next statement.
std::uint64_t TestDatabase::exec(std::string_view sql) {
    if (mysql_real_query(conn_, sql.data(), sql.size()) != 0)
        Fail(conn_, "test database statement failed [" + std::string(sql.substr(0, 200)) + "]");
    std::uint64_t n = mysql_affected_rows(conn_);
    if (MYSQL_RES* r = mysql_store_result(conn_)) mysql_free_result(r);
    return n;
}

// A statement with no result set, such as an INSERT, throws here rather than returning no rows.
// The lengths from mysql_fetch_lengths keep zero bytes inside values, and NULL columns become
// nullopt.
std::vector<RawRow> TestDatabase::rows(std::string_view sql) {
    if (mysql_real_query(conn_, sql.data(), sql.size()) != 0)
        Fail(conn_, "test database query failed [" + std::string(sql.substr(0, 200)) + "]");
    MYSQL_RES* r = mysql_store_result(conn_);
    if (!r) Fail(conn_, "test database query returned no result set [" + std::string(sql) + "]");
    std::vector<RawRow> out;
    unsigned n = mysql_num_fields(r);
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
        unsigned long* len = mysql_fetch_lengths(r);
        RawRow rr;
        for (unsigned i = 0; i < n; ++i) {
            if (row[i]) rr.emplace_back(std::string(row[i], len[i]));
            else rr.emplace_back(std::nullopt);
        }
        out.push_back(std::move(rr));
    }
    mysql_free_result(r);
    return out;
}

// NULL and an empty result both give nullopt.
std::optional<std::string> TestDatabase::value(std::string_view sql) {
    auto r = rows(sql);
    if (r.empty() || r[0].empty()) return std::nullopt;
    return r[0][0];
}

std::int64_t TestDatabase::count(std::string_view sql) {
    auto v = value(sql);
    if (!v) throw std::runtime_error("test database: no value for [" + std::string(sql) + "]");
    return std::stoll(*v);
}

// Appends lines to a statement and runs it once a line's last non-blank character is ';'. Blank
// lines, and lines whose first non-blank characters are --, are dropped whole. For example, the
// lines "create table t (" and "a int);" run as one statement.
void TestDatabase::execScript(std::string_view script) {
    std::string stmt;
    size_t pos = 0;
    while (pos < script.size()) {
        size_t eol = script.find('\n', pos);
        if (eol == std::string_view::npos) eol = script.size();
        std::string_view line = script.substr(pos, eol - pos);
        pos = eol + 1;
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) continue;
        if (line.substr(first, 2) == "--") continue;
        stmt.append(line);
        stmt.push_back('\n');
        size_t last = line.find_last_not_of(" \t\r");
        if (line[last] == ';') {
            exec(stmt);
            stmt.clear();
        }
    }
    // Runs a trailing statement that has no closing ';'.
    if (stmt.find_first_not_of(" \t\r\n") != std::string::npos) exec(stmt);
}

unsigned long TestDatabase::connectionId() const { return mysql_thread_id(conn_); }

}  // namespace jw::test
