// The SQL access layer and the data module on a real server.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "platform/core/codec.h"
#include "platform/core/messages.h"
#include "tests/support/testdb/module.h"

using jw::Value;
using jw::test::ConnectedModule;
using jw::test::Hex;
using jw::test::kThai;
using jw::test::kThai2;

namespace {

// One statement the main session reported: the text as it went out, whether it ran as a command
// (Execute) or as a query (Query), and the accepted flag from the event.
struct Seen {
    std::string text;
    jw::StatementKind kind;
    bool accepted;
};

// Records what the main session sends.
struct Recorder {
    // Filled in the order the events arrive, so the tests can count how many statements one call
    // sent and compare their texts.
    std::vector<Seen> seen;
    // Subscribes when the Recorder is built, and the lambda captures this, so events land in this
    // Recorder's own list; each test builds its Recorder after its setup so setup statements are
    // not counted.
    jw::StatementStream::Subscription listener =
        DSDM->DSDBMonitor.add([this](const jw::StatementEvent& e) { seen.push_back({e.text, e.kind, e.accepted}); });
};

}  // namespace

// Both modes run one list of cases; the into flag picks GetDataSetInto, which fills a dataset, or
// GetDataSet, which returns a packet.
TEST(GetDataSet, CommandsAndQueries) {
  // GetDataSetInto runs the same texts straight into a dataset.
  for (bool into : {false, true}) {
    SCOPED_TRACE(into ? "GetDataSetInto" : "GetDataSet");
    // A fresh module per mode, so each pass starts from the same serial rows and the final
    // group_concat check applies to both passes.
    ConnectedModule m;
    m.db.exec("insert into serial values ('a',1),('b',NULL)");
    m.db.exec("create procedure serial_rows() begin select * from serial; end");
    // The first SELECT succeeds before the missing table is reached, so the call must still raise
    // rather than return the first result.
    m.db.exec("create procedure serial_fails_late() begin select 1; select * from no_such_table; end");
    m.db.exec("create procedure serial_adds_e() begin insert into serial values ('e', 6); end");
    struct Case {
        const char* sql;
        bool command;       // executed and given back as an empty packet
        int rows;           // rows of the packet of a query; -1: ran without a result set
        const char* error;  // part of the error text, when it raises
    };
    // Traced against the final check: a becomes 2, b stays NULL (shown '-'), c is inserted as 3
    // and then set to 5 by the commented UPDATE, d comes from REPLACE and e from the procedure.
    const Case cases[] = {
        {"  update serial set serial_no=2 where name=\"a\"", true, 0, nullptr},
        {"\r\n\tinsert into serial values (\"c\", 3)", true, 0, nullptr},
        {"call serial_rows()", false, 3, nullptr},           // the statements after it still run
        {"call serial_fails_late()", false, 0, "no_such_table"},
        {"select 1", false, 1, nullptr},
        {"select * from serial where name=\"a\"", false, 1, nullptr},
        {"show tables like \"serial\"", false, 1, nullptr},
        {"select * from serial where name=\"nobody\"", false, 0, nullptr},
        {"INSERTS into serial", true, 0, "syntax"},            // taken as a command by its prefix
        // A query without a result set has run: an empty packet, no error that invites a retry.
        {"replace into serial values (\"d\", 4)", false, -1, nullptr},
        {"set @a = 1", false, -1, nullptr},
        {"call serial_adds_e()", false, -1, nullptr},
        {"/* note */ update serial set serial_no=5 where name=\"c\"", false, -1, nullptr},
        {"select * from no_such_table", false, 0, "no_such_table"},
    };
    // Each case gets its own Recorder, so exactly one reported statement shows that the call
    // neither retried nor ran anything extra.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Recorder rec;
        jw::ClientDataSet ds;
        // On the error path the call must throw DbError whose text contains the expected fragment;
        // reaching ADD_FAILURE means nothing was raised.
        if (c.error) {
            try {
                if (into) GetDataSetInto(ds, c.sql);
                else GetDataSet(c.sql);
                ADD_FAILURE() << "no error";
            } catch (const jw::DbError& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
            // A failed load must leave the dataset closed, not half filled.
            EXPECT_FALSE(ds.Active());
        } else if (into) {
            GetDataSetInto(ds, c.sql);
            // A command or a statement with no result set leaves the dataset without fields; rows
            // of -1 is clamped to 0 by std::max for the record count.
            EXPECT_EQ(ds.FieldCount() == 0, c.command || c.rows < 0);
            EXPECT_EQ(ds.RecordCount(), std::max(c.rows, 0));
        } else {
            jw::Packet p = GetDataSet(c.sql);
            // Same rule for the packet: empty for commands and for queries without a result set,
            // otherwise one entry in rows per result row.
            EXPECT_EQ(p.empty(), c.command || c.rows < 0);
            EXPECT_EQ(int(p.rows.size()), std::max(c.rows, 0));
        }
        // One event per call, including the failing ones, so a failed statement is never sent
        // again.
        ASSERT_EQ(rec.seen.size(), 1u);
        // The kind comes from the text's leading word after whitespace: "  update" and
        // "\r\n\tinsert" count as commands, "INSERTS" also does, and a leading comment makes the
        // UPDATE a query.
        EXPECT_EQ(rec.seen[0].kind, c.command ? jw::StatementKind::Execute : jw::StatementKind::Query);
        // The reported text is the ConvertQuotes form of the input, not the raw string.
        EXPECT_EQ(rec.seen[0].text, ConvertQuotes(c.sql));
    }
    // The commands, the REPLACE, the CALL and the commented UPDATE ran, each once.
    EXPECT_EQ(m.db.value("select group_concat(name,'=',ifnull(serial_no,'-') order by name) from serial"),
              "a=2,b=-,c=5,d=4,e=6");
    // SQLLock is free again after the errors.
    EXPECT_TRUE(SQLLock.try_lock());
    // try_lock succeeding proves no failing case left SQLLock held; releasing it lets the next
    // pass and later tests take it.
    SQLLock.unlock();
  }
}

// GetSQLData gives the first column of the first row as a typed Value, or Null when there is no
// row, the column is NULL, or the statement is a command.
TEST(GetSQLData, FirstValueOrNull) {
    ConnectedModule m;
    // Row 1 fills every column and row 2 leaves them NULL, so the cases can tell a NULL column
    // apart from a missing row.
    m.db.exec("insert into sql_probe (id,name,amount,visit_date) values (1,'x',2.50,'2024-01-31'),(2,NULL,NULL,NULL)");
    struct Case { const char* sql; Value expected; };
    const Case cases[] = {
        {"select name from sql_probe where id=1", Value("x")},
        {"select name from sql_probe where id=2", Value()},        // NULL column
        {"select name from sql_probe where id=3", Value()},        // no row
        {"select count(*) from sql_probe", Value(std::int64_t(2))},
        {"select amount from sql_probe where id=1", Value(jw::Decimal{"2.50"})},
        {"select visit_date from sql_probe where id=1", Value(jw::EncodeDate(2024, 1, 31))},
        {"select \"\"", Value("")},                                 // empty text is not Null
        {"delete from sql_probe where id=99", Value()},            // a command gives no row
    };
    // Value equality checks the type too: count(*) must come back as int64, amount as Decimal
    // "2.50", and visit_date as an encoded date.
    for (const Case& c : cases) EXPECT_EQ(GetSQLData(c.sql), c.expected) << c.sql;
    // A Null converts to empty text with asText.
    EXPECT_EQ(GetSQLData("select name from sql_probe where id=2").asText(), "");
    // A Null does not convert to an integer: asInt raises ConvertError, so callers must check for
    // Null first.
    EXPECT_THROW(GetSQLData("select name from sql_probe where id=3").asInt(), jw::ConvertError);
}

// GetSQLSubQueryData joins a column's values with commas so the result can be placed inside IN (
// ... ).
TEST(GetSQLSubQueryData, ListsForInClauses) {
    ConnectedModule m;
    // Row 2 holds a single quote and NULLs, and row 3 holds double quotes, to exercise the
    // escaping and the NULL forms.
    m.db.exec("insert into sql_probe (id,name,small_no,big_no) values (1,'a',5,10),(2,'O''Neil',NULL,NULL),"
              "(3,'say \"x\"',-2,30)");
    struct Case { const char* sql; const char* list; };
    // As the cases show, integer columns are written bare with NULL as -1, and text is
    // single-quoted with ' written as \' and " as \^^. BIGINT and count(*) are quoted like text,
    // with NULL as ''. An empty result gives -999 for integer columns and "" for everything else.
    const Case cases[] = {
        {"select id from sql_probe order by id", "1,2,3"},
        {"select small_no from sql_probe order by id", "5,-1,-2"},              // NULL gives -1
        {"select name from sql_probe order by id", "'a','O\\'Neil','say \\^^x\\^^'"},   // escaped for ConvertQuotes
        {"select big_no from sql_probe order by id", "'10','','30'"},           // BIGINT is text
        {"select count(*) from sql_probe", "'3'"},
        {"select id from sql_probe where id>9", "-999"},
        {"select small_no from sql_probe where id>9", "-999"},
        {"select name from sql_probe where id>9", "\"\""},
        {"select count(*) from sql_probe group by name having count(*)>5", "\"\""},
        {"select big_no from sql_probe where id>9", "\"\""},
    };
    // The expected list is compared as exact text, so any change to quoting or separators shows up
    // here.
    for (const Case& c : cases) EXPECT_EQ(GetSQLSubQueryData(c.sql), c.list) << c.sql;
    // The empty text list becomes an empty literal in a statement.
    EXPECT_EQ(GetSQLData("select count(*) from sql_probe where name in (" +
                         GetSQLSubQueryData("select name from sql_probe where id>9") + ")"),
              Value(std::int64_t(0)));
}

// Whatever the values hold, the list selects exactly their rows: a DELETE with it removes them
// and nothing else.
TEST(GetSQLSubQueryData, HostileValuesSelectExactlyTheirRows) {
    // Quote, backslash and caret mixes, plus text shaped like SQL; if any one of them ends a
    // literal early, the IN list or the DELETE would match the wrong rows.
    const std::vector<std::string> hostile = {
        "x\\", ") or 1=1 -- ", "^^", "a^^b", "\"", "'", "\\'", "^", "'); delete from sql_probe; --",
        "\\", "a\"b'c\\d^e", "\\^^", "^^'", kThai + "'\\"};
    // Values that partly overlap the hostile ones (for example "^^^" and "a"), so a list that
    // matched too much would remove them.
    const std::vector<std::string> innocent = {"x", "1", "a", "b", "or", "^^^", "ab", kThai};
    // Both charsets are checked because the tis620 connection is not UTF-8 on the wire, which
    // changes how the Thai bytes sit next to the escapes.
    for (const char* charset : {"utf8mb4", "tis620"}) {
        SCOPED_TRACE(charset);
        ConnectedModule m(charset);
        int id = 1;
        // Innocent rows get ids 1 to 8 and go in through QuotedSQL by way of GetDataSet, the same
        // path the application uses.
        for (const std::string& v : innocent) GetDataSet("insert into sql_probe (id,name) values (" + std::to_string(id++) + "," + QuotedSQL(v) + ")");
        // Hostile rows start at 100, so "id >= 100" selects only them.
        id = 100;
        for (const std::string& v : hostile) GetDataSet("insert into sql_probe (id,name) values (" + std::to_string(id++) + "," + QuotedSQL(v) + ")");
        const std::string list = GetSQLSubQueryData("select name from sql_probe where id >= 100 order by id");
        // Exactly as many matches as hostile values (14); the list is printed on failure to show
        // which literal went wrong.
        EXPECT_EQ(GetSQLData("select count(*) from sql_probe where name in (" + list + ")"),
                  Value(std::int64_t(hostile.size())))
            << list;
        GetDataSet("delete from sql_probe where name in (" + list + ")");
        std::vector<std::string> left;
        // A NULL name shows as "<NULL>", so a value that was stored as NULL cannot pass for an
        // innocent one.
        for (auto& r : m.db.rows("select name from sql_probe order by id")) left.push_back(r[0].value_or("<NULL>"));
        // Only the innocent values remain, in id order, so the DELETE removed every hostile row
        // and nothing else.
        EXPECT_EQ(left, innocent) << list;
    }
}

// GetListFromQuery refills the global SQLResultList with the first column of each row and returns
// a reference to it.
TEST(GetListFromQuery, RefillsTheOneList) {
    ConnectedModule m;
    m.db.exec("insert into serial values ('b',2),('a',NULL),('c',3)");
    // A caller that keeps this reference sees every later refill, because there is only one list.
    std::vector<std::string>& list = GetListFromQuery("select serial_no from serial order by name");
    EXPECT_EQ(&list, &SQLResultList);
    // Ordered by name: a's NULL becomes "", then b's 2 and c's 3.
    EXPECT_EQ(list, (std::vector<std::string>{"", "2", "3"}));
    GetListFromQuery("select name from serial where name=\"c\"");
    EXPECT_EQ(list, std::vector<std::string>{"c"});   // the kept reference sees the new rows
    // A query with no rows leaves the list empty rather than keeping the earlier contents.
    GetListFromQuery("select name from serial where name=\"none\"");
    EXPECT_TRUE(list.empty());
}

TEST(DataRequest, ExecConvention) {
    ConnectedModule m;
    m.db.exec("insert into serial values ('a',1),('b',2),('x',3)");
    // Captures every message the data module shows, so the final check proves a failing EXEC stays
    // silent.
    jw::MessageCapture messages;
    struct Case { const char* request; const char* after; bool runs; };
    // Rows carry over from case to case: a is deleted first, the misspelled DELETE and the
    // non-EXEC requests change nothing, and the last request renames x to y.
    const Case cases[] = {
        {"EXEC delete from serial where name=\"a\"", "b=2,x=3", true},
        {"EXEC delete fro serial", "b=2,x=3", true},                         // error dropped
        {"select * from serial", "b=2,x=3", false},                           // runs nothing
        {"exec delete from serial", "b=2,x=3", false},                        // upper case only
        {" EXEC delete from serial", "b=2,x=3", false},
        {"EXEC update serial set name=^^y^^ where name=\"x\"", "b=2,y=3", true},  // ^^ ends as '
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        Recorder rec;
        // The request always returns Null, whether it ran, failed, or was ignored.
        EXPECT_TRUE(DSDM->ReportProviderDataRequest(Value(c.request)).isNull());
        // Only a request starting with exactly "EXEC " (upper case, no leading space) sends one
        // statement, which is the text after the prefix.
        EXPECT_EQ(rec.seen.size(), c.runs ? 1u : 0u);
        EXPECT_EQ(m.db.value("select group_concat(name,'=',serial_no order by name) from serial"), c.after);
    }
    // A Null request is accepted and also returns Null.
    EXPECT_TRUE(DSDM->ReportProviderDataRequest(Value()).isNull());
    EXPECT_TRUE(messages.messages().empty());
}

// Values with quotes, carets, backslashes and Thai text go into statements through EscapeSQL and
// come back exactly, on both kinds of database.
TEST(EscapeSQL, ValuesComeBackUnchanged) {
    // Quotes, backslashes, carets, the LIKE wildcards % and _, Thai text, and a trailing backslash
    // that could escape a closing quote.
    const std::string values[] = {
        "O'Neil", "say \"hi\"", "back\\slash", "\\'", "\\\"", "^^x^^", "^\"", "a^b", "''\"\"",
        "%_", kThai, kThai + "'\"\\^^", "end\\",
    };
    for (const char* charset : {"utf8mb4", "tis620"}) {
        SCOPED_TRACE(charset);
        ConnectedModule m(charset);
        int id = 0;
        for (const std::string& v : values) {
            SCOPED_TRACE(v);
            ++id;
            // The same value goes into name inside double quotes through EscapeSQL, and into note
            // through QuotedSQL, so both escaping paths are checked in one statement.
            GetDataSet("insert into sql_probe (id, name, note) values (" + std::to_string(id) + ", \"" +
                       EscapeSQL(v) + "\", " + QuotedSQL(v) + ")");
            // Read with the test database's own session, so the stored value is checked apart from
            // the layer's decoding.
            EXPECT_EQ(m.db.value("select note from sql_probe where id=" + std::to_string(id)), v);
            // The lookup by note needs QuotedSQL to match byte for byte, and the name it returns
            // shows EscapeSQL stored the value unchanged.
            EXPECT_EQ(GetSQLData("select name from sql_probe where note=" + QuotedSQL(v)), Value(v));
        }
    }
}

// Thai text through GetDataSet and UpdateDelta: the stored bytes are the database's own encoding.
TEST(ThaiText, StoredAndReadBackUnchanged) {
    for (const char* charset : {"tis620", "utf8mb4"}) {
        SCOPED_TRACE(charset);
        ConnectedModule m(charset);
        // A tis620 database stores CP874 bytes, while a utf8mb4 database stores the UTF-8 text
        // itself.
        const bool tis = std::string(charset) == "tis620";
        // The expected hex for a stored value: the CP874 encoding of the UTF-8 text on tis620, the
        // UTF-8 bytes themselves otherwise.
        auto stored = [&](const std::string& s) { return Hex(tis ? jw::Utf8ToCp874(s) : s); };
        // The main connection speaks UTF-8 on the wire only for the utf8mb4 database.
        EXPECT_EQ(DSDM->DSDBConnection.wireIsUtf8(), !tis);

        GetDataSet("insert into sql_probe (id, name, note) values (1, " + QuotedSQL(kThai) + ", " +
                   QuotedSQL(kThai) + ")");
        // hex() on the server shows the raw stored bytes, so a second conversion or a missing one
        // would change this string.
        EXPECT_EQ(m.db.value("select hex(name) from sql_probe where id=1"), stored(kThai));
        EXPECT_EQ(m.db.value("select hex(note) from sql_probe where id=1"), stored(kThai));

        const std::string select = "select * from sql_probe where name=" + QuotedSQL(kThai);
        // Values are read back as UTF-8 text whatever the database charset.
        jw::ClientDataSet cds(GetDataSet(select));
        ASSERT_EQ(cds.RecordCount(), 1);
        EXPECT_EQ(cds.FieldByName("name").AsString(), kThai);
        EXPECT_EQ(cds.FieldByName("note").AsString(), kThai);
        // Row 1 is edited, then row 2 is appended, so the delta holds one update and one insert.
        cds.Edit();
        cds.FieldByName("name").SetAsString(kThai2);
        cds.FieldByName("note").SetAsString(kThai2 + kThai);
        cds.Post();
        cds.Append();
        cds.FieldByName("id").SetAsInteger(2);
        cds.FieldByName("name").SetAsString(kThai);
        cds.Post();
        // Zero failed rows; the three hex checks below confirm that both the update and the insert
        // stored encoded bytes.
        EXPECT_EQ(UpdateDelta(cds.Delta(), select), 0);
        EXPECT_EQ(m.db.value("select hex(name) from sql_probe where id=1"), stored(kThai2));
        EXPECT_EQ(m.db.value("select hex(note) from sql_probe where id=1"), stored(kThai2 + kThai));
        EXPECT_EQ(m.db.value("select hex(name) from sql_probe where id=2"), stored(kThai));
        EXPECT_EQ(GetSQLData("select note from sql_probe where id=1"), Value(kThai2 + kThai));
        // Ordered by id: row 1 now holds kThai2 and row 2 holds kThai.
        EXPECT_EQ(GetSQLSubQueryData("select name from sql_probe order by id"), "'" + kThai2 + "','" + kThai + "'");
    }
}

namespace {

// Loads the select into a dataset, lets `edit` change it and resolves the change log.
template <class Edit>
int Resolve(const std::string& select, Edit edit) {
    // Loads the rows, applies the edit, and resolves the change log using the same SELECT text
    // that loaded them.
    jw::ClientDataSet cds(GetDataSet(select));
    edit(cds);
    return UpdateDelta(cds.Delta(), select);
}

// Joins each row's columns with | and the rows with ;, ordered by cols, giving '' for an empty
// table. concat_ws skips NULLs, so callers wrap nullable columns in ifnull to keep the positions.
std::string Rows(jw::test::TestDatabase& db, const std::string& table, const std::string& cols) {
    return db.value("select ifnull(group_concat(concat_ws('|'," + cols + ") order by " + cols + " separator ';'),'') from " +
                    table).value_or("");
}

}  // namespace

TEST(UpdateDelta, Passes) {
    // One resolve scenario: the rows before, the SELECT, the edit, an optional outside change, the
    // expected failed count, the final table contents, and how many times pass two re-ran the
    // SELECT.
    struct Case {
        const char* name;
        const char* setup;       // rows before
        std::string select;
        std::function<void(jw::ClientDataSet&)> edit;
        std::function<void(jw::test::TestDatabase&)> between;  // another user's change after the load
        int failed;
        const char* table;
        const char* cols;
        const char* after;
        int selects;             // how often the SELECT text ran while resolving (pass two)
    };
    // Edits only the current row, which is the first one just after loading.
    auto setName = [](const char* v) {
        return [v](jw::ClientDataSet& c) {
            c.Edit();
            c.FieldByName("name").SetAsString(v);
            c.Post();
        };
    };
    // Each case with selects 0 has the key in its SELECT and is settled in pass one; each with
    // selects 1 has no key column or no key at all, so pass two re-runs the SELECT to find the
    // rows by their values.
    const Case cases[] = {
        {"keyed update", "insert into sql_probe (id,name) values (1,'a'),(2,'b')",
         "select * from sql_probe where id=1", setName("x"), nullptr, 0, "sql_probe", "id,name", "1|x;2|b", 0},
        {"identical values count as written", "insert into sql_probe (id,name) values (1,'a')",
         "select * from sql_probe where id=1", setName("a"), nullptr, 0, "sql_probe", "id,name", "1|a", 0},
        {"insert, update and delete", "insert into sql_probe (id,name) values (1,'a'),(2,'b')",
         "select id, name from sql_probe order by id",
         [](jw::ClientDataSet& c) {
             // Row 1 is updated, row 2 is deleted, and id 3 is appended.
             c.Edit();
             c.FieldByName("name").SetAsString("a2");
             c.Post();
             c.Next();
             c.Delete();
             c.Append();
             c.FieldByName("id").SetAsInteger(3);
             c.FieldByName("name").SetAsString("c");
             c.Post();
         },
         nullptr, 0, "sql_probe", "id,name", "1|a2;3|c", 0},
        {"pass one fails without the key, pass two finds the row by its values",
         "insert into sql_probe (id,name,note) values (1,'a','n1'),(2,'b','n2')",
         "select name, note from sql_probe where note=\"n2\"", setName("z"), nullptr, 0, "sql_probe",
         "id,name,note", "1|a|n1;2|z|n2", 1},
        {"table without primary key", "insert into sql_probe_nokey values ('k1','a',1),('k2','b',2)",
         "select * from sql_probe_nokey order by code",
         [](jw::ClientDataSet& c) {
             // Keyless table: k1 is renamed and k2 deleted, both found by their values in pass
             // two.
             c.Edit();
             c.FieldByName("name").SetAsString("a2");
             c.Post();
             c.Next();
             c.Delete();
         },
         nullptr, 0, "sql_probe_nokey", "code,name,qty", "k1|a2|1", 1},
        {"pass two retries only the failed rows", "insert into sql_probe_nokey values ('k1','a',1)",
         "select * from sql_probe_nokey",
         [](jw::ClientDataSet& c) {
             // The changed qty on k1 needs pass two, while the appended k2 goes in during pass
             // one.
             c.Edit();
             c.FieldByName("qty").SetAsInteger(5);
             c.Post();
             c.Append();   // written by pass one; a second insert would duplicate it
             c.FieldByName("code").SetAsString("k2");
             c.FieldByName("qty").SetAsInteger(7);
             c.Post();
         },
         nullptr, 0, "sql_probe_nokey", "code,ifnull(name,'-'),qty", "k1|a|5;k2|-|7", 1},
        {"row gone on the server fails both passes", "insert into sql_probe (id,name) values (1,'a'),(2,'b')",
         "select * from sql_probe order by id",
         [](jw::ClientDataSet& c) {
             // Both rows are edited, but the other user deletes id 2 before the resolve, so one
             // row fails in both passes while id 1 is still written.
             c.Edit();
             c.FieldByName("name").SetAsString("a2");
             c.Post();
             c.Next();
             c.Edit();
             c.FieldByName("name").SetAsString("b2");
             c.Post();
         },
         [](jw::test::TestDatabase& db) { db.exec("delete from sql_probe where id=2"); }, 1, "sql_probe",
         "id,name", "1|a2", 1},
        {"two-column key", "insert into sql_probe_pair values ('v1',1,'a'),('v1',2,'b')",
         "select * from sql_probe_pair where vn=\"v1\" order by item_no",
         [](jw::ClientDataSet& c) {
             // Last moves to the second row, so the update must use both key columns (vn, item_no)
             // to hit only that row.
             c.Last();
             c.Edit();
             c.FieldByName("name").SetAsString("b2");
             c.Post();
         },
         nullptr, 0, "sql_probe_pair", "vn,item_no,name", "v1|1|a;v1|2|b2", 0},
        {"^^ in the SELECT text reaches the server as a single quote",
         "insert into sql_probe (id,name,note) values (1,'q','n')",
         "select name, note from `sql_probe` where name=^^q^^", setName("r"), nullptr, 0, "sql_probe",
         "id,name,note", "1|r|n", 1},
    };
    // Each case gets a fresh module, so its rows and Recorder events stay separate from the other
    // cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedModule m;
        m.db.exec(c.setup);
        jw::ClientDataSet cds(GetDataSet(c.select));
        c.edit(cds);
        // Runs after the load and before the resolve, so the dataset holds values the server no
        // longer has.
        if (c.between) c.between(m.db);
        // Built after the load, so the loading SELECT is not among the counted statements.
        Recorder rec;
        EXPECT_EQ(UpdateDelta(cds.Delta(), c.select), c.failed);
        EXPECT_EQ(Rows(m.db, c.table, c.cols), c.after);
        // The SELECT as pass two sends it: ConvertQuotes turns ^^ into ', and any remaining double
        // quotes become single quotes.
        std::string sent = ReplaceAll(ConvertQuotes(c.select), "\"", "'");
        int selects = 0;
        for (const Seen& s : rec.seen) selects += s.text == sent;
        EXPECT_EQ(selects, c.selects);
        // No statement sent while resolving may contain a double quote.
        for (const Seen& s : rec.seen) EXPECT_EQ(s.text.find('"'), std::string::npos) << s.text;
    }
}

// A zero date reads as Null: pass two still finds the keyless row that holds one.
TEST(UpdateDelta, KeylessRowsWithZeroDates) {
    ConnectedModule m;
    // An empty sql_mode lets the server accept the zero dates inserted below.
    m.db.exec("set session sql_mode=''");
    m.db.exec("create table nokey_dates (code varchar(5), d date, at datetime)");
    // k1 holds zero dates, k2 holds NULLs, and k3 holds real values, so a match against the stored
    // values has to handle all three forms.
    m.db.exec("insert into nokey_dates values ('k1','0000-00-00','0000-00-00 00:00:00'),('k2',NULL,NULL),"
              "('k3','2024-02-29','2024-02-29 08:00:00')");
    const std::string select = "select * from nokey_dates order by code";
    jw::ClientDataSet cds(GetDataSet(select));
    // The zero date of k1, the first row, reads as Null in the dataset, so matching k1 only works
    // if the resolver treats a stored zero date as Null too.
    ASSERT_TRUE(cds.FieldByName("d").IsNull());
    // Renames every row's code; the table has no key, so each row must be found by its values.
    for (const char* code : {"k1b", "k2b", "k3b"}) {
        cds.Edit();
        cds.FieldByName("code").SetAsString(code);
        cds.Post();
        cds.Next();
    }
    // The first collected error is printed when the count is not zero.
    EXPECT_EQ(UpdateDelta(cds.Delta(), select), 0) << (UpdateDeltaErrors.empty() ? "" : UpdateDeltaErrors[0]);
    // Only the codes changed, and the zero dates and NULLs are stored exactly as before.
    EXPECT_EQ(Rows(m.db, "nokey_dates", "code,ifnull(d,'-'),ifnull(at,'-')"),
              "k1b|0000-00-00|0000-00-00 00:00:00;k2b|-|-;k3b|2024-02-29|2024-02-29 08:00:00");
}

// A SELECT naming another table than the rows came from, or none, writes nothing and says so.
TEST(UpdateDelta, RowsOfAnotherTableOrNoTableFail) {
    ConnectedModule m;
    m.db.exec("insert into sql_probe (id,name) values (1,'a')");
    m.db.exec("insert into sql_probe_nokey values ('k1','a',1)");
    // The change log comes from sql_probe; every SELECT below names a different source.
    jw::ClientDataSet cds(GetDataSet("select * from sql_probe where id=1"));
    cds.Edit();
    cds.FieldByName("name").SetAsString("changed");
    cds.Post();
    // Another table, no table at all, and a derived table: none of them names the table the rows
    // came from.
    for (const char* select : {"select * from sql_probe_nokey", "select 1", "select * from (select 1) q"}) {
        SCOPED_TRACE(select);
        // The change counts as one failure, with one non-empty message in UpdateDeltaErrors.
        EXPECT_EQ(UpdateDelta(cds.Delta(), select), 1);
        ASSERT_EQ(UpdateDeltaErrors.size(), 1u);
        EXPECT_FALSE(UpdateDeltaErrors[0].empty());
        // ResolveChangeLog raises ChangeLogError in the same situation instead of returning a
        // count.
        EXPECT_THROW(ResolveChangeLog(cds, select), ChangeLogError);
    }
    // Neither table was written by any of the three attempts.
    EXPECT_EQ(Rows(m.db, "sql_probe", "id,name"), "1|a");
    EXPECT_EQ(Rows(m.db, "sql_probe_nokey", "code,name,qty"), "k1|a|1");
}

TEST(UpdateDelta, ErrorsOfTheSelectReachTheCaller) {
    ConnectedModule m;
    m.db.exec("insert into sql_probe_nokey values ('k1','a',1)");
    // The table is dropped after the edit, so the resolve's SELECT fails; that DbError must reach
    // the caller rather than be counted as a failed row.
    EXPECT_THROW(Resolve("select * from sql_probe_nokey", [&](jw::ClientDataSet& c) {
                     c.Edit();
                     c.FieldByName("qty").SetAsInteger(2);
                     c.Post();
                     m.db.exec("drop table sql_probe_nokey");
                 }),
                 jw::DbError);
}

// A transaction on the main session is not committed by anything else the layer does.
TEST(Transactions, MainSessionRollsBack) {
    ConnectedModule m;
    // Everything below runs inside one transaction on the main session until the rollback.
    DSDM->DSDBConnection.begin();
    GetDataSet("insert into sql_probe (id,name) values (1,\"a\")");
    // The resolve finds and updates the row inserted in this transaction, so it runs on the same
    // session.
    EXPECT_EQ(Resolve("select * from sql_probe", [](jw::ClientDataSet& c) {
                  c.Edit();
                  c.FieldByName("name").SetAsString("b");
                  c.Post();
              }),
              0);
    // The serial number is taken on its own session; it survives the rollback, as the last check
    // shows.
    EXPECT_EQ(GetSerialNumber("in_transaction"), 1);   // its table lock lives on its own session
    // Neither the resolve nor the serial call committed the transaction.
    EXPECT_TRUE(DSDM->DSDBConnection.inTransaction());
    // The test database's own session cannot see the uncommitted insert.
    EXPECT_EQ(m.db.count("select count(*) from sql_probe"), 0);
    DSDM->DSDBConnection.rollback();
    // After the rollback the layer's session also sees no rows.
    EXPECT_EQ(GetSQLData("select count(*) from sql_probe"), Value(std::int64_t(0)));
    EXPECT_EQ(m.db.value("select serial_no from serial where name='in_transaction'"), "1");
}

TEST(Connection, LostConnectionRaisesTheServersText) {
    ConnectedModule m;
    // Kills the main session's server thread from another session, so the next statement meets a
    // dead connection.
    m.db.exec("KILL " + std::to_string(DSDM->DSDBConnection.threadId()));
    try {
        GetDataSet("select 1");
        FAIL() << "no error";
    } catch (const jw::DbError& e) {
        // The error carries the server's nonzero code and text instead of a generic message.
        EXPECT_GT(e.code(), 0u);
        EXPECT_NE(std::string(e.what()), "");
        // Written to stderr, so the server's wording can be seen in the test output.
        std::cerr << "lost connection: " << e.code() << " " << e.what() << "\n";
    }
    // The connection is marked closed, and later calls raise at once.
    EXPECT_FALSE(DSDM->DSDBConnection.connected());
    EXPECT_THROW(GetSQLData("select 1"), jw::DbError);
    // The lost connection did not leave SQLLock held.
    EXPECT_TRUE(SQLLock.try_lock());
    SQLLock.unlock();
}

TEST(Connection, WrongPasswordShowsConnectErrorAndLeavesAllClosed) {
    jw::test::TestDatabase db;
    // Discards any module left by earlier tests before building one with a wrong password.
    ResetDSDM();
    DSDM = new TDSDM();
    DSDM->ConnectValues = jw::test::ConnectValuesOf(db.params());
    DSDM->ConnectValues.password_value = "not-the-password";
    jw::MessageCapture messages;
    // CheckConnection shows exactly one message instead of throwing.
    DSDM->CheckConnection();
    ASSERT_EQ(messages.texts().size(), 1u);
    const std::string text = messages.texts()[0];
    // The message starts with the database name framed as "Connect Error ... !!!" followed by \r,
    // then the server's text.
    const std::string head = "Connect Error " + db.name() + " !!!\r";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("Access denied"), std::string::npos) << text;
    // None of the three connections is left open after the failed attempt.
    EXPECT_FALSE(DSDM->DSDBConnection.connected());
    EXPECT_FALSE(DSDM->MyConnection1.connected());
    EXPECT_FALSE(DSDM->SerialConnection.connected());
    // With no connection, both queries and serial numbers raise DbError.
    EXPECT_THROW(GetDataSet("select 1"), jw::DbError);
    EXPECT_THROW(GetSerialNumber("x"), jw::DbError);
    // Clears the module, so later tests do not inherit the failed one.
    ResetDSDM();
}

TEST(Connection, CharacterSetRule) {
    struct Case { const char* db; const char* connection; bool unicode; };
    // The server charset is utf8mb4 in every case, and the connection follows the database
    // charset.
    const Case cases[] = {
        {"utf8mb4", "utf8mb4", false},   // database, server and connection agree
        {"utf8mb3", "utf8mb4", false},   // one family: UTF-8 all three
        {"tis620", "tis620", true},      // database differs from the server (utf8mb4)
        {"latin1", "latin1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        jw::MessageCapture messages;
        // Connecting shows no message in any of these cases.
        ConnectedModule m(c.db);
        EXPECT_TRUE(messages.messages().empty());
        EXPECT_EQ(DSDM->charsetDatabase(), c.db);
        EXPECT_EQ(DSDM->charsetServer(), "utf8mb4");
        EXPECT_EQ(DSDM->charsetConnection(), c.connection);
        EXPECT_EQ(DSDM->DSDBConnection.charset(), c.connection);
        // MyConnection1Unicode is set whenever the database's family differs from the server's.
        EXPECT_EQ(DSDM->MyConnection1Unicode, c.unicode);
        EXPECT_TRUE(DSDM->MyConnection1.connected());
        EXPECT_EQ(DSDM->MyConnection1.charset(), c.connection);
    }
}

// The rule's three names compare by family; the message shows only for a real difference.
TEST(Connection, CharacterSetFamilies) {
    struct Case { const char* db; const char* server; const char* connection; bool unicode; const char* message; };
    // In these cases unicode is false only when all three names share one family (utf8, utf8mb3
    // and utf8mb4 count as one), and a message appears only when the connection's family differs
    // from the database's, showing all three names separated by " | ".
    const Case cases[] = {
        {"utf8mb3", "utf8mb3", "utf8mb4", false, ""},
        {"utf8", "utf8mb4", "utf8mb3", false, ""},
        {"utf8mb4", "utf8mb4", "utf8mb4", false, ""},
        {"tis620", "tis620", "tis620", false, ""},
        {"tis620", "utf8mb4", "tis620", true, ""},
        {"utf8mb3", "latin1", "utf8mb4", true, ""},
        {"tis620", "tis620", "utf8mb4", true, "tis620 | tis620 | utf8mb4"},
        {"latin1", "latin1", "utf8mb3", true, "latin1 | latin1 | utf8mb3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.db) + " " + c.server + " " + c.connection);
        const CharsetRule rule = CheckCharsets(c.db, c.server, c.connection);
        EXPECT_EQ(rule.unicode, c.unicode);
        EXPECT_EQ(rule.message, c.message);
    }
}

TEST(DataModule, BCDS1ClosesUnsortedAndUnfiltered) {
    ConnectedModule m;
    m.db.exec("insert into serial values ('b',2),('a',1)");
    // Loaded in descending serial_no, so b comes first in load order.
    DSDM->BCDS1.SetData(GetDataSet("select * from serial order by serial_no desc"));
    // An index on name would put a first, and the filter would drop a.
    DSDM->BCDS1.SetIndexFieldNames("name");
    DSDM->BCDS1.SetFilter("serial_no > 1");
    DSDM->BCDS1.SetFiltered(true);
    // Closing BCDS1 must clear its index field names and turn filtering off.
    DSDM->CloseBCDS1();
    EXPECT_EQ(DSDM->BCDS1.IndexFieldNames(), "");
    EXPECT_FALSE(DSDM->BCDS1.Filtered());
    // Reloaded data keeps its load order (b first) and all rows (2), so no sorting or filtering
    // carried over from before the close.
    DSDM->BCDS1.SetData(GetDataSet("select * from serial order by serial_no desc"));
    EXPECT_EQ(DSDM->BCDS1.RecordCount(), 2);
    EXPECT_EQ(DSDM->BCDS1.FieldByName("name").AsString(), "b");
}
