// Results taken row by row as the server sends them: into a client dataset, through a callback
// that fails, and from a connection the server ends half-way.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/data/clientdataset.h"
#include "platform/db/session.h"
#include "tests/support/testdb/testdb.h"

using jw::Session;
using jw::test::kThai;
using jw::test::TestDatabase;

namespace {

// Returns a copy with only the charset replaced, so the database's own parameters stay as they
// were for each loop pass.
jw::ConnectParams WithCharset(jw::ConnectParams p, const char* cs) {
    p.charset = cs;
    return p;
}

}  // namespace

TEST(StreamedResult, DataSetHoldsWhatTheWholeResultGives) {
    // Each pass builds its own database and session with that charset, so the Thai text goes
    // through a single-byte and a multi-byte connection charset in turn.
    for (const char* cs : {"tis620", "utf8mb4"}) {
        SCOPED_TRACE(cs);
        TestDatabase db(cs);
        Session s;
        s.connect(WithCharset(db.params(), cs));
        db.exec("create table probe (id int primary key, name varchar(40), price decimal(10,2), d date, "
                "t datetime, b varbinary(8), n bigint unsigned) default charset=" + std::string(cs));
        // Row 1 fills every column, including the unsigned bigint maximum and binary bytes. Row 2
        // is all NULL. Row 3 holds empty strings, a negative decimal, a leap day and zero. The
        // session escapes kThai under its own connection charset.
        s.execute("insert into probe values (1,'" + s.escape(kThai) + "',12.50,'2021-03-06','2021-03-06 10:11:12',"
                  "x'00E0',18446744073709551615), (2,NULL,NULL,NULL,NULL,NULL,NULL), (3,'',-0.01,'2000-02-29',"
                  "'1999-12-31 23:59:59','',0)");
        // Clearing sql_mode on db's connection lets row 4's zero dates be stored; session s keeps
        // its own mode.
        db.exec("set session sql_mode=''");
        db.exec("insert into probe (id, d, t) values (4, '0000-00-00', '0000-00-00 00:00:00')");
        int queries = 0;
        // Counts only Query statements the server accepted; the bool adds as 0 or 1.
        s.setHook([&](const jw::StatementEvent& e) { queries += e.accepted && e.kind == jw::StatementKind::Query; });
        const char* sql = "select * from probe order by id";
        jw::ClientDataSet whole(s.query(sql)), streamed;
        streamed.SetDataFromQuery(s, sql);
        // One query for the whole result and one for the streamed one, so streaming sends the
        // select only once.
        EXPECT_EQ(queries, 2);
        jw::Packet a = whole.Data(), b = streamed.Data();
        ASSERT_EQ(a.fields.size(), b.fields.size());
        for (size_t i = 0; i < a.fields.size(); ++i) {
            EXPECT_EQ(a.fields[i].name, b.fields[i].name);
            EXPECT_EQ(a.fields[i].type, b.fields[i].type);
            EXPECT_EQ(a.fields[i].size, b.fields[i].size);
            EXPECT_EQ(a.fields[i].key, b.fields[i].key);
        }
        // Four rows: ids 1 to 3 and the zero-date row 4.
        ASSERT_EQ(b.rows.size(), 4u);
        EXPECT_EQ(a.rows, b.rows);
        streamed.First();
        EXPECT_EQ(streamed.FieldByName("name").AsString(), kThai);
        // A query that matches no rows still leaves the dataset active, only empty.
        streamed.SetDataFromQuery(s, "select * from probe where id > 9");
        EXPECT_TRUE(streamed.Active());
        EXPECT_TRUE(streamed.IsEmpty());
        // A server error reaches the caller as DbError and leaves the dataset inactive.
        EXPECT_THROW(streamed.SetDataFromQuery(s, "select * from no_such_table"), jw::DbError);
        EXPECT_FALSE(streamed.Active());
        EXPECT_THROW(streamed.SetDataFromQuery(s, "do 1"), jw::DbError);   // no result set
        // After both failures the same session still answers and sees all four rows.
        EXPECT_EQ(s.query("select count(*) from probe").rows[0][0].asInt(), 4);
    }
}

TEST(StreamedResult, AFailingCallbackLeavesTheSessionUsable) {
    TestDatabase db;
    Session s;
    s.connect(db.params());
    int seen = 0;
    // The result is far longer than ten rows, so the callback throws while most of it is still
    // unread; the first callback does nothing.
    EXPECT_THROW(s.queryEach("select seq, repeat('x', 200) from seq_1_to_200000", [](auto&) {},
                             [&](jw::Row&) {
                                 if (++seen == 10) throw std::runtime_error("stop");
                             }),
                 std::runtime_error);
    EXPECT_EQ(seen, 10);
    EXPECT_TRUE(s.connected());
    // The next query gets its own answer, so none of the unread rows of the aborted result are
    // mistaken for it.
    EXPECT_EQ(s.query("select 7").rows[0][0].asInt(), 7);
}

TEST(StreamedResult, AResultTheServerBreaksOffRaisesAndClosesTheSession) {
    TestDatabase db;
    Session s;
    s.connect(db.params());
    bool accepted = true;
    // Keeps the accepted flag of the last reported statement, which must end false for the broken
    // query.
    s.setHook([&](const jw::StatementEvent& e) { accepted = e.accepted; });
    long rows = 0;
    try {
        s.queryEach("select seq, repeat('x', 500) from seq_1_to_5000000", [](auto&) {}, [&](jw::Row&) {
            // On the first row another connection kills this session's server thread, so the rest
            // of the result never arrives.
            if (++rows == 1) db.exec("KILL " + std::to_string(s.threadId()));
        });
        FAIL() << "no error after " << rows << " rows";
    } catch (const jw::DbError& e) {
        EXPECT_TRUE(e.code() == 1927 || e.code() == 2013 || e.code() == 2006 || e.code() == 2026) << e.code() << " " << e.what();
    }
    // Fewer rows than the result holds were delivered, so the error came in the middle of the
    // stream.
    EXPECT_LT(rows, 5000000);
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(s.connected());
}
