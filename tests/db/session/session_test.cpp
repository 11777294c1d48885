// The database session against a real server: field metadata and values, the wire encoding at
// both kinds of database, the statement hook, transactions and lost connections.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/core/codec.h"
#include "platform/core/datetime.h"
#include "platform/db/session.h"
#include "platform/db/statement_stream.h"
#include "tests/db/session/deadlock.h"
#include "tests/support/testdb/testdb.h"

using jw::FieldType;
using jw::Session;
using jw::Value;
using jw::ValueType;
using jw::test::Hex;
using jw::test::kThai;
using jw::test::TestDatabase;

namespace {

// LC_NUMERIC with a decimal comma for the life of the object, as a Qt program gets it from the
// user's settings; made with localedef when the system has none. active() false when impossible.
class CommaDecimalLocale {
public:
    // Copies the current LC_NUMERIC name into a string at once, because the pointer setlocale
    // returns may be overwritten by the later setlocale calls below.
    CommaDecimalLocale() : saved_(std::setlocale(LC_NUMERIC, nullptr)) {
        // LOCPATH is saved only when it is set, so the destructor can tell whether to restore it
        // or to unset it.
        if (const char* p = std::getenv("LOCPATH")) savedPath_ = p;
        // The system's own de_DE.UTF-8 is tried first; a locale is built only when that fails.
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
            // The directory name carries the process id, so test processes running at the same
            // time do not build into the same place.
            const std::string dir = testing::TempDir() + "jw_locale_" + std::to_string(getpid());
            // Both tools' output is discarded and the exit status is not checked; whether the
            // locale took effect is judged by the strtod probe below.
            std::system(("mkdir -p " + dir + " && localedef -i de_DE -f UTF-8 " + dir +
                         "/de_DE.UTF-8 >/dev/null 2>&1").c_str());
            // glibc looks for locales under LOCPATH, so the setlocale call after this one can find
            // the freshly built locale; the third argument overwrites any earlier value.
            setenv("LOCPATH", dir.c_str(), 1);
            std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        }
        // Under a decimal-comma locale strtod stops at the '.', so "0.5" parses as 0.0; under "C"
        // it gives 0.5. The locale therefore counts as active only when that switch really
        // happened.
        active_ = std::strtod("0.5", nullptr) == 0.0;
    }
    // Puts back the locale name saved at construction and returns LOCPATH to its earlier value, or
    // removes it when there was none.
    ~CommaDecimalLocale() {
        std::setlocale(LC_NUMERIC, saved_.c_str());
        if (savedPath_) setenv("LOCPATH", savedPath_->c_str(), 1);
        else unsetenv("LOCPATH");
    }
    // When this is false, tests skip instead of running under the wrong locale.
    bool active() const { return active_; }

private:
    // A copy of the locale name, not the pointer setlocale returned.
    std::string saved_;
    // Empty when LOCPATH was unset at construction.
    std::optional<std::string> savedPath_;
    // Set only by the strtod probe in the constructor.
    bool active_ = false;
};

// The params are taken by value, so the caller's copy keeps its own charset.
jw::ConnectParams WithCharset(jw::ConnectParams p, std::string cs) {
    p.charset = std::move(cs);
    return p;
}

}  // namespace

// Row 1 fills every column of sql_probe with a value of its type; row 2 holds only the id and two
// zero dates, so all its other columns are NULL.
TEST(Session, FieldMetadataAndValues) {
    TestDatabase db;
    db.exec("insert into sql_probe (id,name,note,small_no,tiny_no,big_no,uint_no,amount,ratio,visit_date,"
            "visit_at,stamp,visit_time,photo) values (1,'a','long',-5,7,9000000000,4000000000,12.50,0.25,"
            "'2024-02-29','2024-03-01 13:14:15','2024-03-01 01:02:03','-01:30:00',x'00FF41')");
    // Zero dates are stored here so the test can later check that they read as Null.
    db.exec("insert into sql_probe (id,visit_date,visit_at) values (2,'0000-00-00','0000-00-00 00:00:00')");
    Session s;
    s.connect(db.params());
    // The computed column `expr` has no origin table, and ordering by id makes rows[0] the fully
    // filled row.
    jw::Packet p = s.query("select p.*, 1+1 as expr from sql_probe p order by id");

    // For each column this gives the expected field type, size, decimals and key flag, and the
    // Value type its row-1 value arrives as.
    struct Case { const char* name; FieldType type; int size; int decimals; bool key; ValueType value; };
    // tiny_no maps to SmallInt like small_no. uint_no holds 4000000000, which does not fit in 32
    // bits, so it needs LargeInt and Int64.
    const Case cases[] = {
        {"id", FieldType::Integer, 0, 0, true, ValueType::Int32},
        {"name", FieldType::String, 50, 0, false, ValueType::Text},
        {"note", FieldType::Memo, 0, 0, false, ValueType::Text},
        {"small_no", FieldType::SmallInt, 0, 0, false, ValueType::Int32},
        {"tiny_no", FieldType::SmallInt, 0, 0, false, ValueType::Int32},
        {"big_no", FieldType::LargeInt, 0, 0, false, ValueType::Int64},
        {"uint_no", FieldType::LargeInt, 0, 0, false, ValueType::Int64},
        {"amount", FieldType::Decimal, 0, 2, false, ValueType::Decimal},
        {"ratio", FieldType::Float, 0, 0, false, ValueType::Double},
        {"visit_date", FieldType::Date, 0, 0, false, ValueType::DateTime},
        {"visit_at", FieldType::DateTime, 0, 0, false, ValueType::DateTime},
        {"stamp", FieldType::DateTime, 0, 0, false, ValueType::DateTime},
        {"visit_time", FieldType::Time, 0, 0, false, ValueType::DateTime},
        {"photo", FieldType::Blob, 65535, 0, false, ValueType::Bytes},
        {"expr", FieldType::Integer, 0, 0, false, ValueType::Int32},
    };
    // The number of fields must equal the number of cases, so no column, `expr` included, can slip
    // through unchecked.
    ASSERT_EQ(p.fields.size(), std::size(cases));
    ASSERT_EQ(p.rows.size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // fieldIndex gives a negative index for a name it does not find, which the next assertion
        // catches.
        int i = p.fieldIndex(c.name);
        ASSERT_GE(i, 0);
        const jw::FieldDef& f = p.fields[i];
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(f.size, c.size);
        EXPECT_EQ(f.decimals, c.decimals);
        EXPECT_EQ(f.key, c.key);
        // Only row 0 is checked here, because row 1 holds Nulls in most columns.
        EXPECT_EQ(p.rows[0][i].type(), c.value);
    }
    const jw::Row& r = p.rows[0];
    EXPECT_EQ(p.fields[0].originTable, "sql_probe");
    EXPECT_EQ(p.fields[0].originColumn, "id");
    // The key column id must come back as not nullable.
    EXPECT_FALSE(p.fields[0].nullable);
    EXPECT_EQ(p.fields[p.fieldIndex("expr")].originTable, "");
    EXPECT_EQ(r[p.fieldIndex("small_no")].asInt(), -5);
    EXPECT_EQ(r[p.fieldIndex("big_no")].asInt(), 9000000000LL);
    EXPECT_EQ(r[p.fieldIndex("uint_no")].asInt(), 4000000000LL);
    EXPECT_EQ(r[p.fieldIndex("amount")], Value(jw::Decimal{"12.50"}));
    EXPECT_DOUBLE_EQ(r[p.fieldIndex("ratio")].asFloat(), 0.25);
    // 2024-02-29 is a leap day, so a wrong date conversion would show up here.
    EXPECT_EQ(r[p.fieldIndex("visit_date")].asDateTime(), jw::EncodeDate(2024, 2, 29));
    EXPECT_EQ(jw::ToIsoDateTime(r[p.fieldIndex("visit_at")].asDateTime()), "2024-03-01 13:14:15");
    // A TIME value is read as a fraction of a day and keeps its sign: -01:30:00 is -1.5 hours, and
    // -1.5 / 24 gives -0.0625.
    EXPECT_DOUBLE_EQ(r[p.fieldIndex("visit_time")].asDateTime().value, -1.5 / 24);
    // The string is built with an explicit length of 3 because of the embedded NUL. The literal is
    // split after \xFF so that the A is not read as another hex digit.
    EXPECT_EQ(r[p.fieldIndex("photo")].bytes().data, std::string("\0\xFF" "A", 3));
    // Zero dates read as Null, NULL columns as Null.
    const jw::Row& z = p.rows[1];
    // Zero dates come back as Null rather than as a date value.
    EXPECT_TRUE(z[p.fieldIndex("visit_date")].isNull());
    EXPECT_TRUE(z[p.fieldIndex("visit_at")].isNull());
    EXPECT_TRUE(z[p.fieldIndex("name")].isNull());
    // count(*) arrives as LargeInt and Int64, not as Integer.
    jw::Packet count = s.query("select count(*) as cc from sql_probe");
    EXPECT_EQ(count.fields[0].type, FieldType::LargeInt);
    EXPECT_EQ(count.rows[0][0], Value(std::int64_t(2)));
}

// Thai text goes in and out unchanged, and is stored as the database's own bytes, whatever
// character set the connection asked for.
TEST(Session, ThaiRoundTripOnEveryWire) {
    // Each case gives the database's character set, the set the connection asks for, and whether
    // text then travels as UTF-8.
    struct Case { const char* dbCharset; const char* connCharset; bool utf8Wire; };
    const Case cases[] = {
        {"tis620", "tis620", false},
        {"tis620", "utf8mb4", true},
        {"utf8mb4", "utf8mb4", true},
        {"utf8mb4", "tis620", false},
    };
    // All four combinations of a tis620 or utf8mb4 database with a tis620 or utf8mb4 connection
    // are covered.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dbCharset) + " over " + c.connCharset);
        TestDatabase db(c.dbCharset);
        Session s;
        s.connect(WithCharset(db.params(), c.connCharset));
        EXPECT_EQ(s.charset(), c.connCharset);
        // Whether the wire carries UTF-8 depends only on the connection's set, never on the
        // database's set.
        EXPECT_EQ(s.wireIsUtf8(), c.utf8Wire);
        // The photo blob gets two raw bytes that must come back as they are, with no character
        // conversion.
        s.execute("insert into sql_probe (id,name,note,photo) values (1,'" + s.escape(kThai) + "','" +
                  s.escape(kThai) + "',x'E0B8')");
        // A tis620 database stores the Cp874 form of the text and a utf8mb4 database stores UTF-8.
        // The hex is read through the test database's own connection, so it shows the stored bytes
        // independently of the session under test.
        std::string stored = std::string(c.dbCharset) == "tis620" ? jw::Utf8ToCp874(kThai) : kThai;
        EXPECT_EQ(db.value("select hex(name) from sql_probe"), Hex(stored));
        EXPECT_EQ(db.value("select hex(note) from sql_probe"), Hex(stored));
        // The Thai text is used in the WHERE clause and as a selected literal too, so it must be
        // converted on the way out as well as on the way in.
        jw::Packet p = s.query("select name, note, photo, '" + kThai + "' as lit from sql_probe where name='" +
                               kThai + "'");
        ASSERT_EQ(p.rows.size(), 1u);
        EXPECT_EQ(p.rows[0][0].text(), kThai);
        EXPECT_EQ(p.rows[0][1].text(), kThai);
        EXPECT_EQ(p.rows[0][2].bytes().data, "\xE0\xB8");  // blobs are never converted
        EXPECT_EQ(p.rows[0][3].text(), kThai);
        // The name column's size stays 50 on every wire, whatever the character set of the
        // connection.
        EXPECT_EQ(p.fields[0].size, 50);
    }
}

// tis620 and latin1 are kept as they are; utf8mb3, cp1250 and utf8mb4 all become utf8mb4.
TEST(Session, ChooseCharsetKeepsThaiSingleByteSets) {
    EXPECT_EQ(Session::ChooseCharset("tis620"), "tis620");
    EXPECT_EQ(Session::ChooseCharset("latin1"), "latin1");
    EXPECT_EQ(Session::ChooseCharset("utf8mb3"), "utf8mb4");
    EXPECT_EQ(Session::ChooseCharset("utf8mb4"), "utf8mb4");
    EXPECT_EQ(Session::ChooseCharset("cp1250"), "utf8mb4");
}

// Latin1 databases of old installations hold TIS-620 bytes: the session keeps those bytes.
TEST(Session, Latin1DatabaseKeepsThaiBytes) {
    // The connection uses the set ChooseCharset picks for latin1, which is latin1 itself, so the
    // wire is not UTF-8.
    TestDatabase db("latin1");
    Session s;
    s.connect(WithCharset(db.params(), Session::ChooseCharset("latin1")));
    EXPECT_FALSE(s.wireIsUtf8());
    // The UTF-8 text goes through a latin1 wire, yet is stored as its Cp874 bytes and read back as
    // the same UTF-8, so the session converts both ways.
    s.execute("insert into serial values ('" + kThai + "', 1)");
    EXPECT_EQ(db.value("select hex(name) from serial"), Hex(jw::Utf8ToCp874(kThai)));
    EXPECT_EQ(s.query("select name from serial").rows.at(0).at(0).text(), kThai);
}

// The hook throws on every call, and the test checks that every statement still runs and is
// reported all the same.
TEST(Session, HookSeesEveryStatementWithItsOutcome) {
    TestDatabase db("tis620");
    Session s;
    std::vector<std::tuple<std::string, jw::StatementKind, bool>> seen;
    // Each event is recorded with its text, its kind and whether the server accepted it.
    s.setHook([&](const jw::StatementEvent& e) {
        seen.emplace_back(e.text, e.kind, e.accepted);
        throw std::runtime_error("hooks may fail without harm");
    });
    // The hook is set before connecting, yet the expected list starts with START TRANSACTION, so
    // nothing connect sends shows up in the list.
    s.connect(WithCharset(db.params(), "tis620"));
    s.begin();
    s.execute("insert into serial values ('" + kThai + "', 1)");
    // A statement the server refuses is reported with accepted set to false before the error is
    // raised.
    EXPECT_THROW(s.execute("insert into nowhere values (1)"), jw::DbError);
    s.query("select * from serial");
    // The server accepts this statement, so the hook reports it as accepted, but query raises
    // because no result set comes back.
    EXPECT_THROW(s.query("set @a = 1"), jw::DbError);
    // The rollback undoes the Thai insert, which is why serial ends up empty.
    s.rollback();
    using K = jw::StatementKind;
    const std::vector<std::tuple<std::string, K, bool>> expected = {
        {"START TRANSACTION", K::Transaction, true},
        {"insert into serial values ('" + kThai + "', 1)", K::Execute, true},
        {"insert into nowhere values (1)", K::Execute, false},
        {"select * from serial", K::Query, true},
        {"set @a = 1", K::Query, true},
        {"ROLLBACK", K::Transaction, true},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(db.count("select count(*) from serial"), 0);
}

// Server errors must keep their number, SQLSTATE and text, while a query without a result set
// raises the session's own message.
TEST(Session, ErrorsCarryTheServersText) {
    TestDatabase db;
    Session s;
    s.connect(db.params());
    try {
        s.query("select * from no_such_table");
        FAIL() << "no error";
    } catch (const jw::DbError& e) {
        EXPECT_EQ(e.code(), 1146u);
        EXPECT_EQ(e.sqlState(), "42S02");
        EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
    }
    try {
        s.query("set @a = 1");
        FAIL() << "no error";
    } catch (const jw::DbError& e) {
        EXPECT_STREQ(e.what(), "Can not open a Resultset");
    }
    // Neither error closes the connection.
    EXPECT_TRUE(s.connected());
    // A result set given to execute is read and dropped.
    EXPECT_NO_THROW(s.execute("select 1"));
    // A single multi-row insert reports both of its rows as affected.
    EXPECT_EQ(s.execute("insert into serial values ('a',1),('b',2)").affectedRows, 2u);
}

TEST(Session, UpdateCountsMatchedRows) {
    TestDatabase db;
    db.exec("insert into serial values ('a', 5)");
    Session s;
    s.connect(db.params());
    // With the default params the server counts matched rows, so setting 5 over the stored 5 still
    // reports 1.
    EXPECT_EQ(s.execute("update serial set serial_no=5 where name='a'").affectedRows, 1u);
    jw::ConnectParams p = db.params();
    // With foundRows off, the server counts only rows whose value actually changed, and here none
    // does.
    p.foundRows = false;
    Session changed;
    changed.connect(p);
    EXPECT_EQ(changed.execute("update serial set serial_no=5 where name='a'").affectedRows, 0u);
}

TEST(Session, TransactionsCommitAndRollBack) {
    TestDatabase db;
    Session s;
    s.connect(db.params());
    EXPECT_FALSE(s.inTransaction());
    s.begin();
    s.execute("insert into serial values ('a', 1)");
    // inTransaction stays true after the first statement inside the transaction.
    EXPECT_TRUE(s.inTransaction());
    s.rollback();
    EXPECT_FALSE(s.inTransaction());
    EXPECT_EQ(db.count("select count(*) from serial"), 0);
    s.begin();
    s.execute("insert into serial values ('b', 1)");
    // The test database reads through its own connection, so it cannot see rows before they are
    // committed.
    EXPECT_EQ(db.count("select count(*) from serial"), 0);  // not visible before the commit
    s.commit();
    EXPECT_EQ(db.count("select count(*) from serial"), 1);
}

TEST(Session, LostConnectionRaisesAndStaysClosed) {
    TestDatabase db;
    Session s;
    s.connect(db.params());
    // The session's server thread is killed from the test database's separate connection.
    db.exec("KILL " + std::to_string(s.threadId()));
    try {
        s.query("select 1");
        FAIL() << "no error";
    } catch (const jw::DbError& e) {
        EXPECT_NE(std::string(e.what()), "") << e.code();
        // Any of the three lost-connection codes is accepted here.
        EXPECT_TRUE(e.code() == 1927 || e.code() == 2013 || e.code() == 2006) << e.code() << " " << e.what();
    }
    EXPECT_FALSE(s.connected());
    // The session stays closed after the loss and raises again instead of reconnecting.
    EXPECT_THROW(s.query("select 1"), jw::DbError);  // no reconnect behind our back
}

TEST(Session, WrongPasswordRaisesAccessDenied) {
    TestDatabase db;
    jw::ConnectParams p = db.params();
    p.password = "wrong";
    Session s;
    try {
        s.connect(p);
        FAIL() << "connected";
    } catch (const jw::DbError& e) {
        // The server's refusal reaches the caller as a DbError, and the session is left
        // unconnected.
        EXPECT_EQ(e.code(), 1045u);
        EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos);
    }
    EXPECT_FALSE(s.connected());
}

TEST(Session, EscapeKeepsEveryByte) {
    TestDatabase db;
    Session s;
    s.connect(db.params());
    // The values cover quotes, backslashes, a NUL byte (hence the explicit length of 8), CR and
    // LF, Thai text next to quote characters, carets and the \x1a control byte.
    const std::string values[] = {"O'Neil", "a\\b", "say \"hi\"", std::string("nul\0byte", 8), "line\nbreak\r",
                                  "\\'", kThai + "'\\\"", "^^x^^", "\x1a"};
    int id = 0;
    for (const std::string& v : values) {
        SCOPED_TRACE(v);
        s.execute("insert into sql_probe (id, note) values (" + std::to_string(++id) + ",'" + s.escape(v) + "')");
        // Each value is read back through the test database's own connection and must match byte
        // for byte.
        EXPECT_EQ(db.value("select note from sql_probe where id=" + std::to_string(id)), v);
    }
}

// A transaction the server rolls back by itself (a deadlock) stays ended: nothing after it runs
// in autocommit and commit() does not report the lost writes as saved, until rollback() or a
// new begin().
TEST(Session, ServerRolledBackTransactionRefusesWhatFollows) {
    TestDatabase db;
    Session s;
    std::vector<std::pair<std::string, bool>> seen;
    // The hook records each statement's text and whether the server accepted it.
    s.setHook([&](const jw::StatementEvent& e) { seen.emplace_back(e.text, e.accepted); });
    s.connect(db.params());
    // Each pass ends the lost transaction in a different way: by commit, by rollback or by a new
    // begin.
    for (std::string ending : {"commit", "rollback", "begin"}) {
        SCOPED_TRACE(ending);
        s.begin();
        // This row is written before the deadlock and lost when the server rolls the transaction
        // back.
        s.execute("insert into sql_probe (id,name) values (1,'written before')");
        // ForceDeadlock sends the victim's statements through s, so this session is the one the
        // server rolls back.
        jw::DbError deadlock = jw::test::ForceDeadlock(db, [&](const std::string& sql) { s.execute(sql); });
        EXPECT_EQ(deadlock.code(), 1213u) << deadlock.what();
        // The session itself notices that the server ended the transaction.
        EXPECT_FALSE(s.inTransaction());
        // The list is cleared so that only statements sent after the deadlock are compared.
        seen.clear();
        try {
            s.execute("insert into sql_probe (id,name) values (2,'after')");
            // Running at all would mean the statement ran in autocommit outside the lost
            // transaction.
            ADD_FAILURE() << "a statement ran after the transaction was lost";
        } catch (const jw::DbError& e) {
            EXPECT_EQ(e.code(), 1213u);
            EXPECT_NE(std::string(e.what()).find("rolled back"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Deadlock"), std::string::npos) << e.what();
        }
        EXPECT_THROW(s.query("select * from sql_probe"), jw::DbError);
        // Both refused statements are reported with accepted set to false.
        EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                            {"insert into sql_probe (id,name) values (2,'after')", false},
                            {"select * from sql_probe", false}}));
        if (ending == "commit") {
            // commit raises instead of reporting the lost row as saved.
            EXPECT_THROW(s.commit(), jw::DbError);
        }
        if (ending == "rollback") s.rollback();
        if (ending == "begin") s.begin();
        // The row written before the deadlock is gone in every pass.
        EXPECT_EQ(db.count("select count(*) from sql_probe"), 0);
        // The session works as before once the transaction is ended.
        s.execute("insert into sql_probe (id,name) values (3,'next')");
        if (ending == "begin") s.commit();
        EXPECT_EQ(db.count("select count(*) from sql_probe"), 1);
        // The table is emptied so the next pass starts from zero rows.
        s.execute("delete from sql_probe");
    }
    // A statement error that leaves the transaction open changes nothing.
    s.begin();
    s.execute("insert into sql_probe (id,name) values (1,'a')");
    // A duplicate key error leaves the transaction open, so both the first and the third insert
    // are committed.
    EXPECT_THROW(s.execute("insert into sql_probe (id,name) values (1,'dup')"), jw::DbError);
    s.execute("insert into sql_probe (id,name) values (2,'b')");
    s.commit();
    EXPECT_EQ(db.count("select count(*) from sql_probe"), 2);
}

// A failing statement that commits implicitly (the server commits before it runs a CREATE, ALTER
// or DROP) ends the transaction with the earlier rows stored: what follows says so, not that
// nothing was saved, and nothing runs on in autocommit.
TEST(Session, AFailingImplicitCommitSaysTheEarlierStatementsWereSaved) {
    TestDatabase db;
    Session s;
    s.connect(db.params());
    // The first statement fails because sql_probe already exists; the other two name a table that
    // does not exist.
    const char* statements[] = {"create table sql_probe (id int)", "drop table no_such_table",
                                "alter table no_such_table add c int"};
    // Counts the rows that must be stored, one inserted per pass.
    int stored = 0;
    for (const char* failing : statements) {
        SCOPED_TRACE(failing);
        s.begin();
        s.execute("insert into sql_probe (id,name) values (" + std::to_string(++stored) + ",'before')");
        EXPECT_THROW(s.execute(failing), jw::DbError);
        // The session treats the implicit commit as the end of the transaction even though the
        // statement failed.
        EXPECT_FALSE(s.inTransaction());
        // Pass k=0 tries another statement and pass k=1 tries commit; both must raise the message
        // saying the earlier rows were saved.
        for (int k = 0; k < 2; ++k) {
            try {
                if (k == 0) s.execute("insert into sql_probe (id,name) values (99,'after')");
                else s.commit();
                ADD_FAILURE() << "no error";
            } catch (const jw::DbError& e) {
                const std::string text = e.what();
                EXPECT_NE(text.find("committed"), std::string::npos) << text;
                EXPECT_NE(text.find("before it were saved"), std::string::npos) << text;
                EXPECT_EQ(text.find("nothing of it was saved"), std::string::npos) << text;
            }
        }
        // The server committed the earlier rows, so the count grows by one per pass, while row 99
        // never ran.
        EXPECT_EQ(db.count("select count(*) from sql_probe"), stored);
        EXPECT_EQ(db.count("select count(*) from sql_probe where id=99"), 0);
    }
}

// The before-commit step runs inside the transaction, after its statements and before COMMIT;
// when it fails, the commit fails and the transaction is rolled back whole.
TEST(Session, BeforeCommitStepIsPartOfTheTransaction) {
    TestDatabase db;
    Session s;
    std::vector<std::string> seen;
    s.setHook([&](const jw::StatementEvent& e) { seen.push_back(e.text); });
    s.connect(db.params());
    bool fail = false;
    // The step gets the session itself and sends its statements inside the open transaction.
    s.setBeforeCommit([&](Session& session) {
        EXPECT_TRUE(session.inTransaction());
        session.execute("insert into serial values ('copy', 1)");
        // 'copy' already exists from the line above, so this insert fails on a duplicate key.
        if (fail) session.execute("insert into serial values ('copy', 2)");   // duplicate key
    });
    s.begin();
    s.execute("insert into sql_probe (id,name) values (1,'a')");
    s.commit();
    // The step's statement is reported between the transaction's own statements and COMMIT.
    EXPECT_EQ(seen, (std::vector<std::string>{"START TRANSACTION", "insert into sql_probe (id,name) values (1,'a')",
                                             "insert into serial values ('copy', 1)", "COMMIT"}));
    EXPECT_EQ(db.count("select count(*) from serial"), 1);

    // The row is removed through the test database's connection so the next 'copy' insert starts
    // fresh.
    db.exec("delete from serial");
    fail = true;
    seen.clear();
    s.begin();
    s.execute("insert into sql_probe (id,name) values (2,'b')");
    EXPECT_THROW(s.commit(), jw::DbError);
    // After the failed step the session ends the transaction with ROLLBACK.
    EXPECT_EQ(seen.back(), "ROLLBACK");
    EXPECT_FALSE(s.inTransaction());
    EXPECT_EQ(db.count("select count(*) from serial"), 0);
    // The rollback removes both the step's row and the transaction's own row.
    EXPECT_EQ(db.count("select count(*) from sql_probe where id=2"), 0);
    // Statements outside a transaction do not run it.
    s.execute("insert into sql_probe (id,name) values (3,'c')");
    EXPECT_EQ(db.count("select count(*) from serial"), 0);
}

// One session hook, any number of listeners: each added one hears every statement until its
// subscription goes, one that throws disturbs neither the statement nor the others, and the
// list may change while a statement is being reported.
TEST(StatementStream, ListenersComeAndGo) {
    TestDatabase db;
    Session s;
    // The stream is held in a unique_ptr so that it can be destroyed before its subscriptions.
    auto stream = std::make_unique<jw::StatementStream>();
    // The single session hook forwards every event to the stream.
    s.setHook([&](const jw::StatementEvent& e) { (*stream)(e); });
    s.connect(db.params());
    std::vector<std::string> a, b, late;
    // This starts out empty; its id() is false until subB fills it.
    jw::StatementStream::Subscription lateSub;
    auto subA = stream->add([&](const jw::StatementEvent& e) { a.push_back(e.text); });
    auto thrower = stream->add([](const jw::StatementEvent&) { throw std::runtime_error("listener fault"); });
    auto subB = stream->add([&](const jw::StatementEvent& e) {
        b.push_back(e.text);
        // The late listener is added during the first report only, because the id check stops any
        // second add.
        if (!lateSub.id()) lateSub = stream->add([&](const jw::StatementEvent& e2) { late.push_back(e2.text); });
    });
    // The late listener is not yet counted.
    EXPECT_EQ(stream->size(), 3u);
    // The throwing listener's exception reaches neither the statement nor the listeners after it.
    EXPECT_NO_THROW(s.execute("insert into serial values ('a', 1)"));
    EXPECT_EQ(a, std::vector<std::string>{"insert into serial values ('a', 1)"});
    EXPECT_EQ(b, a);
    EXPECT_EQ(late, std::vector<std::string>{}) << "added during a statement: hears the next one";
    // remove by id returns true the first time and false for an id that has already gone.
    EXPECT_TRUE(stream->remove(subA.id()));
    EXPECT_FALSE(stream->remove(subA.id()));
    // The handle's remove does the same as removing by id.
    subB.remove();
    // Only the late listener hears this statement; the thrower is still subscribed but has no
    // effect.
    s.query("select 1");
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(b.size(), 1u);
    EXPECT_EQ(late, std::vector<std::string>{"select 1"});
    {
        // The scoped subscription ends with its block, so `a` hears select 2 but not select 3.
        auto scoped = stream->add([&](const jw::StatementEvent& e) { a.push_back(e.text); });
        s.query("select 2");
    }
    s.query("select 3");
    EXPECT_EQ(a.back(), "select 2");
    // A subscription may outlive its stream.
    stream.reset();
    s.setHook(nullptr);
    lateSub.remove();
    thrower = jw::StatementStream::Subscription();
    EXPECT_EQ(db.count("select count(*) from serial"), 1);
}

// A CALL sends a status after its rows; it is read, so the next statement runs.
TEST(Session, ProcedureCallsLeaveTheSessionUsable) {
    TestDatabase db;
    // Each procedure leaves a different kind of response: two rows, two result sets, a late error,
    // or no result set.
    db.exec("create procedure two_rows() begin select 1 as a union select 2; end");
    db.exec("create procedure two_sets() begin select 1 as a; select 2 as b; end");
    db.exec("create procedure fails_late() begin select 1 as a; select * from no_such_table; end");
    db.exec("create procedure no_rows() begin update serial set serial_no=1 where name='none'; end");
    Session s;
    s.connect(db.params());
    EXPECT_EQ(s.query("call two_rows()").rows.size(), 2u);
    // Only the first of the two result sets is returned; the rest is read so the next statement
    // can run.
    EXPECT_EQ(s.query("call two_sets()").fields.at(0).name, "a");
    // An error in a later result set still raises.
    EXPECT_THROW(s.query("call fails_late()"), jw::DbError);
    // Without any result set, query raises just as it does for "set @a = 1".
    EXPECT_THROW(s.query("call no_rows()"), jw::DbError);   // Can not open a Resultset
    // execute accepts both procedures, with and without rows.
    EXPECT_NO_THROW(s.execute("call two_sets()"));
    EXPECT_NO_THROW(s.execute("call no_rows()"));
    EXPECT_TRUE(s.connected());
    // The session still answers normally afterwards.
    EXPECT_EQ(s.query("select 7").rows.at(0).at(0).asInt(), 7);
}

// FLOAT and DOUBLE columns read the same under a locale whose decimal separator is a comma.
TEST(Session, FloatsDoNotDependOnTheProcessLocale) {
    TestDatabase db;
    db.exec("insert into sql_probe (id, ratio) values (1, 0.25)");
    Session s;
    s.connect(db.params());
    // The comma locale is set after connecting, so it affects only how the values are parsed.
    CommaDecimalLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma can be made here";
    jw::Packet p = s.query("select ratio, cast(1.5 as double) as d, -12.5e-3 as e from sql_probe");
    ASSERT_EQ(p.rows.size(), 1u);
    // Exact comparisons work here because each parsed value must equal the compiler's own literal:
    // 0.25 and 1.5 in binary, and -12.5e-3 as -0.0125.
    EXPECT_EQ(p.rows[0][0].asFloat(), 0.25);
    EXPECT_EQ(p.rows[0][1].asFloat(), 1.5);
    EXPECT_EQ(p.rows[0][2].asFloat(), -0.0125);
}

// A server that imposes its own character set on the connection (skip-character-set-client-
// handshake, usual beside tis620 databases) is followed: texts travel in that set, and String
// fields keep their size, so that no text is cut short. An account's init_connect stands in for
// the server option here; it touches this test's own account only.
TEST(Session, FollowsACharacterSetTheServerImposes) {
    TestDatabase db("tis620");
    // The process id makes the account name unique to this test run.
    const std::string user = "jwcs" + std::to_string(getpid());
    db.exec("create user '" + user + "'@'%' identified by 'pw-" + user + "'");
    db.exec("grant all on `" + db.name() + "`.* to '" + user + "'@'%'");
    // A NULL init_connect is saved as empty text.
    const std::string saved = db.value("select @@global.init_connect").value_or("");
    std::string init = "set ";
    // Each variable is set to tis620 only when the connecting user is this account, and otherwise
    // keeps its own value. The ", " separator is added once init is longer than "set ".
    for (const char* var : {"character_set_client", "character_set_connection", "character_set_results"})
        init += std::string(init.size() > 4 ? ", " : "") + var + "=if(substring_index(user(),'@',1)='" + user +
                "','tis620',@@" + var + ")";
    // The global init_connect applies to connections made from now on.
    db.exec("set global init_connect=\"" + init + "\"");
    // The destructor restores init_connect and drops the account when the test ends, including
    // when an assertion returns early.
    struct Restore {
        TestDatabase& db;
        std::string saved, user;
        ~Restore() {
            db.exec("set global init_connect='" + saved + "'");
            db.exec("drop user '" + user + "'@'%'");
        }
    } restore{db, saved, user};

    // The connection asks for utf8mb4, but init_connect switches it to tis620.
    jw::ConnectParams p = WithCharset(db.params(), "utf8mb4");
    p.user = user;
    p.password = "pw-" + user;
    Session s;
    s.connect(p);
    // The session reports the set the server applied, not the one it asked for.
    EXPECT_EQ(s.charset(), "tis620");
    EXPECT_FALSE(s.wireIsUtf8());
    s.execute("insert into sql_probe (id,name) values (1,'" + s.escape(kThai) + "')");
    // The Thai text is stored as Cp874 bytes, so the session encoded it for the imposed set.
    EXPECT_EQ(db.value("select hex(name) from sql_probe"), Hex(jw::Utf8ToCp874(kThai)));
    jw::Packet rows = s.query("select name from sql_probe");
    // The field size stays 50 under the imposed set too, so no text is cut short.
    EXPECT_EQ(rows.fields.at(0).size, 50);
    EXPECT_EQ(rows.rows.at(0).at(0).text(), kThai);
}
