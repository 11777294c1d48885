#pragma once
// A fresh database for one test, on the server that `./dev test` starts.
//
//   jw::test::TestDatabase db("tis620");      // or "utf8mb4" (the default)
//   jw::Session s; s.connect(db.params());    // params(): host, port, user, password, database
//   db.exec("insert into serial values ('x', 5)");
//   EXPECT_EQ(db.value("select hex(name) from serial"), "78");
//
// The constructor creates a uniquely named database with the given default character set, loads
// tests/fixtures/schema.sql into it (tables take that character set) and keeps one raw
// Connector/C connection to it; the destructor drops the database. The raw helpers bypass
// everything of ours, so they can check what our layers stored (SELECT HEX(col), COUNT(*)).
// Raw statements are sent as UTF-8 (connection character set utf8mb4) unless the constructor's
// rawCharset says otherwise ("binary" sends and reads bytes exactly as given).
//
// The server comes from the environment: JW_DB_HOST, JW_DB_PORT, JW_DB_USER, JW_DB_PASSWORD
// (JW_FIXTURES points at tests/fixtures). When they are missing the constructor throws
// std::runtime_error with a message saying so, which fails the test: tests that need the
// database never skip silently.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/session.h"

typedef struct st_mysql MYSQL;

namespace jw::test {

// True when the JW_DB_* environment names a server.
bool HaveDatabase();
// The server from the environment, with no database selected. Throws std::runtime_error when
// the environment is missing.
ConnectParams ServerParams();
// Path of a file under tests/fixtures (JW_FIXTURES, else the source tree's folder).
std::string FixturePath(std::string_view name);
// The bytes of a file under tests/fixtures; throws std::runtime_error when it is missing.
std::string ReadFixture(std::string_view name);
// Upper-case hex of bytes, as the server's HEX() gives them.
std::string Hex(std::string_view bytes);

// Thai sample texts (UTF-8).
inline const std::string kThai =
    "\xE0\xB8\x97\xE0\xB8\x94\xE0\xB8\xAA\xE0\xB8\xAD\xE0\xB8\x9A \xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9"
    "\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2";  // ทดสอบ ภาษาไทย
inline const std::string kThai2 = "\xE0\xB8\x99\xE0\xB8\xB2\xE0\xB8\x87\xE0\xB8\xAA\xE0\xB8\xB2\xE0\xB8\xA7 "
                                  "\xE0\xB9\x83\xE0\xB8\x88\xE0\xB8\x94\xE0\xB8\xB5";  // นางสาว ใจดี

using RawRow = std::vector<std::optional<std::string>>;   // nullopt = NULL

class TestDatabase {
public:
    explicit TestDatabase(std::string charset = "utf8mb4", bool loadSchema = true,
                          std::string rawCharset = "utf8mb4");
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& name() const { return name_; }
    const std::string& charset() const { return charset_; }
    // Connection parameters for this database; charset left empty (the session decides).
    ConnectParams params() const;

    // Raw statements on the test's own connection. Throw std::runtime_error with the server's text.
    std::uint64_t exec(std::string_view sql);                  // affected rows
    std::vector<RawRow> rows(std::string_view sql);
    // First column of the first row; nullopt for NULL and for no row.
    std::optional<std::string> value(std::string_view sql);
    // First column of the first row as an integer (throws when NULL or no row).
    std::int64_t count(std::string_view sql);
    // Runs a script of statements separated by ';' at line ends ("--" comment lines skipped).
    void execScript(std::string_view script);
    // Connection id of the raw connection.
    unsigned long connectionId() const;

private:
    std::string name_;
    std::string charset_;
    MYSQL* conn_ = nullptr;
};

}  // namespace jw::test
