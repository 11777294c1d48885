// Client dataset in memory: cursor, edit states, field conversions, change log, index, filter,
// searches.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "platform/core/format_settings.h"
#include "platform/core/strings.h"
#include "platform/data/clientdataset.h"

using namespace jw;

namespace {

// Each field built here names table "t" as its origin and takes its own name as the origin column,
// so every test field has an origin. Only `key` marks a field as part of the key.
FieldDef Def(std::string name, FieldType type, int size = 0, bool key = false) {
    FieldDef f;
    f.name = std::move(name);
    f.type = type;
    f.size = size;
    f.key = key;
    f.originTable = "t";
    f.originColumn = f.name;
    return f;
}

// id (key), name String(10), qty Integer, price Float, d Date
Packet Sample() {
    // The rows are chosen for their edge cases. Id 2 has a Null qty and date, and id 3 a Null
    // price. Ids 1 and 4 share "apple", so index ties, Locate and the filters see duplicates.
    // "Banana" begins with a capital, so byte order puts it before the lowercase names.
    Packet p;
    p.fields = {Def("id", FieldType::Integer, 0, true), Def("name", FieldType::String, 10),
                Def("qty", FieldType::Integer), Def("price", FieldType::Float), Def("d", FieldType::Date)};
    p.rows = {
        {1, "apple", 3, 2.5, DateTime(44000)},
        {2, "Banana", Value(), 1.0, Value()},
        {3, "cherry", 10, Value(), DateTime(44001)},
        {4, "apple", 1, 0.5, DateTime(44002)},
    };
    return p;
}

// Walks the current view from First to Eof, so it follows whatever index and filter are in force.
// It leaves the cursor at Eof on the last row, so a test that reads a field afterwards must move
// the cursor itself.
std::vector<std::int64_t> Ids(ClientDataSet& ds, const char* field = "id") {
    std::vector<std::int64_t> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field).AsInteger());
    return out;
}

// A non-empty JW_FIXTURES variable wins over the build-time JW_FIXTURES_DIR. An empty variable
// counts as unset.
std::string Fixture(const std::string& name) {
    const char* env = std::getenv("JW_FIXTURES");
    return std::string(env && *env ? env : JW_FIXTURES_DIR) + "/" + name;
}

using V = std::vector<std::int64_t>;

}  // namespace

TEST(ClientDataSet, CursorWalksLikeThePlatform) {
    // A dataset built from a packet is active at once, with the cursor on row 1 and Bof already
    // true.
    ClientDataSet ds(Sample());
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 4);
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(Ids(ds), (V{1, 2, 3, 4}));
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 4);                       // Next at the end stays on the last row

    ds.Last();
    EXPECT_TRUE(ds.Eof());
    ds.Prior();
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3);
    // From row 3 only two steps back exist. MoveBy returns the steps actually taken (-2), not the
    // -5 asked for, and sets Bof.
    EXPECT_EQ(ds.MoveBy(-5), -2);
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.MoveBy(-1), 0);                    // already at Bof
    // From row 1 both steps can be taken: the result is 2 and RecNo becomes 3.
    EXPECT_EQ(ds.MoveBy(2), 2);
    EXPECT_EQ(ds.RecNo(), 3);
    ds.SetRecNo(2);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);  // names are case-insensitive

    // Same fields and no rows, which gives the empty-dataset corner: Bof and Eof are both true and
    // RecNo is 0.
    ClientDataSet empty(Packet{Sample().fields, {}});
    EXPECT_TRUE(empty.Bof());
    EXPECT_TRUE(empty.Eof());
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.RecNo(), 0);
    EXPECT_TRUE(empty.FieldByName("name").IsNull());  // no current row reads Null
    // Delete with no current row throws instead of doing nothing.
    EXPECT_THROW(empty.Delete(), DataSetError);
}

// Delete already moves to the next row, so the loop calls Next only when it does not delete.
// Calling both would skip a row. Trace: 1 Next, 2 Delete lands on 3, 3 Next, 4 Delete reaches Eof.
// Every id is seen once and two deletes are logged.
TEST(ClientDataSet, DeletingInAWalkVisitsEveryRowOnce) {
    ClientDataSet ds(Sample());
    std::vector<std::int64_t> seen;
    ds.First();
    while (!ds.Eof()) {
        std::int64_t id = ds.FieldByName("id").AsInteger();
        seen.push_back(id);
        if (id % 2 == 0) ds.Delete();   // the cursor moves to the row after it
        else ds.Next();
    }
    EXPECT_EQ(seen, (V{1, 2, 3, 4}));
    EXPECT_EQ(Ids(ds), (V{1, 3}));
    EXPECT_EQ(ds.ChangeCount(), 2);
}

TEST(ClientDataSet, EditStates) {
    ClientDataSet ds(Sample());
    // Writing a field is refused until Edit, Insert or Append puts the dataset in an edit state.
    EXPECT_THROW(ds.FieldByName("name").SetAsString("x"), DataSetError);   // browse state
    EXPECT_THROW(ds.FieldByName("nope"), DataSetError);
    // FindField reports an unknown name through an invalid Field, where FieldByName throws.
    EXPECT_FALSE(ds.FindField("nope").valid());

    ds.Edit();
    EXPECT_EQ(ds.State(), DataSetState::Edit);
    ds.FieldByName("name").SetAsString("avocado");
    EXPECT_EQ(ds.FieldByName("name").AsString(), "avocado");   // reads the edit buffer
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("name").AsString(), "apple");
    // Cancel drops the edit buffer without logging anything.
    EXPECT_EQ(ds.ChangeCount(), 0);

    ds.Edit();
    ds.FieldByName("name").SetAsString("avocado");
    ds.Next();                                                   // moving posts the edit
    EXPECT_EQ(ds.State(), DataSetState::Browse);
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 2);
    ds.First();
    EXPECT_EQ(ds.FieldByName("name").AsString(), "avocado");

    ds.Edit();
    ds.Post();                                                   // nothing written: no change
    // The empty Edit/Post adds no entry, so the count stays at the one change made by the earlier
    // posted edit of row 1.
    EXPECT_EQ(ds.ChangeCount(), 1);

    ds.SetRecNo(3);
    ds.Insert();                                                 // before row 3
    // An inserted row has no record number until it is posted, so RecNo reads -1.
    EXPECT_EQ(ds.RecNo(), -1);
    ds.FieldByName("id").SetAsInteger(10);
    ds.Post();
    // Posted, the insert takes position 3, the place of the row it was inserted before, which
    // moves down to 4.
    EXPECT_EQ(ds.RecNo(), 3);
    ds.Append();
    ds.FieldByName("id").SetAsInteger(11);
    ds.Post();
    // Append posts at the end: five rows plus this one makes RecNo 6.
    EXPECT_EQ(ds.RecNo(), 6);
    EXPECT_EQ(Ids(ds), (V{1, 2, 10, 3, 4, 11}));

    ds.SetRecNo(2);
    ds.Insert();
    ds.Cancel();                                                 // back where it was
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 2);
    ds.Append();
    ds.First();                                                  // an untouched insert is dropped
    EXPECT_EQ(ds.RecordCount(), 6);
    ds.Insert();
    ds.Delete();                                                 // delete while inserting cancels
    EXPECT_EQ(ds.RecordCount(), 6);
    // After the cancelled insert the dataset is back in browse, where Post is an error.
    EXPECT_THROW(ds.Post(), DataSetError);

    ClientDataSet empty(Packet{Sample().fields, {}});
    empty.Edit();                                                // empty: Edit inserts
    EXPECT_EQ(empty.State(), DataSetState::Insert);
    empty.FieldByName("id").SetAsInteger(7);
    empty.Post();
    EXPECT_EQ(empty.RecordCount(), 1);
    // A row posted from an insert reports itself as Inserted until the change log is merged or
    // cancelled.
    EXPECT_EQ(empty.RecordUpdateStatus(), UpdateStatus::Inserted);
}

// Each fixture line is tab-separated: type, size, setter, input and expected text. Short lines are
// padded to five columns, and blank or '#' lines are skipped. An expected "<ConvertError>" means
// the assignment must throw, "<null>" means the field reads Null after Post, and anything else is
// compared with AsString.
TEST(ClientDataSet, FieldConversionsTable) {
    // Puts the format settings back to their defaults, so date and number text do not depend on
    // what earlier tests changed.
    ResetFormatSettings();
    std::ifstream in(Fixture("data/field_conversions.tsv"));
    ASSERT_TRUE(in) << "missing fixture";
    static const std::map<std::string, FieldType> types = {
        {"String", FieldType::String},   {"Memo", FieldType::Memo},         {"Integer", FieldType::Integer},
        {"LargeInt", FieldType::LargeInt}, {"Float", FieldType::Float},     {"Decimal", FieldType::Decimal},
        {"Date", FieldType::Date},       {"DateTime", FieldType::DateTime}, {"Time", FieldType::Time},
        {"Boolean", FieldType::Boolean}};
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> c = SplitString(line, '\t');
        while (c.size() < 5) c.emplace_back();
        SCOPED_TRACE(line);
        ASSERT_TRUE(types.count(c[0]));
        Packet p;
        p.fields = {Def("f", types.at(c[0]), int(StrToInt(c[1])))};
        ClientDataSet ds(p);
        ds.Append();
        Field f = ds.FieldByName("f");
        f.SetAsString("");   // start from a written Null/"" so a refused assignment shows
        auto assign = [&] {
            const std::string& in = c[3];
            if (c[2] == "str") f.SetAsString(in);
            else if (c[2] == "int") f.SetAsInteger(StrToInt(in));
            else if (c[2] == "float") f.SetAsFloat(StrToFloat(in));
            else if (c[2] == "bool") f.SetAsBoolean(in == "true");
            else if (c[2] == "date") { DateTime dt; ASSERT_TRUE(TryParseIsoDateTime(in, dt)); f.SetAsDateTime(dt); }
            else if (c[2] == "var") f.SetAsVariant(Value(in));
            else FAIL() << "setter " << c[2];
        };
        if (c[4] == "<ConvertError>") {
            EXPECT_THROW(assign(), ConvertError);
        } else {
            assign();
            // Posting before the read checks that the value survives being written into the row,
            // not only the edit buffer.
            ds.Post();
            if (c[4] == "<null>") {
                EXPECT_TRUE(f.IsNull());
            } else {
                EXPECT_FALSE(f.IsNull());
                EXPECT_EQ(f.AsString(), c[4]);
            }
        }
        ++cases;
    }
    // At least one case must have run, so an emptied fixture cannot pass without checking
    // anything.
    EXPECT_GT(cases, 0);
}

TEST(ClientDataSet, ReadingNullAndTextAsOtherKinds) {
    Packet p;
    p.fields = {Def("i", FieldType::Integer), Def("s", FieldType::String, 10), Def("d", FieldType::DateTime),
                Def("b", FieldType::Boolean), Def("n", FieldType::String, 10)};
    // Field n is a text field holding "12". It shows that a text field converts its text on
    // demand, unlike Null text.
    p.rows = {{Value(), Value(), Value(), Value(), "12"}};
    ClientDataSet ds(p);
    // A Null number, date or boolean field reads as 0 / 0 / false; its variant stays Null.
    EXPECT_EQ(ds.FieldByName("i").AsInteger(), 0);
    EXPECT_EQ(ds.FieldByName("i").AsFloat(), 0.0);
    EXPECT_EQ(ds.FieldByName("i").AsString(), "");
    EXPECT_TRUE(ds.FieldByName("i").AsVariant().isNull());
    // The convenience reader AsInteger gives 0 for Null, but the variant itself keeps Null and
    // refuses conversion.
    EXPECT_THROW(ds.FieldByName("i").AsVariant().asInt(), ConvertError);
    EXPECT_EQ(ds.FieldByName("d").AsDateTime(), DateTime(0));
    EXPECT_FALSE(ds.FieldByName("b").AsBoolean());
    // A text field converts its text: Null is "" and that is no number or date.
    EXPECT_EQ(ds.FieldByName("s").AsString(), "");
    EXPECT_THROW(ds.FieldByName("s").AsInteger(), ConvertError);
    EXPECT_THROW(ds.FieldByName("s").AsFloat(), ConvertError);
    EXPECT_THROW(ds.FieldByName("s").AsDateTime(), ConvertError);
    EXPECT_EQ(ds.FieldByName("n").AsInteger(), 12);
    EXPECT_EQ(ds.FieldByName("n").AsFloat(), 12.0);
}

TEST(ClientDataSet, DatesArrivingAsTextAndZeroDates) {
    Packet p;
    p.fields = {Def("d", FieldType::Date), Def("dt", FieldType::DateTime)};
    // Zero dates arrive as text in both forms. The first row tests them; the second holds valid
    // ISO text.
    p.rows = {{"0000-00-00", "0000-00-00 00:00:00"}, {"2021-03-05", "2021-03-05 10:20:30"}};
    ClientDataSet ds(p);
    EXPECT_TRUE(ds.FieldByName("d").IsNull());
    EXPECT_TRUE(ds.FieldByName("dt").IsNull());
    ds.Next();
    EXPECT_EQ(ds.FieldByName("d").AsDateTime(), EncodeDate(2021, 3, 5));
    // With the default settings a DateTime reads back through the short date format, d/m/yyyy,
    // followed by h:nn:ss.
    EXPECT_EQ(ds.FieldByName("dt").AsString(), "5/3/2021 10:20:30");
}

TEST(ClientDataSet, ChangeLogKeepsKindOldNewAndAssigned) {
    ClientDataSet ds(Sample());
    // row 2: modified twice; qty assigned the value it had (Null), name changed
    ds.SetRecNo(2);
    ds.Edit();
    ds.FieldByName("name").SetAsString("blueberry");
    ds.Post();
    ds.Edit();
    ds.FieldByName("qty").Clear();
    ds.Post();
    // a new row, then edited again: stays an insert
    ds.Append();
    ds.FieldByName("id").SetAsInteger(5);
    ds.Post();
    ds.Edit();
    ds.FieldByName("name").SetAsString("elder");
    ds.Post();
    // row 1 modified then deleted: a delete with the loaded values
    ds.First();
    ds.Edit();
    ds.FieldByName("qty").SetAsInteger(99);
    ds.Post();
    ds.Delete();
    // a new row deleted again leaves nothing
    ds.Append();
    ds.FieldByName("id").SetAsInteger(6);
    ds.Post();
    ds.Delete();

    // There are three entries. Row 2 is one modification, however often it was edited. Row 5 is
    // one insert with its later edit folded in, and row 1 is one delete. Row 6 was inserted and
    // deleted, so it cancels out and leaves no entry.
    EXPECT_EQ(ds.ChangeCount(), 3);
    Delta d = ds.Delta();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d.fields.size(), 5u);

    const DeltaRow& m = d.rows[0];          // in the order rows were first changed
    EXPECT_EQ(m.kind, DeltaRow::Modified);
    EXPECT_EQ(m.oldValues[1], Value("Banana"));
    EXPECT_EQ(m.newValues[1], Value("blueberry"));
    // The flags are per field: name was set and qty was cleared, and both count as assigned. Id,
    // price and d were never touched.
    EXPECT_EQ(m.assigned, (std::vector<bool>{false, true, true, false, false}));
    EXPECT_TRUE(m.changed(1));
    EXPECT_FALSE(m.changed(2));             // assigned, same value
    EXPECT_FALSE(m.changed(3));

    const DeltaRow& ins = d.rows[1];
    EXPECT_EQ(ins.kind, DeltaRow::Inserted);
    EXPECT_EQ(ins.newValues[0], Value(5));
    EXPECT_EQ(ins.newValues[1], Value("elder"));
    EXPECT_TRUE(ins.oldValues[0].isNull());
    // Only the fields written to the new row, id and then name through the later edit, are marked
    // assigned.
    EXPECT_EQ(ins.assigned, (std::vector<bool>{true, true, false, false, false}));

    const DeltaRow& del = d.rows[2];
    EXPECT_EQ(del.kind, DeltaRow::Deleted);
    EXPECT_EQ(del.oldValues[2], Value(3));  // loaded value, not the 99 of the edit
    EXPECT_EQ(del.oldValues[1], Value("apple"));
}

TEST(ClientDataSet, MergeChangeLogAndCancelUpdates) {
    ClientDataSet ds(Sample());
    ds.SetRecNo(2);
    ds.Delete();
    ds.First();
    ds.Edit();
    ds.FieldByName("name").SetAsString("x");
    ds.Post();
    ds.Append();
    ds.FieldByName("id").SetAsInteger(9);
    ds.Post();
    // The log holds one delete (id 2), one modification (id 1) and one insert (id 9).
    ASSERT_EQ(ds.ChangeCount(), 3);

    ds.CancelUpdates();
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_EQ(Ids(ds), (V{1, 2, 3, 4}));    // the deleted row is back in its place
    ds.First();
    // Cancelling also restores the values edited in place, not only the deleted row.
    EXPECT_EQ(ds.FieldByName("name").AsString(), "apple");

    ds.Edit();
    ds.FieldByName("name").SetAsString("x");
    ds.Post();
    ds.SetRecNo(4);
    ds.Delete();
    ds.Append();
    ds.FieldByName("id").SetAsInteger(9);
    ds.FieldByName("name").SetAsString("pending");   // not posted: merge posts it
    ds.MergeChangeLog();
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 9);   // cursor stays on its row
    // Merging makes the delete of row 4 and the insert of 9 permanent: there is no log left to
    // undo them.
    EXPECT_EQ(Ids(ds), (V{1, 2, 3, 9}));
    ds.First();
    ds.Edit();
    ds.FieldByName("name").SetAsString("y");
    ds.Post();
    Delta d = ds.Delta();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.rows[0].oldValues[1], Value("x"));   // the merged value is the new old value
    ds.CancelUpdates();
    ds.First();
    // Cancelling now goes back only to the merged state, so "x" stays and "y" is undone.
    EXPECT_EQ(ds.FieldByName("name").AsString(), "x");
}

TEST(ClientDataSet, IndexSortsStablyWithNullFirst) {
    ClientDataSet ds(Sample());
    ds.SetRecNo(3);
    ds.SetIndexFieldNames("qty");
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3);   // the cursor keeps its row
    EXPECT_EQ(Ids(ds), (V{2, 4, 1, 3}));              // Null, 1, 3, 10 (numeric, not text order)

    ds.SetIndexFieldNames("name");                     // byte order: "Banana" before "apple"; ties keep load order
    EXPECT_EQ(Ids(ds), (V{2, 1, 4, 3}));
    ds.SetIndexFieldNames("name;price");
    // The apple rows tie on name and are ordered by price: id 4 (0.5) comes before id 1 (2.5).
    EXPECT_EQ(Ids(ds), (V{2, 4, 1, 3}));
    // A list naming an unknown field is refused as a whole, and the previous index stays in force.
    EXPECT_THROW(ds.SetIndexFieldNames("name;nope"), DataSetError);
    EXPECT_EQ(ds.IndexFieldNames(), "name;price");

    // an edit of an index field moves the row; the cursor follows it
    ds.First();
    ds.Edit();
    ds.FieldByName("name").SetAsString("zucchini");
    ds.Post();
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 2);
    // "zucchini" sorts after every other name, so the edited row ends up at position 4 of 4 and
    // RecNo follows it.
    EXPECT_EQ(ds.RecNo(), 4);
    // a new row takes its sorted place
    ds.Append();
    ds.FieldByName("id").SetAsInteger(7);
    ds.FieldByName("name").SetAsString("banana");
    ds.Post();
    // Lowercase "banana" falls between "apple" and "cherry" by bytes. That gives apple 4 (0.5),
    // apple 1 (2.5), banana 7, cherry 3, zucchini 2.
    EXPECT_EQ(Ids(ds), (V{4, 1, 7, 3, 2}));

    ds.SetIndexFieldNames("");
    // With no index the rows go back to the order they were loaded and appended in.
    EXPECT_EQ(Ids(ds), (V{1, 2, 3, 4, 7}));
    // settings stay over close and reopen
    ds.SetIndexFieldNames("qty");
    // Replacing the data reopens the dataset but keeps the index field names, so the new rows come
    // out in qty order.
    ds.SetData(Sample());
    EXPECT_EQ(Ids(ds), (V{2, 4, 1, 3}));
}

TEST(ClientDataSet, FindKeyOnTheIndexFields) {
    ClientDataSet ds(Sample());
    // Without index fields FindKey has nothing to match against and throws.
    EXPECT_THROW(ds.FindKey({1}), DataSetError);
    ds.SetIndexFieldNames("name;id");
    ds.Last();
    EXPECT_TRUE(ds.FindKey({"apple"}));                 // first of two in index order
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 1);
    // A key value given as text is converted to the type of the index field it is matched with.
    EXPECT_TRUE(ds.FindKey({"apple", "4"}));            // text key converted to the integer field
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 4);
    EXPECT_FALSE(ds.FindKey({"APPLE"}));                // case-sensitive
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 4);     // not found: the cursor stays
    // The integer 2 matches no apple row, so FindKey reports false.
    EXPECT_FALSE(ds.FindKey({"apple", 2}));
    // A key that cannot be converted raises ConvertError instead of simply not matching.
    EXPECT_THROW(ds.FindKey({"apple", "x"}), ConvertError);
    ds.SetIndexFieldNames("qty");
    EXPECT_TRUE(ds.FindKey({Value()}));                 // Null key finds the Null row
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 2);
    // The double 10.0 matches the integer qty 10.
    EXPECT_TRUE(ds.FindKey({10.0}));
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3);
}

TEST(ClientDataSet, LocateWithOptions) {
    ClientDataSet ds(Sample());
    EXPECT_TRUE(ds.Locate("name", "cherry"));
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3);
    // By default Locate compares exactly, so "banana" misses "Banana" and the cursor stays on id
    // 3.
    EXPECT_FALSE(ds.Locate("name", "banana"));
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3);
    EXPECT_TRUE(ds.Locate("name", "banana", {.caseInsensitive = true}));
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 2);
    EXPECT_TRUE(ds.Locate("name", "che", {.partialKey = true}));
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3);
    // A partial key still compares case for case unless caseInsensitive is also given.
    EXPECT_FALSE(ds.Locate("name", "CHE", {.partialKey = true}));
    EXPECT_TRUE(ds.Locate("name", "BAN", {.caseInsensitive = true, .partialKey = true}));
    // Several fields are separated by ';' and need one value each. Only id 4 is an apple with qty
    // 1.
    EXPECT_TRUE(ds.Locate("name;qty", {"apple", 1}));
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 4);
    EXPECT_TRUE(ds.Locate("qty", Value()));
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 2);
    // The text "0.5" is converted to the float field's type before comparing.
    EXPECT_TRUE(ds.Locate("price", "0.5"));
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 4);
    // Two field names with one value is a count mismatch and is refused.
    EXPECT_THROW(ds.Locate("name;qty", std::vector<Value>{"apple"}), DataSetError);
}

TEST(ClientDataSet, FilterExpressions) {
    struct Case { const char* filter; V ids; };
    // AND binds first, so the third filter reads apple OR (cherry AND qty<5). Cherry's qty is 10,
    // so only the apples 1 and 4 pass. The date literal 18/6/2020 encodes to 44000, so the strict
    // ">" leaves out id 1 (44000) and keeps 44001 and 44002.
    const Case cases[] = {
        {"name='apple'", {1, 4}},
        {"name = 'apple' and qty > 1", {1}},
        {"name='apple' or name='cherry' and qty<5", {1, 4}},          // AND binds tighter
        {"(name='apple' or name='cherry') and qty<5", {1, 4}},
        {"(name='apple' or name='cherry') and qty>=3", {1, 3}},
        {"qty <> 3", {3, 4}},                                          // Null fails every comparison
        {"qty is null", {2}},
        {"qty = null", {2}},
        {"qty IS NOT NULL and not (qty = 10)", {1, 4}},
        {"price <= 1", {2, 4}},
        {"price > 0.75", {1, 2}},
        {"1 < qty", {1, 3}},                                           // literal first
        {"[name] >= 'b'", {3}},                                        // byte order: 'B' < 'a' < 'b'
        {"NAME != 'apple'", {2, 3}},
        {"d > '18/6/2020'", {3, 4}},                                   // date literal in the short format
        {"", {1, 2, 3, 4}},
    };
    ClientDataSet ds(Sample());
    // Filtering is switched on before any filter text is set. Each SetFilter below then takes
    // effect at once.
    ds.SetFiltered(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        ds.SetFilter(c.filter);
        EXPECT_EQ(Ids(ds), c.ids);
        // RecordCount counts only the rows the filter lets through.
        EXPECT_EQ(ds.RecordCount(), int(c.ids.size()));
    }
    // The rejected filters are an incomplete comparison, an unsupported LIKE, an unknown field, an
    // unclosed bracket, text compared with an integer, and a double-quoted literal.
    for (const char* bad : {"name = ", "name like 'a%'", "nope = 1", "(qty = 1", "qty = 'x'", "name = \"a\""}) {
        SCOPED_TRACE(bad);
        EXPECT_ANY_THROW(ds.SetFilter(bad));
        EXPECT_EQ(ds.Filter(), "");                 // the filter in force is kept
    }
    // A doubled quote inside a literal stands for one quote, so the filter looks for the name
    // O'Neil.
    ds.SetFilter("name='O''Neil'");
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_TRUE(ds.Eof());
    // Append still works while the filter hides every row.
    ds.Append();
    ds.FieldByName("id").SetAsInteger(8);
    ds.FieldByName("name").SetAsString("O'Neil");
    ds.Post();
    // The new row matches the filter, so it is the only visible row.
    EXPECT_EQ(Ids(ds), (V{8}));

    // an edit that leaves the filter hides the row; the filter off shows all again
    ds.SetFilter("name='apple'");
    ds.First();
    ds.Edit();
    ds.FieldByName("name").SetAsString("pear");
    ds.Post();
    // The edited row no longer passes, so the cursor lands on the other apple row, id 4.
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), 4);
    EXPECT_EQ(Ids(ds), (V{4}));
    ds.SetFiltered(false);
    EXPECT_EQ(Ids(ds), (V{1, 2, 3, 4, 8}));

    // filter and index together, as the credit-limit walk uses them
    ds.SetFilter("qty is not null");
    ds.SetFiltered(true);
    ds.SetIndexFieldNames("price");
    // The ids with a qty are 1, 3 and 4. Their prices, 2.5, Null and 0.5, sort Null first, giving
    // 3, 4, 1.
    EXPECT_EQ(Ids(ds), (V{3, 4, 1}));
}

TEST(ClientDataSet, DataCopiesCurrentRowsAndCloseOpen) {
    ClientDataSet ds(Sample());
    ds.SetIndexFieldNames("qty");
    ds.SetFilter("qty > 2");
    ds.SetFiltered(true);
    // Under the qty index and the filter qty > 2, the first visible row is id 1 (qty 3), and that
    // is the row deleted.
    ds.First();
    ds.Delete();
    ds.Append();
    ds.FieldByName("id").SetAsInteger(5);
    ds.Post();
    ds.First();
    ds.Edit();
    ds.FieldByName("name").SetAsString("pending");   // not posted: not in the copy
    // The copy keeps the posted state of the rows. Id 1 is deleted and id 5 is appended, while the
    // unposted name edit is left out.
    Packet p = ds.Data();
    ASSERT_EQ(p.rows.size(), 4u);                      // natural order, no filter, no index
    EXPECT_EQ(p.rows[0][0], Value(2));
    EXPECT_EQ(p.rows[1][0], Value(3));
    EXPECT_EQ(p.rows[3][0], Value(5));
    EXPECT_EQ(p.rows[1][1], Value("cherry"));

    ClientDataSet copy(p);
    // A dataset made from the copied packet starts with an empty change log.
    EXPECT_EQ(copy.ChangeCount(), 0);
    EXPECT_EQ(Ids(copy), (V{2, 3, 4, 5}));

    copy.Close();
    EXPECT_FALSE(copy.Active());
    EXPECT_THROW(copy.First(), DataSetError);
    // A closed dataset refuses navigation and field reads alike.
    EXPECT_THROW(copy.FieldByName("id").AsString(), DataSetError);
    copy.Open();                                       // empty, on the same fields
    EXPECT_EQ(copy.RecordCount(), 0);
    copy.Append();
    copy.FieldByName("name").SetAsString("new");
    copy.Post();
    // The reopened dataset logs its new row from a fresh change log.
    EXPECT_EQ(copy.ChangeCount(), 1);
}

TEST(ClientDataSet, FieldNameLookupWithManyFields) {
    Packet p;
    for (int i = 0; i < 300; ++i) p.fields.push_back(Def("inc" + std::to_string(i), FieldType::Integer));
    Row r(300);
    for (int i = 0; i < 300; ++i) r[size_t(i)] = Value(i * 10);
    p.rows.push_back(std::move(r));
    // Three hundred fields give the name lookup more entries than a short list would hold.
    ClientDataSet ds(p);
    for (int round = 0; round < 2; ++round)       // second round runs through the name cache
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(ds.FieldByName("INC" + std::to_string(i)).AsInteger(), i * 10) << i;
    // "inc" is only a prefix of the field names, so the exact lookup finds nothing and returns -1.
    EXPECT_EQ(ds.FieldIndex("inc"), -1);
    EXPECT_EQ(ds.Fields(299).FieldName(), "inc299");
    // Field positions run 0 to 299, so 300 is refused.
    EXPECT_THROW(ds.Fields(300), DataSetError);
}

TEST(ClientDataSet, AfterCloseRunsWhenNewDataReplacesTheRows) {
    ClientDataSet ds;
    int calls = 0;
    // The handler gets the dataset itself and can clear its index and filter before new rows are
    // loaded.
    ds.SetAfterClose([&](ClientDataSet& d) {
        ++calls;
        d.SetIndexFieldNames("");
        d.SetFiltered(false);
    });
    ds.SetData(Sample());                 // was closed: no call
    EXPECT_EQ(calls, 0);
    ds.SetIndexFieldNames("qty");
    ds.SetFilter("qty > 1");
    ds.SetFiltered(true);
    // With qty > 1 only ids 1 (3) and 3 (10) pass, in qty order.
    EXPECT_EQ(Ids(ds), (V{1, 3}));
    ds.SetData(Sample());                 // closes first: reopened unsorted and unfiltered
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Ids(ds), (V{1, 2, 3, 4}));
    ds.Close();
    // A second Close on a dataset already closed does not run the handler again: one call came
    // from SetData and one from the first Close.
    ds.Close();
    EXPECT_EQ(calls, 2);
}

// ---------------------------------------------------------------------------------------------
// Rows are kept encoded and decoded on read: every value must come back exactly as it went in,
// in every state a row can be in.

namespace {

// Same kind and same value down to the bits of doubles and the bytes of texts.
::testing::AssertionResult Same(const Value& a, const Value& b) {
    // Builds the failure message from both kinds and their text, so a mismatch shows what came
    // back against what went in.
    auto fail = [&] {
        return ::testing::AssertionFailure() << ValueTypeName(a.type()) << " '" << a.asText() << "' vs "
                                             << ValueTypeName(b.type()) << " '" << b.asText() << "'";
    };
    if (a.type() != b.type()) return fail();
    // Doubles are compared by bit pattern, so -0.0 against 0.0 counts as a difference, which ==
    // would miss.
    auto bits = [](double d) { std::uint64_t u; std::memcpy(&u, &d, sizeof u); return u; };
    switch (a.type()) {
    case ValueType::Null: break;
    case ValueType::Double: if (bits(a.asFloat()) != bits(b.asFloat())) return fail(); break;
    case ValueType::DateTime: if (bits(a.asDateTime().value) != bits(b.asDateTime().value)) return fail(); break;
    case ValueType::Decimal: if (a.decimal().text != b.decimal().text) return fail(); break;
    case ValueType::Text: if (a.text() != b.text()) return fail(); break;
    case ValueType::Bytes: if (a.bytes().data != b.bytes().data) return fail(); break;
    // The remaining kinds, such as integers and booleans, must be equal and also give the same
    // text.
    default: if (!(a == b) || a.asText() != b.asText()) return fail(); break;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameRow(const Row& a, const Row& b) {
    // Rows of different lengths fail at once. Otherwise the first differing field is named by its
    // position.
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " values vs " << b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (auto r = Same(a[i], b[i]); !r) return r << " (field " << i << ")";
    return ::testing::AssertionSuccess();
}

std::string Repeat(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

struct StoredCase {
    const char* what;
    FieldType type;
    Value value;
};

std::vector<StoredCase> StoredCases() {
    const std::string thai = "\xE0\xB8\x97\xE0\xB8\x94\xE0\xB8\xAA\xE0\xB8\xAD\xE0\xB8\x9A";  // ทดสอบ
    // The cases cover Null, zero and extreme values of each kind. Neighbouring text lengths
    // (14/15/16, 142/143, past 255) each get a case, so an off-by-one at a length step shows. The
    // last two cases store a value of another kind than the field, which must be kept as given.
    return {
        {"Null integer", FieldType::Integer, Value()},
        {"zero integer", FieldType::Integer, Value(0)},
        {"negative integer", FieldType::Integer, Value(-1)},
        {"Int32 min", FieldType::Integer, Value(std::numeric_limits<std::int32_t>::min())},
        {"Int32 max", FieldType::Integer, Value(std::numeric_limits<std::int32_t>::max())},
        {"small Int64 stays Int64", FieldType::LargeInt, Value(std::int64_t(7))},
        {"Int64 min", FieldType::LargeInt, Value(std::numeric_limits<std::int64_t>::min())},
        {"Int64 max", FieldType::LargeInt, Value(std::numeric_limits<std::int64_t>::max())},
        {"Null float", FieldType::Float, Value()},
        {"zero float", FieldType::Float, Value(0.0)},
        {"negative zero", FieldType::Float, Value(-0.0)},
        {"float fraction", FieldType::Float, Value(0.1)},
        {"float tiny", FieldType::Float, Value(std::numeric_limits<double>::denorm_min())},
        {"float huge", FieldType::Float, Value(-std::numeric_limits<double>::max())},
        {"Null decimal", FieldType::Decimal, Value()},
        {"zero decimal keeps its scale", FieldType::Decimal, Value(Decimal{"0.00"})},
        {"negative decimal", FieldType::Decimal, Value(Decimal{"-0.10"})},
        {"decimal beyond a double", FieldType::Decimal, Value(Decimal{"12345678901234567890.123456789012345"})},
        {"Null date", FieldType::Date, Value()},
        {"date zero is not Null", FieldType::Date, Value(DateTime(0))},
        {"date", FieldType::Date, Value(DateTime(44197))},
        {"date before 1899", FieldType::Date, Value(DateTime(-693593))},
        {"date far ahead", FieldType::Date, Value(DateTime(2958465))},
        {"date beyond 32 bits", FieldType::DateTime, Value(DateTime(3e9))},
        {"negative zero date", FieldType::DateTime, Value(DateTime(-0.0))},
        {"datetime", FieldType::DateTime, Value(DateTime(44197.4375))},
        {"datetime before 1899", FieldType::DateTime, Value(DateTime(-1000.25))},
        {"time", FieldType::Time, Value(DateTime(0.999988425925926))},
        {"Null text", FieldType::String, Value()},
        {"empty text is not Null", FieldType::String, Value("")},
        {"text of 14 bytes", FieldType::String, Value(std::string(14, 'a'))},
        {"text of 15 bytes", FieldType::String, Value(std::string(15, 'b'))},
        {"text of 16 bytes", FieldType::String, Value(std::string(16, 'c'))},
        {"text of 142 bytes", FieldType::String, Value(std::string(142, 'd'))},
        {"text of 143 bytes", FieldType::String, Value(std::string(143, 'e'))},
        {"text past 255 bytes", FieldType::String, Value(std::string(300, 'f'))},
        {"Thai text", FieldType::String, Value(thai)},
        {"very long Thai memo", FieldType::Memo, Value(Repeat(thai + " ", 20000))},
        {"text with NUL", FieldType::Memo, Value(std::string("a\0b", 3))},
        {"Null bytes", FieldType::Blob, Value()},
        {"empty bytes", FieldType::Blob, Value(Bytes{""})},
        {"bytes with NUL and high bytes", FieldType::Blob, Value(Bytes{std::string("\0\xFF\x80\x00z", 5)})},
        {"long bytes", FieldType::Blob, Value(Bytes{std::string(70000, '\0')})},
        {"Null boolean", FieldType::Boolean, Value()},
        {"false", FieldType::Boolean, Value(false)},
        {"true", FieldType::Boolean, Value(true)},
        {"text in an integer field stays text", FieldType::Integer, Value("12a")},
        {"integer in a text field stays an integer", FieldType::String, Value(42)},
    };
}

// id, the value under test between two neighbours, so that a wrong length shows on them.
Packet StoredPacket(const StoredCase& c) {
    // The value sits between two neighbours and in two rows: one with its neighbours set and one
    // with them Null. A third row has it Null. The String field is sized 100000 so that the long
    // texts fit their declared size.
    Packet p;
    p.fields = {Def("id", FieldType::Integer, 0, true), Def("before", FieldType::String, 20),
                Def("f", c.type, c.type == FieldType::String ? 100000 : 0), Def("after", FieldType::Integer)};
    p.rows = {{1, "x", c.value, 7}, {2, Value(), c.value, Value()}, {3, "z", Value(), -7}};
    return p;
}

}  // namespace

TEST(ClientDataSetStorage, EveryValueComesBackExactly) {
    for (const StoredCase& c : StoredCases()) {
        SCOPED_TRACE(c.what);
        const Packet p = StoredPacket(c);
        ClientDataSet ds(p);
        Field f = ds.FieldByName("f");
        // Read straight after loading, the field must give back the same kind and the same bits or
        // bytes.
        EXPECT_TRUE(Same(f.AsVariant(), c.value));
        EXPECT_EQ(f.IsNull(), c.value.isNull());
        EXPECT_EQ(ds.FieldByName("before").AsString(), "x");
        EXPECT_EQ(ds.FieldByName("after").AsInteger(), 7);
        switch (c.value.type()) {
        case ValueType::Text: EXPECT_EQ(f.AsString(), c.value.text()); break;
        case ValueType::Bytes: EXPECT_EQ(f.AsString(), c.value.bytes().data); break;
        case ValueType::Decimal: EXPECT_EQ(f.AsString(), c.value.decimal().text); break;
        case ValueType::Int32: case ValueType::Int64: EXPECT_EQ(f.AsInteger(), c.value.asInt()); break;
        case ValueType::DateTime: EXPECT_EQ(f.AsDateTime().value, c.value.asDateTime().value); break;
        default: break;
        }
        ASSERT_NE(ds.CurrentRow(), nullptr);
        // The whole decoded row must equal the loaded row, neighbours included.
        EXPECT_TRUE(SameRow(*ds.CurrentRow(), p.rows[0]));

        // Every state of a row: as loaded, edited elsewhere, inserted, deleted, merged, cancelled.
        Packet data = ds.Data();
        ASSERT_EQ(data.rows.size(), 3u);
        for (size_t r = 0; r < 3; ++r) EXPECT_TRUE(SameRow(data.rows[r], p.rows[r]));
        ds.Edit();
        EXPECT_TRUE(Same(f.AsVariant(), c.value));   // the edit buffer
        ds.FieldByName("after").SetAsInteger(8);
        ds.Post();
        // Posting an edit of another field must leave the value under test unchanged.
        EXPECT_TRUE(Same(f.AsVariant(), c.value));
        // Written through the field's conversions, as a user would write it (text that the field
        // refuses leaves it Null).
        auto write = [&] {
            try {
                f.SetAsVariant(c.value);
            } catch (const ConvertError&) {
                f.Clear();
            }
        };
        // Last is row 3, where the value under test starts as Null and is written through the
        // field.
        ds.Last();
        ds.Edit();
        write();
        Value written = f.AsVariant();
        ds.Post();
        EXPECT_TRUE(Same(f.AsVariant(), written));
        ds.Append();
        ds.FieldByName("id").SetAsInteger(4);
        write();
        ds.Post();
        ds.SetRecNo(2);
        ds.Delete();
        jw::Delta d = ds.Delta();
        // The four entries are in the order rows were first changed: row 1 modified, row 3
        // modified, row 4 inserted, row 2 deleted.
        ASSERT_EQ(d.size(), 4u);
        EXPECT_TRUE(SameRow(d.rows[0].oldValues, p.rows[0]));
        EXPECT_TRUE(Same(d.rows[0].newValues[2], c.value));
        EXPECT_TRUE(d.rows[0].changed(3));
        EXPECT_TRUE(Same(d.rows[1].newValues[2], written));
        EXPECT_TRUE(Same(d.rows[2].newValues[2], written));
        EXPECT_EQ(d.rows[3].kind, DeltaRow::Deleted);
        EXPECT_TRUE(SameRow(d.rows[3].oldValues, p.rows[1]));
        // Cancelling every change must restore the three loaded rows bit for bit.
        ds.CancelUpdates();
        data = ds.Data();
        ASSERT_EQ(data.rows.size(), 3u);
        for (size_t r = 0; r < 3; ++r) EXPECT_TRUE(SameRow(data.rows[r], p.rows[r]));
    }
}

TEST(ClientDataSetStorage, RowsOfEverySizeAndManyFields) {
    // Rows whose cells span up to a byte, two bytes, and beyond (no table of where fields start),
    // with a field read after the long one; and a packet of 300 fields. The last field of these
    // rows starts 6 bytes after a memo of up to 142 bytes, 8 after a longer one: at 255 and 256
    // for 249 and 250, at 65535 and 65536 for 65527 and 65528.
    for (size_t len : {0u, 200u, 249u, 250u, 300u, 65527u, 65528u, 70000u, 1u << 20}) {
        SCOPED_TRACE(len);
        Packet p;
        p.fields = {Def("a", FieldType::Integer), Def("m", FieldType::Memo), Def("b", FieldType::Integer),
                    Def("c", FieldType::String, 10)};
        // The second row has a Null memo and a Null c, so the index and the filter also meet Nulls
        // after the memo.
        p.rows = {{1, std::string(len, 'q'), 2, "end"}, {3, Value(), 4, Value()}};
        ClientDataSet ds(p);
        EXPECT_EQ(ds.FieldByName("c").AsString(), "end");   // read first: the fields after a long one
        EXPECT_EQ(ds.FieldByName("b").AsInteger(), 2);
        EXPECT_EQ(ds.FieldByName("m").AsString().size(), len);
        ds.SetIndexFieldNames("c;b");
        // Null sorts first, so the row with a = 3 and Null c comes before the "end" row.
        EXPECT_EQ(Ids(ds, "a"), (V{3, 1}));
        ds.SetFilter("c = 'end' and b > 1");
        ds.SetFiltered(true);
        EXPECT_EQ(Ids(ds, "a"), (V{1}));
        ds.SetFiltered(false);
        EXPECT_TRUE(ds.Locate("c;b", {Value("end"), Value(2)}));
        EXPECT_EQ(ds.FieldByName("a").AsInteger(), 1);
    }
    Packet wide;
    Row row;
    for (int i = 0; i < 300; ++i) {
        // Odd fields are texts "v<i>". Even fields are integers, Null wherever i is also a
        // multiple of 3 (0, 6, 12...).
        wide.fields.push_back(Def("f" + std::to_string(i), i % 2 ? FieldType::String : FieldType::Integer, 20));
        row.push_back(i % 2 ? Value("v" + std::to_string(i)) : (i % 3 ? Value(i) : Value()));
    }
    wide.rows = {row, row};
    ClientDataSet ds(wide);
    ds.Next();
    for (int i = 299; i >= 0; --i) {   // backwards: no read may depend on one before it
        SCOPED_TRACE(i);
        EXPECT_TRUE(Same(ds.Fields(i).AsVariant(), row[size_t(i)]));
    }
    EXPECT_TRUE(SameRow(*ds.CurrentRow(), row));
}

TEST(ClientDataSetStorage, RowsShorterOrLongerThanTheFieldsAndDatesAsText) {
    Packet p;
    p.fields = {Def("id", FieldType::Integer), Def("d", FieldType::DateTime), Def("s", FieldType::String, 5)};
    // Row 1 is shorter than the fields and row 2 longer. Row 3 has its date as ISO text and row 4
    // a date text that cannot be parsed.
    p.rows = {{1}, {2, "0000-00-00 00:00:00", "abc", "extra"}, {3, "2021-01-02 06:00:00", ""}, {4, "not a date"}};
    ClientDataSet ds(p);
    EXPECT_TRUE(ds.FieldByName("d").IsNull());
    // Fields missing from a short row read as Null.
    EXPECT_TRUE(ds.FieldByName("s").IsNull());
    ds.Next();
    EXPECT_TRUE(ds.FieldByName("d").IsNull());   // the zero date
    EXPECT_EQ(ds.FieldByName("s").AsString(), "abc");
    // The extra fourth value is dropped, leaving one value per field.
    ASSERT_EQ(ds.CurrentRow()->size(), 3u);
    ds.Next();
    // Jan 2 2021 is 72 days before Mar 15 (44270), which gives 44198. Six o'clock adds 0.25.
    EXPECT_TRUE(Same(ds.FieldByName("d").AsVariant(), Value(DateTime(44198.25))));
    EXPECT_FALSE(ds.FieldByName("s").IsNull());
    ds.Next();
    EXPECT_TRUE(Same(ds.FieldByName("d").AsVariant(), Value("not a date")));   // kept as it came
}

TEST(ClientDataSetStorage, EditingGrowsAndShrinksTexts) {
    const std::string thai = "\xE0\xB8\x99\xE0\xB8\xB2\xE0\xB8\x87";  // นาง
    Packet p;
    p.fields = {Def("id", FieldType::Integer, 0, true), Def("note", FieldType::Memo), Def("n", FieldType::Integer)};
    for (int i = 1; i <= 50; ++i) p.rows.push_back({i, "note " + std::to_string(i), i * 10});
    // Every note is edited in 40 rounds, merging every third round, while the integer after the
    // note must stay readable.
    ClientDataSet ds(p);
    // Many edits of the same rows leave old encodings behind; merging drops them.
    std::string merged5 = "note 5";
    for (int round = 0; round < 40; ++round) {
        // Even rounds write the Thai text repeated 200 × round + 1 times (once in round 0). Odd
        // rounds write an empty note before the id.
        std::string text = round % 2 ? std::string() : Repeat(thai, size_t(200 * round + 1));
        for (ds.First(); !ds.Eof(); ds.Next()) {
            ds.Edit();
            ds.FieldByName("note").SetAsString(text + std::to_string(ds.FieldByName("id").AsInteger()));
            ds.Post();
            EXPECT_EQ(ds.FieldByName("n").AsInteger(), ds.FieldByName("id").AsInteger() * 10);
        }
        jw::Delta d = ds.Delta();
        ASSERT_EQ(d.size(), 50u);
        // Delta row 4 is id 5, as rows are changed in walk order. Its old value is the text of the
        // last merge, or the loaded "note 5" before any merge.
        EXPECT_EQ(d.rows[4].oldValues[1].text(), merged5);
        EXPECT_EQ(d.rows[4].newValues[1].text(), text + "5");
        if (round % 3 == 0) {
            ds.MergeChangeLog();
            merged5 = text + "5";
        }
    }
    std::vector<Row> before = ds.Data().rows;
    // Round 39 has already merged, so this merge finds nothing pending and must not change any
    // row.
    ds.MergeChangeLog();
    EXPECT_EQ(ds.ChangeCount(), 0);
    std::vector<Row> after = ds.Data().rows;
    ASSERT_EQ(after.size(), before.size());
    for (size_t r = 0; r < after.size(); ++r) EXPECT_TRUE(SameRow(after[r], before[r]));
    // Growing one row a long way and cancelling brings the merged text back.
    ds.SetRecNo(7);
    ds.Edit();
    ds.FieldByName("note").SetAsString(std::string(100000, 'g'));
    ds.Post();
    EXPECT_EQ(ds.FieldByName("note").AsString().size(), 100000u);
    ds.CancelUpdates();
    ds.SetRecNo(7);
    EXPECT_TRUE(Same(ds.FieldByName("note").AsVariant(), before[6][1]));
}

TEST(ClientDataSetStorage, OrderAndSearchOnStoredValues) {
    // Index order by each kind as stored: numbers by value (a decimal's text is not its order),
    // texts byte-wise (Thai after Latin), Null first.
    struct OrderCase {
        const char* what;
        FieldType type;
        std::vector<Value> values;   // for ids 1..n
        V order;
    };
    const std::string ko = "\xE0\xB8\x81", kho = "\xE0\xB8\x82";   // ก ข
    // Decimals go by value: Null, -0.5, 9.25 and 9.250 (a tie kept in load order), then 10.5. The
    // Thai ก ข bytes, E0 B8 81 and E0 B8 82, sort after Latin text. "" comes before the 300-byte
    // text of 'a'.
    const std::vector<OrderCase> cases = {
        {"decimals", FieldType::Decimal,
         {Value(Decimal{"10.5"}), Value(Decimal{"9.25"}), Value(), Value(Decimal{"-0.5"}), Value(Decimal{"9.250"})},
         {3, 4, 2, 5, 1}},
        {"large ints", FieldType::LargeInt,
         {Value(std::int64_t(1) << 40), Value(-3), Value(std::numeric_limits<std::int64_t>::min()), Value(0)},
         {3, 2, 4, 1}},
        {"dates", FieldType::DateTime,
         {Value(DateTime(44197.5)), Value(DateTime(44197)), Value(DateTime(-5.5)), Value()},
         {4, 3, 2, 1}},
        {"texts", FieldType::String,
         {Value(kho), Value("b"), Value(ko + "x"), Value(""), Value(std::string(300, 'a')), Value()},
         {6, 4, 5, 2, 3, 1}},
        {"booleans", FieldType::Boolean, {Value(true), Value(false), Value()}, {3, 2, 1}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        Packet p;
        // Size 400 lets the 300-byte text fit the declared field size.
        p.fields = {Def("id", FieldType::Integer), Def("k", c.type, 400)};
        for (size_t i = 0; i < c.values.size(); ++i) p.rows.push_back({int(i + 1), c.values[i]});
        ClientDataSet ds(p);
        ds.SetIndexFieldNames("k");
        EXPECT_EQ(Ids(ds), c.order);
        for (size_t i = 0; i < c.values.size(); ++i) {
            if (c.values[i].isNull()) continue;
            // Every non-Null value must be found through the index and then, with the index
            // cleared, by a plain Locate.
            ASSERT_TRUE(ds.FindKey({c.values[i]}));
            EXPECT_TRUE(ds.FieldByName("k").AsVariant() == c.values[i]);
            ds.SetIndexFieldNames("");
            ASSERT_TRUE(ds.Locate("k", c.values[i]));
            EXPECT_TRUE(ds.FieldByName("k").AsVariant() == c.values[i]);
            ds.SetIndexFieldNames("k");
        }
    }
}

TEST(ClientDataSetStorage, AsVariantStaysPutWhileTheRowIsRead) {
    ClientDataSet ds(Sample());
    // The references are taken one after another. They must still hold the row's values after
    // further fields of the same row are read.
    const Value& name = ds.FieldByName("name").AsVariant();
    const Value& qty = ds.FieldByName("qty").AsVariant();
    ds.FieldByName("price").AsString();
    EXPECT_EQ(name.text(), "apple");
    EXPECT_EQ(qty.asInt(), 3);
    ds.Next();
    EXPECT_EQ(ds.FieldByName("name").AsVariant().text(), "Banana");
    ds.Edit();
    ds.FieldByName("name").SetAsString("Blueberry");
    ds.Post();   // the row's bytes are new: what was read of it is not reused
    EXPECT_EQ(ds.FieldByName("name").AsVariant().text(), "Blueberry");
    // The stored row, not only the field, carries the posted text.
    EXPECT_EQ(ds.CurrentRow()->at(1).text(), "Blueberry");
}

namespace {

// Rows whose texts share long prefixes (Thai names, embedded NULs, texts of 7..9 and 15..17 bytes
// around the steps in which keys are compared), ints at both ends of the range, Nulls, and a second field that breaks ties.
Packet SortProbe(unsigned seed, int rows, bool utf8Only = false) {
    Packet p;
    p.fields = {Def("id", FieldType::Integer, 0, true), Def("name", FieldType::String, 200),
                Def("n", FieldType::LargeInt), Def("x", FieldType::Float)};
    // The stems include texts that differ only at their end, texts that continue after a NUL, and
    // high bytes. The last stem has a trailing 0xFF byte unless utf8Only is set.
    const std::string stems[] = {"นางสาวสมหญิง ใจดี", "นางสาวสมหญิง ใจด", "นาย", "นาง", "", std::string("ab\0c", 4),
                                 std::string("ab\0", 3), "abcdefgh", "abcdefghi", "abcdefg", "abcdefghijklmno", "abcdefghijklmnop",
                                 "abcdefghijklmnopq", std::string("abcdefghijklmnop\0", 17), "z~", "z\x7F", "zé",
                                 "z\xE0\xB9\x9B", "z€", "z😀", "z\xEF\xBF\xBF", utf8Only ? "ABCDEFGH" : "ABCDEFGH\xFF"};
    const std::int64_t ints[] = {std::numeric_limits<std::int64_t>::min(), -1, 0, 1, (std::int64_t(1) << 60),
                                 std::numeric_limits<std::int64_t>::max()};
    // -0.0 and 0.0 are equal in value, so rows holding them tie and must keep their load order.
    const double reals[] = {-1e300, -0.0, 0.0, 2.5, 1e-300, 7};
    unsigned r = seed;
    // A fixed-seed linear congruential generator keeps the rows the same on every run. The shift
    // drops its weakest low bits.
    auto next = [&] { return (r = r * 1103515245u + 12345u) >> 8; };
    for (int i = 0; i < rows; ++i) {
        // About one name in nine is Null, and about one in three non-Null names gets a Thai letter
        // appended.
        Value name = next() % 9 == 0 ? Value() : Value(stems[next() % std::size(stems)] + (next() % 3 ? "" : "ก"));
        Value n = next() % 7 == 0 ? Value() : Value(ints[next() % std::size(ints)]);
        Value x = next() % 7 == 0 ? Value() : Value(reals[next() % std::size(reals)]);
        p.rows.push_back({Value(i + 1), name, n, x});
    }
    return p;
}

// The index's order by its definition: Null first, texts byte-wise, numbers by value, then the
// natural order.
V ReferenceOrder(const Packet& p, std::vector<int> fields) {
    // A stable sort of the row positions, so rows equal on every field keep their natural load
    // order.
    std::vector<size_t> pos(p.rows.size());
    for (size_t i = 0; i < pos.size(); ++i) pos[i] = i;
    auto cmp = [](const Value& a, const Value& b) {
        // Null ranks below any value and equal to another Null.
        if (a.isNull() || b.isNull()) return a.isNull() ? (b.isNull() ? 0 : -1) : 1;
        // std::string compares its chars as unsigned bytes, so any byte of 0x80 or above sorts
        // after ASCII.
        if (a.type() == ValueType::Text) return a.text() < b.text() ? -1 : (b.text() < a.text() ? 1 : 0);
        if (a.type() == ValueType::Double) return a.asFloat() < b.asFloat() ? -1 : (b.asFloat() < a.asFloat() ? 1 : 0);
        // The remaining kinds here are integers and are compared through asInt.
        return a.asInt() < b.asInt() ? -1 : (b.asInt() < a.asInt() ? 1 : 0);
    };
    std::stable_sort(pos.begin(), pos.end(), [&](size_t a, size_t b) {
        for (int f : fields) {
            int c = cmp(p.rows[a][size_t(f)], p.rows[b][size_t(f)]);
            if (c) return c < 0;
        }
        return false;
    });
    V out;
    for (size_t i : pos) out.push_back(p.rows[i][0].asInt());
    return out;
}

}  // namespace

TEST(ClientDataSetIndex, SortsByEveryKindOfKeyAsTheComparisonOrdersIt) {
    // Each entry pairs the index names with the positions of the fields they name in the packet:
    // name is 1, n is 2 and x is 3.
    const struct {
        const char* names;
        std::vector<int> fields;
    } cases[] = {{"name", {1}}, {"name;n", {1, 2}}, {"n;name", {2, 1}}, {"x;n", {3, 2}}, {"x", {3}}, {"n;x;name", {2, 3, 1}}};
    for (unsigned seed : {1u, 7u, 99u, 100u, 101u}) {
        Packet p = SortProbe(seed, 600, seed >= 100);   // text keys by code point, or by their bytes
        ClientDataSet ds(p);
        for (const auto& c : cases) {
            ds.SetIndexFieldNames(c.names);
            EXPECT_EQ(Ids(ds), ReferenceOrder(p, c.fields)) << c.names << " seed " << seed;
        }
    }
}

TEST(ClientDataSetIndex, PostedRowsTakeThePlaceASortWouldGiveThem) {
    Packet p = SortProbe(5, 300);
    ClientDataSet ds(p);
    // The filter is set once but takes effect only in the rounds where filtering is switched on.
    ds.SetFilter("n <> 0");
    unsigned r = 3;
    auto next = [&] { return (r = r * 1103515245u + 12345u) >> 8; };
    for (bool filtered : {false, true}) {
        ds.SetFiltered(filtered);
        for (const char* index : {"name;n", "n", ""}) {
            ds.SetIndexFieldNames(index);
            for (int step = 0; step < 200; ++step) {
                if (ds.IsEmpty()) break;
                // Picks a visible row at random: RecNo runs from 1 to RecordCount.
                ds.SetRecNo(int(next() % unsigned(ds.RecordCount())) + 1);
                // The kinds are 0 edit, 1 insert, 2 append and 3 delete. A delete has nothing to
                // post, so it goes straight to the next step.
                const int kind = int(next() % 4);
                if (kind == 0) ds.Edit();
                else if (kind == 1) ds.Insert();
                else if (kind == 2) ds.Append();
                else { ds.Delete(); continue; }
                // New rows get ids 1000 + step. Edited rows keep their own id.
                if (kind != 0) ds.FieldByName("id").SetAsInteger(1000 + step);
                ds.FieldByName("name").SetAsString(next() % 2 ? "นาง" : "abcdefgh" + std::to_string(next() % 3));
                // n is 0, 1 or 2. Under the n <> 0 filter a row posted with 0 disappears, which is
                // why the cursor check below is skipped for it.
                const std::int64_t n = std::int64_t(next() % 3);
                ds.FieldByName("n").SetAsInteger(n);
                const std::int64_t id = ds.FieldByName("id").AsInteger();
                ds.Post();
                // The cursor stays on the posted row while the filter passes it.
                if (!filtered || n != 0) {
                    EXPECT_EQ(ds.FieldByName("id").AsInteger(), id);
                }
                // Every 25 steps the incrementally kept order is checked against a fresh sort,
                // forced by clearing and setting the same index again.
                if (step % 25 != 0) continue;
                V placed = Ids(ds);
                ds.SetIndexFieldNames("");
                ds.SetIndexFieldNames(index);
                ASSERT_EQ(Ids(ds), placed) << index << " step " << step;
            }
        }
    }
}

TEST(ClientDataSet, EffectiveDeltaLeavesOutRowsThatChangeNothing) {
    ClientDataSet ds(Sample());
    ds.Edit();   // id 1: same values written again
    ds.FieldByName("name").SetAsString("apple");
    ds.FieldByName("qty").SetAsInteger(3);
    ds.FieldByName("d").SetAsDateTime(DateTime(44000));
    ds.Post();
    ds.Next();   // id 2: Null stays Null, the price changes
    ds.Edit();
    ds.FieldByName("qty").Clear();
    ds.FieldByName("price").SetAsFloat(1.5);
    ds.Post();
    ds.Next();   // id 3: a value and back
    ds.Edit();
    ds.FieldByName("name").SetAsString("x");
    ds.Post();
    ds.Edit();
    ds.FieldByName("name").SetAsString("cherry");
    ds.Post();
    ds.Next();
    ds.Delete();
    ds.Append();
    ds.FieldByName("id").SetAsInteger(9);
    ds.Post();
    // The full log has five entries: ids 1, 2 and 3 modified, id 4 deleted and id 9 inserted.
    EXPECT_EQ(ds.Delta().size(), 5u);
    // The effective delta leaves out id 1, which was given the same values, and id 3, which was
    // changed and changed back. Id 2 stays because its price changed, even though qty stayed Null.
    Delta d = ds.Delta(true);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d.rows[0].kind, DeltaRow::Modified);
    EXPECT_EQ(d.rows[0].oldValues[0].asInt(), 2);
    EXPECT_EQ(d.rows[1].kind, DeltaRow::Deleted);
    EXPECT_EQ(d.rows[2].kind, DeltaRow::Inserted);
}
