// The resolver against a real server: a client dataset's change log written back into a table,
// and checked with raw statements that bypass our layers.
#include <gtest/gtest.h>

#include "platform/core/codec.h"
#include "platform/data/resolver.h"
#include "platform/db/session.h"
#include "tests/support/testdb/testdb.h"

using namespace jw;
using jw::test::Hex;
using jw::test::TestDatabase;

namespace {

// ทดสอบ 'ไทย' \ "q"
const std::string kTricky = "\xE0\xB8\x97\xE0\xB8\x94\xE0\xB8\xAA\xE0\xB8\xAD\xE0\xB8\x9A '"
                            "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2' \\ \"q\"";

ResolveOptions Opts(std::string table, ResolveOptions::WhereMode mode = ResolveOptions::KeyOnly) {
    ResolveOptions o;
    o.table = std::move(table);
    o.where = mode;
    return o;
}

void CreateItems(TestDatabase& db) {
    db.exec("create table r_item (id int not null primary key, name varchar(20) null, qty int null,"
            " amount decimal(10,2) null default 9.99, seen date null, at datetime null, note text null,"
            " photo blob null)");
    db.exec("insert into r_item (id,name,qty,amount,seen,at,note) values"
            " (1,'one',1,1.50,'2021-03-05','2021-03-05 10:20:30','n1'), (2,'two',2,NULL,NULL,NULL,NULL)");
}

}  // namespace

class ResolverRoundTrip : public ::testing::TestWithParam<const char*> {};

// Insert, update and delete in one change log; Thai text with quotes and backslashes is stored as
// the database's own bytes and reads back unchanged; the statements are full texts.
TEST_P(ResolverRoundTrip, InsertUpdateDelete) {
    const std::string charset = GetParam();
    TestDatabase db(charset);
    CreateItems(db);
    Session s;
    s.connect(db.params());
    std::vector<std::string> sent;
    s.setHook([&](const StatementEvent& e) { sent.push_back(e.text); });

    ClientDataSet ds(s.query("select * from r_item order by id"));
    ds.Edit();
    ds.FieldByName("name").SetAsString(kTricky);
    ds.FieldByName("qty").Clear();
    ds.FieldByName("amount").SetAsString("3.75");
    ds.FieldByName("seen").SetAsString("6/3/2021");
    ds.FieldByName("photo").SetAsVariant(Value(Bytes{std::string("\x00\xE0\xB8'", 4)}));
    ds.Post();
    ds.Next();
    ds.Delete();
    ds.Append();
    ds.FieldByName("id").SetAsInteger(3);
    ds.FieldByName("name").SetAsString("three");
    ds.FieldByName("at").SetAsDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 58, 0));
    ds.Post();

    sent.clear();
    ResolveResult r = ResolveDelta(s, ds.Delta(), Opts("r_item"));
    EXPECT_EQ(r.failed, 0u) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(r.statements, 3u);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].rfind("UPDATE `r_item` SET `name`='", 0), 0u) << sent[0];
    EXPECT_EQ(sent[1], "DELETE FROM `r_item` WHERE `id`=2");
    EXPECT_EQ(sent[2], "INSERT INTO `r_item` (`id`,`name`,`at`) VALUES (3,'three','2024-02-29 23:59:58')");

    const std::string stored = charset == "tis620" ? Utf8ToCp874(kTricky) : kTricky;
    EXPECT_EQ(db.value("select hex(name) from r_item where id=1"), Hex(stored));
    EXPECT_EQ(db.value("select hex(photo) from r_item where id=1"), "00E0B827");
    EXPECT_EQ(db.value("select concat_ws('|', ifnull(qty,'null'), amount, seen) from r_item where id=1"),
              "null|3.75|2021-03-06");
    EXPECT_EQ(db.count("select count(*) from r_item where id=2"), 0);
    // unassigned fields of the new row keep the table's defaults
    EXPECT_EQ(db.value("select concat_ws('|', amount, ifnull(qty,'null'), at) from r_item where id=3"),
              "9.99|null|2024-02-29 23:59:58");

    // what was written reads back as the dataset holds it
    ds.MergeChangeLog();
    ClientDataSet back(s.query("select * from r_item order by id"));
    Packet mine = ds.Data(), theirs = back.Data();
    ASSERT_EQ(theirs.rows.size(), 2u);
    for (size_t row = 0; row < 2; ++row)
        for (size_t f = 0; f < mine.fields.size(); ++f) {
            if (mine.fields[f].name == "amount" && row == 1) continue;   // the default, not in the dataset
            EXPECT_EQ(theirs.rows[row][f], mine.rows[row][f]) << mine.fields[f].name << " row " << row;
        }
}

INSTANTIATE_TEST_SUITE_P(Charsets, ResolverRoundTrip, ::testing::Values("utf8mb4", "tis620"));

// An UPDATE that writes the values the row already holds matches the row: success. A row that
// is gone fails alone and the other rows are still written.
TEST(Resolver, IdenticalValuesSucceedMissingRowsFail) {
    TestDatabase db;
    CreateItems(db);
    Session s;
    s.connect(db.params());
    ClientDataSet ds(s.query("select * from r_item order by id"));
    ds.Edit();
    ds.FieldByName("name").SetAsString("uno");
    ds.Post();
    ds.Next();
    ds.Edit();
    ds.FieldByName("name").SetAsString("dos");
    ds.Post();
    db.exec("update r_item set name='uno' where id=1");   // someone wrote the same value already
    ResolveResult r = ResolveDelta(s, ds.Delta(), Opts("r_item"));
    EXPECT_EQ(r.failed, 0u);

    ds.MergeChangeLog();
    ds.First();
    ds.Delete();                                         // id 1, deleted meanwhile by someone else
    ds.Edit();
    ds.FieldByName("qty").SetAsInteger(20);              // id 2
    ds.Post();
    db.exec("delete from r_item where id=1");
    r = ResolveDelta(s, ds.Delta(), Opts("r_item"));
    EXPECT_EQ(r.failed, 1u);
    EXPECT_EQ(r.failedRows, std::vector<size_t>{0});
    EXPECT_EQ(r.errors[0], "Record not found or changed by another user");
    EXPECT_EQ(db.value("select qty from r_item where id=2"), "20");
}

// A table without a primary key: key-only cannot locate its rows and sends nothing; all fields
// locates them, with IS NULL for Null old values, without comparing FLOAT and TEXT columns, and
// changes one of two identical rows only.
TEST(Resolver, TableWithoutKeyNeedsAllFields) {
    TestDatabase db;
    db.exec("create table r_nokey (code varchar(10) null, name varchar(20) null, qty int null,"
            " price float null, note text null)");
    db.exec("insert into r_nokey values ('A','x',NULL,0.1,'t'), ('A','x',NULL,0.1,'t'), ('B','y',2,0.1,NULL)");
    Session s;
    s.connect(db.params());
    ClientDataSet ds(s.query("select * from r_nokey"));
    ds.Delete();                                          // one of the two identical rows
    ds.Last();
    ds.Edit();
    ds.FieldByName("qty").SetAsInteger(3);
    ds.FieldByName("name").SetAsString("O'Neil \\");
    ds.Post();
    ds.Append();
    ds.FieldByName("code").SetAsString("C");
    ds.Post();
    Delta delta = ds.Delta();

    ResolveResult first = ResolveDelta(s, delta, Opts("r_nokey"));
    EXPECT_EQ(first.failed, 2u);
    EXPECT_EQ(first.failedRows, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(first.statements, 1u);                       // the insert needs no key
    EXPECT_EQ(db.count("select count(*) from r_nokey"), 4);

    ResolveOptions o = Opts("r_nokey", ResolveOptions::AllFields);
    o.onlyRows = first.failedRows;
    ResolveResult second = ResolveDelta(s, delta, o);
    EXPECT_EQ(second.failed, 0u) << (second.errors.empty() ? "" : second.errors[0]);
    EXPECT_EQ(db.count("select count(*) from r_nokey where code='A'"), 1);
    EXPECT_EQ(db.value("select concat(name,'|',qty) from r_nokey where code='B'"), "O'Neil \\|3");
    EXPECT_EQ(db.count("select count(*) from r_nokey where code='C'"), 1);
}

// Rows whose statement the server refuses are counted and skipped; nothing is raised.
TEST(Resolver, RefusedStatementsAreCountedNotRaised) {
    TestDatabase db;
    CreateItems(db);
    Session s;
    s.connect(db.params());
    ClientDataSet ds(s.query("select * from r_item order by id"));
    ds.Append();
    ds.FieldByName("id").SetAsInteger(1);                 // duplicate key
    ds.Post();
    ds.Append();
    ds.FieldByName("id").SetAsInteger(5);
    ds.Post();
    ResolveResult r = ResolveDelta(s, ds.Delta(), Opts("r_item"));
    EXPECT_EQ(r.failed, 1u);
    EXPECT_EQ(r.failedRows, std::vector<size_t>{0});
    EXPECT_NE(r.errors[0].find("Duplicate"), std::string::npos) << r.errors[0];
    EXPECT_EQ(db.count("select count(*) from r_item where id=5"), 1);

    ResolveResult wrong = ResolveDelta(s, ds.Delta(), Opts("no_such_table"));
    EXPECT_EQ(wrong.failed, 2u);
}

// A joined SELECT sorted through a temporary table: the server sends no key flags, so key-only
// cannot locate the row and all fields does; only the target table's columns are written, by their
// real names, and expression columns are left out.
TEST(Resolver, JoinWithoutKeyFlagsWritesOnlyTheTargetTable) {
    TestDatabase db;
    CreateItems(db);
    db.exec("create table r_label (id int not null primary key, label varchar(10))");
    db.exec("insert into r_label values (1,'L1'),(2,'L2')");
    Session s;
    s.connect(db.params());
    ClientDataSet ds(s.query("select i.id, i.name as item_name, l.label, i.qty * 2 as twice"
                             " from r_item i join r_label l on l.id = i.id order by l.label"));
    for (const FieldDef& f : ds.FieldDefs()) ASSERT_FALSE(f.key) << f.name << ": the server kept the key flag";
    ds.Edit();
    ds.FieldByName("item_name").SetAsString("renamed");
    ds.FieldByName("label").SetAsString("changed");
    ds.FieldByName("twice").SetAsInteger(100);
    ds.Post();
    Delta delta = ds.Delta();

    ResolveResult first = ResolveDelta(s, delta, Opts("r_item"));
    EXPECT_EQ(first.failed, 1u);
    EXPECT_EQ(first.statements, 0u);
    ResolveOptions o = Opts("r_item", ResolveOptions::AllFields);
    o.onlyRows = first.failedRows;
    ResolveResult second = ResolveDelta(s, delta, o);
    EXPECT_EQ(second.failed, 0u) << (second.errors.empty() ? "" : second.errors[0]);
    EXPECT_EQ(db.value("select name from r_item where id=1"), "renamed");
    EXPECT_EQ(db.value("select label from r_label where id=1"), "L1");
    EXPECT_EQ(db.value("select qty from r_item where id=1"), "1");

    second = ResolveDelta(s, delta, o);
    EXPECT_EQ(second.failed, 1u);   // the old name is gone now: all fields no longer match
}

// Inserted rows in a row go as one statement inside a transaction; a statement that fails goes
// again row by row, so the one bad row is counted and named and the others are stored.
TEST(Resolver, BatchedInsertsStillCountAndNameAFailedRow) {
    TestDatabase db;
    CreateItems(db);
    Session s;
    s.connect(db.params());
    std::vector<std::string> sent;
    s.setHook([&](const StatementEvent& e) { sent.push_back(e.text); });
    auto insert = [](ClientDataSet& ds, int id, const char* name, bool qty) {
        ds.Append();
        ds.FieldByName("id").SetAsInteger(id);
        ds.FieldByName("name").SetAsString(name);
        if (qty) ds.FieldByName("qty").SetAsInteger(id);
        ds.Post();
    };
    ClientDataSet ds(s.query("select * from r_item order by id"));
    insert(ds, 10, "a", false);
    insert(ds, 11, kTricky.c_str(), false);
    insert(ds, 12, "c", true);    // qty too: the others' qty takes its DEFAULT
    ds.First();
    ds.Edit();
    ds.FieldByName("qty").SetAsInteger(7);
    ds.Post();
    insert(ds, 13, "d", false);
    insert(ds, 2, "taken", false);   // the key is there already
    insert(ds, 14, "e", false);
    ResolveOptions o = Opts("r_item");
    o.batchInserts = true;
    s.begin();
    sent.clear();
    ResolveResult r = ResolveDelta(s, ds.Delta(), o);
    s.commit();
    EXPECT_EQ(r.failed, 1u);
    EXPECT_EQ(r.failedRows, std::vector<size_t>{5});
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_NE(r.errors[0].find("Duplicate"), std::string::npos) << r.errors[0];
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[0].rfind("INSERT INTO `r_item` (`id`,`name`,`qty`) VALUES (10,'a',DEFAULT),(11,", 0), 0u) << sent[0];
    EXPECT_NE(sent[0].find(",DEFAULT),(12,'c',12)"), std::string::npos) << sent[0];
    EXPECT_EQ(sent[1].rfind("UPDATE `r_item` SET `qty`=7 WHERE `id`=1", 0), 0u) << sent[1];
    EXPECT_EQ(sent[2], "INSERT INTO `r_item` (`id`,`name`) VALUES (13,'d'),(2,'taken'),(14,'e')");
    EXPECT_EQ(sent[3], "INSERT INTO `r_item` (`id`,`name`) VALUES (13,'d')");
    EXPECT_EQ(sent[4], "INSERT INTO `r_item` (`id`,`name`) VALUES (2,'taken')");
    EXPECT_EQ(sent[5], "INSERT INTO `r_item` (`id`,`name`) VALUES (14,'e')");
    EXPECT_EQ(sent[6], "COMMIT");
    EXPECT_EQ(db.value("select group_concat(id order by id) from r_item"), "1,2,10,11,12,13,14");
    EXPECT_EQ(db.value("select amount from r_item where id=10"), "9.99");   // its DEFAULT
    EXPECT_EQ(db.value("select qty from r_item where id=12"), "12");
    EXPECT_EQ(db.value("select hex(name) from r_item where id=11"), Hex(kTricky));
    EXPECT_EQ(db.value("select name from r_item where id=2"), "two");

    // Outside a transaction a failed statement may have stored part of itself: one row each.
    ClientDataSet more(s.query("select * from r_item order by id"));
    insert(more, 20, "x", false);
    insert(more, 21, "y", false);
    sent.clear();
    r = ResolveDelta(s, more.Delta(), o);
    EXPECT_EQ(r.failed, 0u);
    EXPECT_EQ(sent.size(), 2u);
}
