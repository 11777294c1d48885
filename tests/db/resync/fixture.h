#pragma once
// A data module on a fresh test database seeded with tests/fixtures/resync/visit.sql and the
// hospital's configuration that the resync reads.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "connection/DSDMu.h"
#include "connection/DSDMu_config.h"
#include "connection/MiscUtil.h"
#include "resync/DataResyncVNU.h"
#include "tests/support/testdb/module.h"

namespace jw::test {

inline const std::string kVisitA = "640210080002";
inline const std::string kVisitB = "640305080001";

inline void SetResyncConfig() {
    OwnHospitalCode = "10670";
    ChwpartHospcodes = "'10670','10671'";
    DrugIncomeList = "\"03\",\"04\"";
    DrugIncomeCode = "03";
    NonDrugIncomeList = "\"05\",\"07\",\"08\"";
    NonDrugAccountIncome = "04";
    NonDrugAccountIncomeSet = true;
    IncomeGroup14Code = "14";
    ComputerDepcode = "033";
    DMClinicCode = "001";
}

// The rows of a query as text, NULL as "-", columns joined by '|', rows by '\n'.
inline std::string RowsText(TestDatabase& db, const std::string& sql) {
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

// Every table of the database as sorted row texts. Columns that a resync rewrites by design on
// every run are left out: the time stamp of the service sequence row and the surrogate id of
// the income rows (they are deleted and written anew), and the program's own commit rows (a new
// token each run).
inline std::map<std::string, std::string> DumpTables(TestDatabase& db, bool withSerial = true) {
    std::map<std::string, std::string> out;
    for (const RawRow& t : db.rows("select table_name from information_schema.tables where table_schema = database()")) {
        const std::string table = *t[0];
        if ((!withSerial && table == "serial") || table == "jabwell_commit") continue;
        std::string columns;
        for (const RawRow& c : db.rows("select column_name from information_schema.columns where table_schema = database() "
                                       "and table_name = '" + table + "' order by ordinal_position")) {
            const std::string col = *c[0];
            if ((table == "ovst_seq" && col == "update_datetime") || (table == "incoth" && col == "incoth_id")) continue;
            if (!columns.empty()) columns += ',';
            columns += "`" + col + "`";
        }
        std::vector<std::string> rows;
        for (const RawRow& r : db.rows("select " + columns + " from `" + table + "`")) {
            std::string line;
            for (size_t i = 0; i < r.size(); ++i) {
                if (i) line += '|';
                line += r[i] ? *r[i] : std::string("-");
            }
            rows.push_back(std::move(line));
        }
        std::sort(rows.begin(), rows.end());
        std::string text;
        for (const std::string& r : rows) text += r + '\n';
        out[table] = text;
    }
    return out;
}

// Blocks of an expected-rows file: a line "> <query>" followed by the rows, up to a blank line.
struct ExpectedRows {
    std::string query;
    std::string rows;
};
inline std::vector<ExpectedRows> ReadExpectedRows(const std::string& fixture) {
    std::vector<ExpectedRows> out;
    std::istringstream in(ReadFixture(fixture));
    std::string line;
    ExpectedRows* cur = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) == 0) continue;
        if (line.rfind("> ", 0) == 0) {
            out.push_back({line.substr(2), ""});
            cur = &out.back();
            continue;
        }
        if (line.empty()) {
            cur = nullptr;
            continue;
        }
        if (!cur) continue;
        if (!cur->rows.empty()) cur->rows += '\n';
        cur->rows += line;
    }
    return out;
}

// A data module on a fresh database holding the visits of tests/fixtures/resync/visit.sql.
struct ResyncModule {
    TestDatabase db;
    explicit ResyncModule(std::string charset = "utf8mb4") : db(std::move(charset)) {
        db.execScript(ReadFixture("resync/visit.sql"));
        ResetConfig();
        ResetDataResyncVNU();
        SetResyncConfig();
        ConnectDSDM(db);
    }
    ~ResyncModule() {
        ResetDSDM();
        ResetDataResyncVNU();
        ResetConfig();
    }
    ResyncModule(const ResyncModule&) = delete;
    ResyncModule& operator=(const ResyncModule&) = delete;

    std::string rows(const std::string& sql) { return RowsText(db, sql); }
};

}  // namespace jw::test
