#pragma once
// The data module (DSDM) connected to a test database. Header only: the test links the data
// module (jw_connection_dsdm or a library built on it) besides jw_testdb.
#include <stdexcept>
#include <string>

#include "connection/DSDMu.h"
#include "tests/support/testdb/testdb.h"

namespace jw::test {

// The data module's connection values for a database's parameters.
inline TConnectValues ConnectValuesOf(const ConnectParams& p) {
    TConnectValues v;
    v.host_value = p.host;
    v.port = p.port;
    v.db_value = p.database;
    v.user_value = p.user;
    v.password_value = p.password;
    return v;
}

// Replaces the data module with a new one connected to the database; throws when it does not connect.
inline void ConnectDSDM(const TestDatabase& db) {
    ResetDSDM();
    DSDM = new TDSDM();
    DSDM->ConnectValues = ConnectValuesOf(db.params());
    DSDM->CheckConnection();
    if (!DSDM->DSDBConnection.connected()) throw std::runtime_error("data module did not connect");
}

// A data module connected to a fresh test database, torn down with it.
struct ConnectedModule {
    TestDatabase db;
    explicit ConnectedModule(std::string charset = "utf8mb4") : db(std::move(charset)) { ConnectDSDM(db); }
    ~ConnectedModule() { ResetDSDM(); }
};

}  // namespace jw::test
