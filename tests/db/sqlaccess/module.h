/*
 * Helpers for tests of the data module. Two Thai strings are given as raw UTF-8 bytes, and Hex
 * prints any bytes as hex digits. ConnectValuesOf turns session connect parameters into the
 * module's connect values. ConnectedModule builds a test database, installs a fresh global DSDM
 * connected to it, and resets the module again when it is destroyed.
 */
#pragma once
// A data module connected to a fresh test database, torn down with it.
#include <memory>
#include <string>

#include "connection/DSDMu.h"
#include "tests/support/testdb/testdb.h"

namespace jw::test {

inline const std::string kThai =
    "\xE0\xB8\x97\xE0\xB8\x94\xE0\xB8\xAA\xE0\xB8\xAD\xE0\xB8\x9A \xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9"
    "\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2";  // ทดสอบ ภาษาไทย
inline const std::string kThai2 = "\xE0\xB8\x99\xE0\xB8\xB2\xE0\xB8\x87\xE0\xB8\xAA\xE0\xB8\xB2\xE0\xB8\xA7 "
                                  "\xE0\xB9\x83\xE0\xB8\x88\xE0\xB8\x94\xE0\xB8\xB5";  // นางสาว ใจดี

// Each byte becomes two uppercase digits, high nibble first, so the byte 0xE0 gives "E0". An empty
// input gives an empty string.
inline std::string Hex(std::string_view s) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Only host, port, database, user and password are copied; every other field stays as a
// default-constructed TConnectValues has it.
inline TConnectValues ConnectValuesOf(const ConnectParams& p) {
    TConnectValues v;
    v.host_value = p.host;
    v.port = p.port;
    v.db_value = p.database;
    v.user_value = p.user;
    v.password_value = p.password;
    return v;
}

struct ConnectedModule {
    TestDatabase db;
    // The db member is built before the body runs, so the database exists before the module
    // connects. A module that fails to connect throws, so no test runs against an unconnected one.
    explicit ConnectedModule(std::string charset = "utf8mb4") : db(std::move(charset)) {
        // Any earlier module is reset first, so the global DSDM is replaced rather than left
        // beside the new one.
        ResetDSDM();
        DSDM = new TDSDM();
        DSDM->ConnectValues = ConnectValuesOf(db.params());
        DSDM->CheckConnection();
        if (!DSDM->DSDBConnection.connected()) throw std::runtime_error("data module did not connect");
    }
    ~ConnectedModule() { ResetDSDM(); }
};

}  // namespace jw::test
