#pragma once
// A data module connected to a fresh test database that holds the visit of tests/fixtures/save.
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "connection/DSDMu.h"
#include "tests/support/testdb/testdb.h"

namespace jw::test {

inline std::string ReadFixture(const std::string& name) {
    std::ifstream in(FixturePath(name), std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string HexOf(std::string_view s) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// The visit the fixtures are about.
inline const std::string kVN = "650301080001";
inline const std::string kOtherVN = "650201080001";
inline const std::string kHN = "0000123";

// The rows of a query as text, NULL as "-", columns joined by '|', rows by '\n'.
inline std::string TableText(TestDatabase& db, const std::string& sql) {
    std::string out;
    for (const RawRow& r : db.rows(sql)) {
        if (!out.empty()) out += '\n';
        for (size_t i = 0; i < r.size(); ++i) {
            if (i) out += '|';
            out += r[i] ? *r[i] : std::string("-");
        }
    }
    return out;
}

// Loads tests/fixtures/save/visit.sql.
inline void SeedVisit(TestDatabase& db) {
    db.execScript(ReadFixture("save/visit.sql"));
}

// Connects a new data module (DSDM) to a fresh database of the given character set, seeded with
// tests/fixtures/save/visit.sql; removes the module again at the end.
struct SeededModule {
    TestDatabase db;
    explicit SeededModule(std::string charset = "utf8mb4") : db(std::move(charset)) {
        SeedVisit(db);
        ResetDSDM();
        DSDM = new TDSDM();
        ConnectParams p = db.params();
        DSDM->ConnectValues.host_value = p.host;
        DSDM->ConnectValues.port = p.port;
        DSDM->ConnectValues.db_value = p.database;
        DSDM->ConnectValues.user_value = p.user;
        DSDM->ConnectValues.password_value = p.password;
        DSDM->CheckConnection();
        if (!DSDM->DSDBConnection.connected()) throw std::runtime_error("data module did not connect");
    }
    ~SeededModule() { ResetDSDM(); }
    SeededModule(const SeededModule&) = delete;
    SeededModule& operator=(const SeededModule&) = delete;

    std::string table(const std::string& sql) { return TableText(db, sql); }
};

// Records the statements the main session sends.
struct StatementLog {
    std::vector<std::string> texts;
    StatementLog() {
        DSDM->DSDBMonitor = [this](const StatementEvent& e) {
            if (e.session == &DSDM->DSDBConnection) texts.push_back(e.text);
        };
    }
    ~StatementLog() {
        if (DSDM) DSDM->DSDBMonitor = nullptr;
    }
    bool contains(const std::string& text) const {
        for (const auto& t : texts)
            if (t == text) return true;
        return false;
    }
};

}  // namespace jw::test
