// Statements the resolver generates from a change log, without a database.
#include <gtest/gtest.h>

#include "platform/core/strings.h"
#include "platform/data/resolver.h"

using namespace jw;

namespace {

// mysql_real_escape_string's rules for the characters that matter here.
std::string Escape(std::string_view s) {
    std::string r;
    for (char c : s) {
        if (c == '\\' || c == '\'' || c == '"') r += '\\';
        r += c;
    }
    return r;
}

FieldDef Def(std::string name, FieldType type, bool key = false, std::string table = "t") {
    FieldDef f;
    f.name = std::move(name);
    f.type = type;
    f.key = key;
    f.originTable = std::move(table);
    f.originColumn = f.name;
    return f;
}

// id key, name, amount (Decimal), price (Float), note (Memo), d (Date), at (DateTime), extra (other table)
Packet Sample() {
    Packet p;
    p.fields = {Def("id", FieldType::Integer, true), Def("name", FieldType::String),
                Def("amount", FieldType::Decimal), Def("price", FieldType::Float),
                Def("note", FieldType::Memo), Def("d", FieldType::Date), Def("at", FieldType::DateTime),
                Def("extra", FieldType::String, false, "other")};
    p.fields[7].name = "extra";
    p.rows = {{1, "O'Neil \\ \"q\"", Decimal{"12.50"}, 0.1, "long", EncodeDate(2021, 3, 5),
               EncodeDateTime(2021, 3, 5, 10, 20, 30, 0), "x"},
              {2, Value(), Value(), Value(), Value(), Value(), Value(), Value()}};
    return p;
}

std::string Sql(const Delta& d, size_t row, ResolveOptions o) { return BuildRowStatement(d, row, o, Escape).sql; }

ResolveOptions Opts(ResolveOptions::WhereMode mode = ResolveOptions::KeyOnly) {
    ResolveOptions o;
    o.table = "t";
    o.where = mode;
    return o;
}

}  // namespace

TEST(ResolverStatements, InsertWritesAssignedFieldsOfTheTable) {
    ClientDataSet ds(Sample());
    ds.Append();
    ds.FieldByName("id").SetAsInteger(3);
    ds.FieldByName("name").SetAsString("ภาษาไทย 'a'");
    ds.FieldByName("amount").SetAsString("-0.5");
    ds.FieldByName("extra").SetAsString("not mine");
    ds.FieldByName("note").Clear();                     // an assigned Null is written as NULL
    ds.Post();
    Delta d = ds.Delta();
    EXPECT_EQ(Sql(d, 0, Opts()),
              "INSERT INTO `t` (`id`,`name`,`amount`,`note`) VALUES (3,'ภาษาไทย \\'a\\'',-0.5,NULL)");

    ds.Append();
    ds.Post();                                          // nothing assigned: the table's defaults
    EXPECT_EQ(Sql(ds.Delta(), 1, Opts()), "INSERT INTO `t` () VALUES ()");
}

TEST(ResolverStatements, UpdateSetsChangedFieldsWhereKey) {
    ClientDataSet ds(Sample());
    ds.Edit();
    ds.FieldByName("name").SetAsString("O'Neil \\ \"q\"");   // same value: not written
    ds.FieldByName("price").SetAsFloat(0.25);
    ds.FieldByName("d").SetAsString("6/3/2021");
    ds.FieldByName("at").Clear();
    ds.Post();
    Delta d = ds.Delta();
    EXPECT_EQ(Sql(d, 0, Opts()),
              "UPDATE `t` SET `price`=0.25,`d`='2021-03-06',`at`=NULL WHERE `id`=1");
    // all fields: Float and Memo are not compared; a WHERE that is not a key takes one row at most
    EXPECT_EQ(Sql(d, 0, Opts(ResolveOptions::AllFields)),
              "UPDATE `t` SET `price`=0.25,`d`='2021-03-06',`at`=NULL WHERE `id`=1 AND "
              "`name`='O\\'Neil \\\\ \\\"q\\\"' AND `amount`=12.50 AND `d`='2021-03-05' AND "
              "`at`='2021-03-05 10:20:30' LIMIT 1");

    // assigned but unchanged everywhere: nothing to send, not an error
    ds.Next();
    ds.Edit();
    ds.FieldByName("name").Clear();
    ds.FieldByName("extra").SetAsString("other table only");
    ds.Post();
    RowStatement st = BuildRowStatement(ds.Delta(), 1, Opts(), Escape);
    EXPECT_EQ(st.sql, "");
    EXPECT_EQ(st.error, "");
}

TEST(ResolverStatements, DeleteAndNullOldValues) {
    ClientDataSet ds(Sample());
    ds.Next();
    ds.Delete();
    Delta d = ds.Delta();
    EXPECT_EQ(Sql(d, 0, Opts()), "DELETE FROM `t` WHERE `id`=2");
    EXPECT_EQ(Sql(d, 0, Opts(ResolveOptions::AllFields)),
              "DELETE FROM `t` WHERE `id`=2 AND `name` IS NULL AND `amount` IS NULL AND (`d` IS NULL OR "
              "`d`='0000-00-00') AND (`at` IS NULL OR `at`='0000-00-00 00:00:00') LIMIT 1");
}

TEST(ResolverStatements, KeylessPacketsAndOriginRules) {
    Packet p = Sample();
    for (FieldDef& f : p.fields) f.key = false;
    ClientDataSet ds(p);
    ds.Delete();
    Delta d = ds.Delta();
    RowStatement st = BuildRowStatement(d, 0, Opts(), Escape);
    EXPECT_EQ(st.sql, "");                              // key-only cannot locate the row
    EXPECT_NE(st.error, "");
    ResolveOptions o = Opts();
    o.keylessUsesAllFields = true;
    EXPECT_EQ(Sql(d, 0, o), Sql(d, 0, Opts(ResolveOptions::AllFields)));

    // only not-comparable fields: no statement rather than an unbounded DELETE
    Packet q;
    q.fields = {Def("f", FieldType::Float), Def("m", FieldType::Memo)};
    q.rows = {{1.5, "x"}};
    ClientDataSet ds2(q);
    ds2.Delete();
    st = BuildRowStatement(ds2.Delta(), 0, Opts(ResolveOptions::AllFields), Escape);
    EXPECT_EQ(st.sql, "");
    EXPECT_NE(st.error, "");

    // short binary columns are compared, blobs are not
    Packet b;
    b.fields = {Def("g", FieldType::Blob), Def("photo", FieldType::Blob)};
    b.fields[0].size = 16;
    b.rows = {{Bytes{"\x01\x02"}, Bytes{"big"}}};
    ClientDataSet ds5(b);
    ds5.Delete();
    EXPECT_EQ(Sql(ds5.Delta(), 0, Opts(ResolveOptions::AllFields)), "DELETE FROM `t` WHERE `g`=X'0102' LIMIT 1");

    // origin: column names from originColumn; expression columns (no origin) left out;
    // a packet without any origin information writes every field
    Packet r;
    r.fields = {Def("code", FieldType::String, true), Def("total", FieldType::Integer)};
    r.fields[0].name = "c";
    r.fields[1].originTable = "";
    r.rows = {{"A", 5}};
    ClientDataSet ds3(r);
    ds3.Edit();
    ds3.FieldByName("c").SetAsString("B");
    ds3.FieldByName("total").SetAsInteger(6);
    ds3.Post();
    ResolveOptions ot = Opts(ResolveOptions::AllFields);
    ot.table = "hosp.`T`";                              // qualified and quoted; origin compared case-insensitively
    EXPECT_EQ(Sql(ds3.Delta(), 0, ot), "UPDATE `hosp`.`T` SET `code`='B' WHERE `code`='A' LIMIT 1");
    for (FieldDef& f : r.fields) f.originTable.clear();
    ClientDataSet ds4(r);
    ds4.Edit();
    ds4.FieldByName("total").SetAsInteger(6);
    ds4.Post();
    EXPECT_EQ(Sql(ds4.Delta(), 0, Opts()), "UPDATE `t` SET `total`=6 WHERE `code`='A'");
}

TEST(ResolverStatements, Literals) {
    struct Case { Value v; FieldType type; const char* sql; };
    const Case cases[] = {
        {Value(), FieldType::String, "NULL"},
        {Value(true), FieldType::Boolean, "1"},
        {Value(std::int64_t(-9000000000)), FieldType::LargeInt, "-9000000000"},
        {Value(0.1), FieldType::Float, "0.1"},
        {Value(1e20), FieldType::Float, "1e+20"},
        {Value(Decimal{"-12.50"}), FieldType::Decimal, "-12.50"},
        {Value(Decimal{"1; drop table t"}), FieldType::Decimal, "'1; drop table t'"},
        {Value("a'b\\c\"d"), FieldType::String, "'a\\'b\\\\c\\\"d'"},
        {Value(EncodeDateTime(2021, 3, 5, 23, 59, 59, 0)), FieldType::DateTime, "'2021-03-05 23:59:59'"},
        {Value(EncodeDateTime(2021, 3, 5, 23, 59, 59, 0)), FieldType::Date, "'2021-03-05'"},
        {Value(EncodeTime(7, 5, 9, 0)), FieldType::Time, "'07:05:09'"},
        {Value(Bytes{std::string("\x00\xff'", 3)}), FieldType::Blob, "X'00FF27'"},
        {Value(Bytes{}), FieldType::Blob, "X''"},
    };
    for (const Case& c : cases) EXPECT_EQ(SqlLiteral(c.v, c.type, Escape), c.sql) << c.sql;
    EXPECT_EQ(QuoteName("we`ird"), "`we``ird`");
    EXPECT_EQ(QuoteName("db.tab", true), "`db`.`tab`");
    EXPECT_EQ(QuoteName("db.tab"), "`db.tab`");
}

// The one reader of table names: after FROM in a SELECT, and a qualified name given as text.
TEST(ResolverStatements, TableNames) {
    struct Case { const char* sql; const char* database; const char* table; const char* quoted; };
    const Case cases[] = {
        {"select * from ovst where vn='1'", "", "ovst", "`ovst`"},
        {"SELECT a FROM\n\t`hosp`.`ovst_vaccine`  where x", "hosp", "ovst_vaccine", "`hosp`.`ovst_vaccine`"},
        {"select * from hosp.t", "hosp", "t", "`hosp`.`t`"},
        {"select * from `a.b` where 1", "", "a.b", "`a.b`"},
        {"select * from `we``ird`", "", "we`ird", "`we``ird`"},
        {"select 'from x', \"from y\", `from` from real_t", "", "real_t", "`real_t`"},
        {"select 'it\\'s from x' from t2", "", "t2", "`t2`"},
        {"select fromage, x_from from cheese", "", "cheese", "`cheese`"},
        {"select * from ตาราง where 1", "", "ตาราง", "`ตาราง`"},
        {"select 1", "", "", ""},
        {"select * from (select 1) q", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const TableName t = TableAfterFrom(c.sql);
        EXPECT_EQ(t.database, c.database);
        EXPECT_EQ(t.table, c.table);
        if (!t.table.empty()) {
            EXPECT_EQ(t.quoted(), c.quoted);
            // What the data module passes on reads back the same.
            const TableName again = ParseTableName(t.quoted());
            EXPECT_EQ(again.database, t.database);
            EXPECT_EQ(again.table, t.table);
        }
    }
    EXPECT_EQ(ParseTableName(" hosp.`T` ").quoted(), "`hosp`.`T`");
}

// A change log resolved against a table its rows do not come from, or against no table, fails
// every row instead of reporting them written.
TEST(ResolverStatements, RowsOfAnotherTableOrNoTableFail) {
    ClientDataSet ds(Sample());
    ds.Edit();
    ds.FieldByName("name").SetAsString("changed");
    ds.Post();
    ds.Append();
    ds.FieldByName("id").SetAsInteger(9);
    ds.Post();
    ds.First();
    ds.Next();
    ds.Delete();
    const Delta d = ds.Delta();
    ASSERT_EQ(d.rows.size(), 3u);
    for (const char* table : {"elsewhere", ""}) {
        ResolveOptions o = Opts();
        o.table = table;
        for (size_t row = 0; row < d.rows.size(); ++row) {
            SCOPED_TRACE(std::string(table) + " row " + std::to_string(row));
            RowStatement st = BuildRowStatement(d, row, o, Escape);
            EXPECT_EQ(st.sql, "");
            EXPECT_NE(st.error, "");
        }
    }
}
