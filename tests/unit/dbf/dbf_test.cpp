// dBase tables for scripts: files our class writes as other dBase readers (shapelib itself) see
// them, Thai text in code page 874, the value conversions per field type, the cursor over deleted
// records and the failures a script must hear about.
#include <gtest/gtest.h>

#include <shapefil.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/codec.h"
#include "platform/data/dbf_table.h"

namespace fs = std::filesystem;
using namespace jw;

namespace {

const std::string kThai = "\xE0\xB8\x97\xE0\xB8\x94\xE0\xB8\xAA\xE0\xB8\xAD\xE0\xB8\x9A \xE0\xB8\xA0\xE0\xB8\xB2"
                          "\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2";   // ทดสอบ ภาษาไทย
const std::string kThaiName = "\xE0\xB8\x99\xE0\xB8\xB2\xE0\xB8\x87\xE0\xB8\xAA\xE0\xB8\xB2\xE0\xB8\xA7 "
                              "\xE0\xB9\x83\xE0\xB8\x88\xE0\xB8\x94\xE0\xB8\xB5";                // นางสาว ใจดี

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "jw-dbf-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The export table scripts make: one field of every kind.
void DefinePerson(DbfTable& t) {
    t.FieldDefs().Clear();
    t.FieldDefs().Add("HOSPCODE", DbfFieldType::Character, 5);
    t.FieldDefs().Add("NAME", DbfFieldType::Character, 30);
    t.FieldDefs().Add("AGE", DbfFieldType::Numeric, 3);
    t.FieldDefs().Add("AMOUNT", DbfFieldType::Numeric, 12, 2);
    t.FieldDefs().Add("WEIGHT", DbfFieldType::Float, 8, 3);
    t.FieldDefs().Add("BIRTH", DbfFieldType::Date);
    t.FieldDefs().Add("ALIVE", DbfFieldType::Logical);
}

void WritePeople(DbfTable& t) {
    t.CreateTable();
    t.Open();
    t.Append();
    t.FieldByName("hospcode").SetAsString("10669");
    t.FieldByName("NAME").SetAsString(kThai);
    t.FieldByName("AGE").SetAsInteger(42);
    t.FieldByName("AMOUNT").SetAsFloat(1234.5);
    t.FieldByName("WEIGHT").SetAsString("61.25");
    t.FieldByName("BIRTH").SetAsDateTime(EncodeDate(1979, 3, 15));
    t.FieldByName("ALIVE").SetAsBoolean(true);
    t.Post();
    t.Append();   // the second row leaves every field empty but the name
    t.FieldByName("NAME").SetAsString(kThaiName);
    t.Post();
    t.Close();
}

}  // namespace

TEST(DbfTable, ShapelibReadsWhatWeWrite) {
    TempDir dir;
    DbfTable t;
    t.SetFilePath(dir.path.string() + "\\");   // a script's folder may end in a backslash
    t.SetTableName("PERSON.DBF");
    DefinePerson(t);
    WritePeople(t);

    // The exact name the script gave, not shapelib's lower-case extension.
    fs::path file = dir.path / "PERSON.DBF";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(dir.path / "PERSON.dbf"));
    std::string bytes = ReadBytes(file);
    ASSERT_GT(bytes.size(), 32u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[29]), 0x7C);         // Thai Windows language driver
    EXPECT_NE(static_cast<unsigned char>(bytes[1]), 95);            // not shapelib's fixed 1995 date
    EXPECT_EQ(static_cast<unsigned char>(bytes.back()), 0x1A);

    DBFHandle h = DBFOpen(file.c_str(), "rb");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(DBFGetRecordCount(h), 2);
    struct Def { const char* name; char type; int width, decimals; };
    const Def defs[] = {{"HOSPCODE", 'C', 5, 0}, {"NAME", 'C', 30, 0}, {"AGE", 'N', 3, 0}, {"AMOUNT", 'N', 12, 2},
                        {"WEIGHT", 'F', 8, 3},   {"BIRTH", 'D', 8, 0}, {"ALIVE", 'L', 1, 0}};
    ASSERT_EQ(DBFGetFieldCount(h), 7);
    for (int i = 0; i < 7; ++i) {
        char name[12] = {};
        int w = 0, d = 0;
        DBFGetFieldInfo(h, i, name, &w, &d);
        EXPECT_STREQ(name, defs[i].name);
        EXPECT_EQ(DBFGetNativeFieldType(h, i), defs[i].type) << defs[i].name;
        EXPECT_EQ(w, defs[i].width) << defs[i].name;
        EXPECT_EQ(d, defs[i].decimals) << defs[i].name;
    }
    EXPECT_STREQ(DBFReadStringAttribute(h, 0, 0), "10669");
    EXPECT_EQ(std::string(DBFReadStringAttribute(h, 0, 1)), Utf8ToCp874(kThai));
    EXPECT_EQ(Cp874ToUtf8(DBFReadStringAttribute(h, 1, 1)), kThaiName);
    EXPECT_EQ(DBFReadIntegerAttribute(h, 0, 2), 42);
    EXPECT_DOUBLE_EQ(DBFReadDoubleAttribute(h, 0, 3), 1234.5);
    EXPECT_DOUBLE_EQ(DBFReadDoubleAttribute(h, 0, 4), 61.25);
    EXPECT_STREQ(DBFReadStringAttribute(h, 0, 5), "19790315");
    EXPECT_EQ(DBFReadLogicalAttribute(h, 0, 6)[0], 'T');
    for (int f : {0, 2, 3, 4, 6}) EXPECT_TRUE(DBFIsAttributeNULL(h, 1, f)) << defs[f].name;
    EXPECT_STREQ(DBFReadStringAttribute(h, 1, 5), "");   // an empty date is blank, as dBase writes it
    // Numbers stand right-aligned in their field, as dBase writes them.
    const char* rec = DBFReadTuple(h, 0);
    EXPECT_EQ(std::string(rec + h->panFieldOffset[3], 12), "     1234.50");
    DBFClose(h);

    // And the class reads the same back.
    DbfTable r;
    r.SetTableName(file.string());
    r.Open();
    ASSERT_EQ(r.RecordCount(), 2);
    ASSERT_EQ(r.FieldCount(), 7);
    EXPECT_EQ(r.Fields(4).DataType(), DbfFieldType::Float);
    EXPECT_EQ(r.FieldByName("name").AsString(), kThai);
    EXPECT_EQ(r.FieldByName("AGE").AsVariant(), Value(std::int64_t(42)));
    EXPECT_EQ(r.FieldByName("AMOUNT").AsFloat(), 1234.5);
    EXPECT_EQ(r.FieldByName("WEIGHT").AsString(), "61.25");
    EXPECT_EQ(r.FieldByName("BIRTH").AsDateTime().value, EncodeDate(1979, 3, 15).value);
    EXPECT_TRUE(r.FieldByName("ALIVE").AsBoolean());
    r.Next();
    EXPECT_EQ(r.FieldByName("NAME").AsString(), kThaiName);
    for (const char* f : {"HOSPCODE", "AGE", "AMOUNT", "WEIGHT", "BIRTH", "ALIVE"}) {
        EXPECT_TRUE(r.FieldByName(f).IsNull()) << f;
        EXPECT_EQ(r.FieldByName(f).AsString(), "") << f;
    }
    EXPECT_EQ(r.FieldByName("AGE").AsInteger(), 0);
    EXPECT_FALSE(r.FieldByName("ALIVE").AsBoolean());
    EXPECT_THROW(r.FieldByName("HOSPCODE").AsInteger(), ConvertError);   // an empty text is no number
    EXPECT_THROW(r.FieldByName("NOSUCH"), DbfError);
    EXPECT_FALSE(r.FindField("NOSUCH").valid());
}

TEST(DbfTable, ValuesByFieldKind) {
    TempDir dir;
    DbfTable t;
    t.SetFilePath(dir.path.string());
    t.SetTableName("conv");
    DefinePerson(t);
    t.FieldDefs().Add("BIG", DbfFieldType::Numeric, 20);
    t.CreateTable();
    t.Open();

    enum Set { Str, Int, Flt, Dt, Bool };
    struct Case {
        const char* field;
        Set set;
        const char* text;       // Str
        double number;          // Int, Flt, Dt (days), Bool (non-zero)
        const char* raw;        // the field's bytes in the record (nullptr: raises)
        const char* readBack;   // AsString
    };
    const Case cases[] = {
        {"HOSPCODE", Str, "  7", 0, "  7  ", "  7"},               // leading blanks stay
        {"HOSPCODE", Str, "1234567", 0, "12345", "12345"},          // cut to the size
        {"HOSPCODE", Int, nullptr, 42, "42   ", "42"},
        {"HOSPCODE", Bool, nullptr, 1, "T    ", "T"},
        {"AGE", Str, "", 0, "   ", ""},                            // "" is Null
        {"AGE", Str, " 17 ", 0, " 17", "17"},
        {"AGE", Flt, nullptr, 16.5, " 16", "16"},                   // rounded to no decimals
        {"AGE", Int, nullptr, -99, "-99", "-99"},
        {"AGE", Int, nullptr, 1000, nullptr, nullptr},              // too wide: refused, not cut
        {"AGE", Str, "abc", 0, nullptr, nullptr},
        {"AMOUNT", Int, nullptr, 5, "        5.00", "5"},
        {"AMOUNT", Flt, nullptr, -0.004, "        0.00", "0"},
        {"AMOUNT", Flt, nullptr, 123456789.125, "123456789.12", "123456789.12"},
        {"AMOUNT", Flt, nullptr, 1234567890.5, nullptr, nullptr},
        {"WEIGHT", Str, "3.14159", 0, "   3.142", "3.142"},
        {"BIG", Str, "9007199254740993", 0, "    9007199254740993", "9007199254740993"},   // exact past doubles
        {"BIRTH", Str, "15/3/2021", 0, "20210315", "15/3/2021"},
        {"BIRTH", Dt, nullptr, 44270.75, "20210315", "15/3/2021"},   // the time is dropped
        {"BIRTH", Str, "31/2/2021", 0, nullptr, nullptr},
        {"BIRTH", Str, "", 0, "        ", ""},
        {"ALIVE", Str, "y", 0, "T", "True"},
        {"ALIVE", Str, "False", 0, "F", "False"},
        {"ALIVE", Int, nullptr, 0, "F", "False"},
        {"ALIVE", Str, "", 0, "?", ""},
        {"ALIVE", Dt, nullptr, 1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- " + (c.text ? c.text : std::to_string(c.number)));
        t.Append();
        DbfField f = t.FieldByName(c.field);
        auto assign = [&] {
            switch (c.set) {
            case Str: f.SetAsString(c.text); break;
            case Int: f.SetAsInteger(std::int64_t(c.number)); break;
            case Flt: f.SetAsFloat(c.number); break;
            case Dt: f.SetAsDateTime(DateTime(c.number)); break;
            case Bool: f.SetAsBoolean(c.number != 0); break;
            }
        };
        if (!c.raw) {
            EXPECT_ANY_THROW(assign());
            t.Cancel();
            continue;
        }
        assign();
        t.Post();
        EXPECT_EQ(f.AsString(), c.readBack);
        DBFHandle h = DBFOpen((dir.path / "conv.dbf").c_str(), "rb");
        ASSERT_NE(h, nullptr);
        int rec = DBFGetRecordCount(h) - 1, idx = DBFGetFieldIndex(h, c.field);
        EXPECT_EQ(std::string(DBFReadTuple(h, rec) + h->panFieldOffset[idx], size_t(h->panFieldSize[idx])), c.raw);
        DBFClose(h);
    }
}

TEST(DbfTable, CursorSkipsDeletedRecordsAndEditsFollowTheDatasetRules) {
    TempDir dir;
    DbfTable t;
    t.SetTableName((dir.path / "cursor.dbf").string());
    t.FieldDefs().Add("N", DbfFieldType::Numeric, 4);
    t.CreateTable();
    t.Open();
    EXPECT_TRUE(t.Eof());
    EXPECT_TRUE(t.Bof());
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_THROW(t.FieldByName("N").SetAsInteger(1), DbfError);   // not editing
    EXPECT_THROW(t.Delete(), DbfError);                           // nothing to delete
    for (int i = 1; i <= 5; ++i) {
        t.Append();
        t.FieldByName("N").SetAsInteger(i);
        t.Post();
    }
    auto walk = [&] {
        std::string seen;
        for (t.First(); !t.Eof(); t.Next()) seen += t.FieldByName("N").AsString();
        return seen;
    };
    EXPECT_EQ(walk(), "12345");

    t.First();
    t.Next();
    t.Delete();                                   // 2: the cursor goes on to 3
    EXPECT_EQ(t.FieldByName("N").AsInteger(), 3);
    t.Last();
    t.Delete();                                   // the last one: Eof, on the new last record
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.FieldByName("N").AsInteger(), 4);
    EXPECT_EQ(walk(), "134");
    EXPECT_EQ(t.RecordCount(), 3);
    std::string back;
    for (t.Last(); !t.Bof(); t.Prior()) back += t.FieldByName("N").AsString();
    EXPECT_EQ(back, "431");

    // Cancel drops an append; moving posts a changed edit and drops an untouched append.
    t.Append();
    t.FieldByName("N").SetAsInteger(9);
    t.Cancel();
    t.First();
    t.Edit();
    t.FieldByName("N").SetAsInteger(10);
    t.Next();
    t.Append();
    t.First();
    EXPECT_EQ(walk(), "1034");
    // Close drops an unposted edit, as the platform's datasets do.
    t.Last();
    t.Edit();
    t.FieldByName("N").SetAsInteger(40);
    t.Close();

    DBFHandle h = DBFOpen((dir.path / "cursor.dbf").c_str(), "rb");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(DBFGetRecordCount(h), 5);
    std::string marks;
    for (int i = 0; i < 5; ++i) marks += DBFIsRecordDeleted(h, i) ? 'D' : '-';
    EXPECT_EQ(marks, "-D--D");
    EXPECT_EQ(DBFReadIntegerAttribute(h, 0, 0), 10);
    EXPECT_EQ(DBFReadIntegerAttribute(h, 3, 0), 4);
    DBFClose(h);

    t.Open();
    EXPECT_EQ(t.RecordCount(), 3);
    while (!t.Eof()) t.Delete();                  // the loop scripts write ends
    EXPECT_TRUE(t.IsEmpty());
}

TEST(DbfTable, ForeignTables) {
    TempDir dir;
    // A table another program wrote with shapelib, marked UTF-8 by its .cpg file.
    std::string path = (dir.path / "foreign.dbf").string();
    DBFHandle h = DBFCreateEx(path.c_str(), "UTF-8");
    ASSERT_NE(h, nullptr);
    DBFAddField(h, "TXT", FTString, 20, 0);
    DBFAddField(h, "QTY", FTInteger, 6, 0);
    DBFWriteStringAttribute(h, 0, 0, kThaiName.substr(0, 18).c_str());
    DBFWriteAttributeDirectly(h, 0, 1, (void*)"******");   // an overflowed number reads as Null
    DBFClose(h);

    // Numbers as another program may have left them: what is no number names field and record.
    {
        std::string numbers = (dir.path / "numbers.dbf").string();
        DBFHandle nh = DBFCreate(numbers.c_str());
        ASSERT_NE(nh, nullptr);
        DBFAddField(nh, "N", FTDouble, 10, 2);
        const char* raw[] = {"       nan", "       inf", " -Infinity", "     12.50"};
        for (int i = 0; i < 4; ++i) DBFWriteAttributeDirectly(nh, i, 0, (void*)raw[i]);
        DBFClose(nh);
        DbfTable n;
        n.SetTableName(numbers);
        n.Open();
        for (int i = 0; i < 3; ++i, n.Next()) {
            SCOPED_TRACE(raw[i]);
            EXPECT_THROW(n.FieldByName("N").AsFloat(), DbfError);
            EXPECT_THROW(n.FieldByName("N").AsInteger(), DbfError);
        }
        EXPECT_EQ(n.FieldByName("N").AsFloat(), 12.5);
    }

    // Another program's code page 874 table: a Thai field name, read as UTF-8 like its values.
    std::string thaiPath = (dir.path / "thai_names.dbf").string();
    DBFHandle th = DBFCreate(thaiPath.c_str());
    ASSERT_NE(th, nullptr);
    DBFAddField(th, "\xAA\xD7\xE8\xCD", FTString, 10, 0);
    DBFWriteStringAttribute(th, 0, 0, "\xA1\xA2");
    DBFClose(th);
    DbfTable thai;
    thai.SetTableName(thaiPath);
    thai.Open();
    EXPECT_EQ(thai.Fields(0).FieldName(), "\xE0\xB8\x8A\xE0\xB8\xB7\xE0\xB9\x88\xE0\xB8\xAD");   // ชื่อ
    EXPECT_EQ(thai.FieldByName("\xE0\xB8\x8A\xE0\xB8\xB7\xE0\xB9\x88\xE0\xB8\xAD").AsString(), "\xE0\xB8\x81\xE0\xB8\x82");
    thai.Close();

    DbfTable t;
    t.SetTableName(path);
    t.Open();
    EXPECT_EQ(t.FieldByName("TXT").AsString(), kThaiName.substr(0, 18));
    EXPECT_TRUE(t.FieldByName("QTY").IsNull());
    t.Edit();
    t.FieldByName("TXT").SetAsString(kThai);      // 39 bytes of UTF-8: cut to 20 at a character boundary
    t.Post();
    std::string txt = t.FieldByName("TXT").AsString();
    EXPECT_TRUE(IsValidUtf8(txt));
    EXPECT_EQ(txt, kThai.substr(0, 19));
    t.Close();
    // Bytes that are no UTF-8 in a table marked UTF-8 read as code page 874.
    h = DBFOpen(path.c_str(), "rb+");
    ASSERT_NE(h, nullptr);
    DBFWriteStringAttribute(h, 0, 0, "\xA1\xA2 ok");
    DBFClose(h);
    t.Open();
    EXPECT_EQ(t.FieldByName("TXT").AsString(), "\xE0\xB8\x81\xE0\xB8\x82 ok");
    t.Close();

    // Files that are no tables, or tables cut short, give errors naming them.
    std::ofstream(dir.path / "text.dbf") << "just some text, no table header at all";
    DbfTable text;
    text.SetTableName((dir.path / "text.dbf").string());
    EXPECT_THROW(text.Open(), DbfError);
    {
        std::string whole = ReadBytes(path);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() - 30);
        DbfTable cut;
        cut.SetTableName(path);
        try {
            cut.Open();
            std::string txt = cut.FieldByName("TXT").AsString();
            ADD_FAILURE() << "read a record cut short: " << txt;
        } catch (const DbfError& e) {
            EXPECT_NE(std::string(e.what()).find("foreign.dbf"), std::string::npos) << e.what();
        }
    }

    DbfTable missing;
    missing.SetTableName((dir.path / "nothere.dbf").string());
    try {
        missing.Open();
        ADD_FAILURE() << "opened a missing table";
    } catch (const DbfError& e) {
        EXPECT_NE(std::string(e.what()).find("nothere.dbf"), std::string::npos) << e.what();
    }
}

TEST(DbfTable, RefusesBadDefinitions) {
    DbfFieldDefs d;
    d.Add("OK_1", DbfFieldType::Character, 10);
    const struct {
        const char* name;
        DbfFieldType type;
        int size, decimals;
    } bad[] = {
        {"", DbfFieldType::Character, 5, 0},        {"TOOLONGNAME", DbfFieldType::Character, 5, 0},
        {"1ST", DbfFieldType::Numeric, 5, 0},       {"ok_1", DbfFieldType::Numeric, 5, 0},   // duplicate
        {"C0", DbfFieldType::Character, 0, 0},      {"C255", DbfFieldType::Character, 255, 0},
        {"N21", DbfFieldType::Numeric, 21, 0},      {"N5D4", DbfFieldType::Numeric, 5, 4},
        {"\xE0\xB8\x81", DbfFieldType::Date, 0, 0},
    };
    for (auto& b : bad) EXPECT_THROW(d.Add(b.name, b.type, b.size, b.decimals), DbfError) << b.name;
    EXPECT_EQ(d.Count(), 1);

    DbfTable t;
    t.SetTableName("/nonexistent-folder/x.dbf");
    EXPECT_THROW(t.CreateTable(), DbfError);   // no fields
    t.FieldDefs().Add("A", DbfFieldType::Logical);
    EXPECT_THROW(t.CreateTable(), DbfError);   // no such folder
}

TEST(DbfTable, AFailedWriteStopsTheScript) {
    TempDir dir;
    DbfTable t;
    t.SetTableName((dir.path / "full.dbf").string());
    t.FieldDefs().Add("TXT", DbfFieldType::Character, 200);
    t.CreateTable();
    t.Open();
    // The file may grow by about two records, then writes fail as on a full disk.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = rlim_t(fs::file_size(dir.path / "full.dbf") + 450);
    setrlimit(RLIMIT_FSIZE, &small);
    int posted = 0;
    std::string error;
    try {
        for (int i = 0; i < 10; ++i) {
            t.Append();
            t.FieldByName("TXT").SetAsString(std::string(200, 'x'));
            t.Post();
            ++posted;
        }
    } catch (const DbfError& e) {
        error = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldSignal);
    EXPECT_LT(posted, 10);
    EXPECT_NE(error.find("full.dbf"), std::string::npos) << error;
}

namespace {

// A dBase III file built byte by byte: one character field N of `width`, `claimed` records in the
// header, then `records` (deletion mark first) and whatever `tail` follows them.
std::string CraftedTable(std::uint32_t claimed, int width, const std::vector<std::string>& records,
                         const std::string& tail = "\x1A", int recordLength = -1, int headerLength = 65) {
    std::string b(32, '\0');
    b[0] = 0x03;
    b[1] = 126, b[2] = 1, b[3] = 1;
    for (int i = 0; i < 4; ++i) b[size_t(4 + i)] = char((claimed >> (8 * i)) & 0xFF);
    b[8] = char(headerLength & 0xFF), b[9] = char(headerLength >> 8);
    int length = recordLength < 0 ? 1 + width : recordLength;
    b[10] = char(length & 0xFF), b[11] = char(length >> 8);
    std::string field(32, '\0');
    field.replace(0, 1, "N");
    field[11] = 'C';
    field[16] = char(width);
    b += field;
    b += '\x0D';
    b.resize(size_t(std::max(headerLength, int(b.size()))), '\0');
    for (const std::string& r : records) b += r;
    return b + tail;
}

std::vector<std::string> Records(int n, int width, int deletedEvery = 0) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) {
        std::string v = std::to_string(i);
        v.resize(size_t(width), ' ');
        out.push_back((deletedEvery && i % deletedEvery == 0 ? "*" : " ") + v);
    }
    return out;
}

}  // namespace

// Files another program left behind, cut short or made to hurt: the count is what the file holds,
// found without reading record by record, and the cursor never leaves the file.
TEST(DbfTable, TheRecordCountIsWhatTheFileHolds) {
    TempDir dir;
    const struct Case {
        const char* what;
        std::string bytes;
        int count;        // records without the deletion mark; -1: Open refuses the file
        std::string last; // the last live record's field
    } cases[] = {
        {"468 bytes claiming 2^30 records", CraftedTable(1u << 30, 9, Records(40, 9, 4), "\x1A\x1A\x1A"), 30, "39"},
        {"the largest claim a header holds", CraftedTable(0xFFFFFFFFu, 9, Records(40, 9)), 40, "40"},
        {"cut in the middle of record 8", CraftedTable(10, 9, Records(7, 9), " 8   "), 7, "7"},
        {"claims fewer than it holds", CraftedTable(3, 9, Records(6, 9)), 3, "3"},
        {"every record deleted", CraftedTable(5, 9, Records(5, 9, 1)), 0, ""},
        {"no record at all", CraftedTable(1000, 9, {}, ""), 0, ""},
        {"header longer than the file", CraftedTable(1u << 30, 9, {}, "", -1, 4000).substr(0, 468), -1, ""},
        {"zero-length records", CraftedTable(1u << 30, 9, {}, std::string(400, ' '), 0), -1, ""},
        {"field beyond the record", CraftedTable(1u << 30, 9, Records(40, 9), "", 4), -1, ""},
        {"many blocks, a third deleted", CraftedTable(1u << 30, 9, Records(300000, 9, 3)), 200000, "299999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir.path / "crafted.dbf";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        DbfTable t;
        t.SetTableName(path.string());
        if (c.count < 0) {
            EXPECT_THROW(t.Open(), DbfError);
            continue;
        }
        t.Open();
        EXPECT_EQ(t.RecordCount(), c.count);
        EXPECT_EQ(t.IsEmpty(), c.count == 0);
        t.Last();
        EXPECT_EQ(t.FieldByName("N").AsString(), c.last);
        if (c.count == 0) continue;
        // Appending to a file with a false header writes right after the last whole record.
        t.Append();
        t.FieldByName("N").SetAsString("new");
        t.Post();
        t.Close();
        t.Open();
        EXPECT_EQ(t.RecordCount(), c.count + 1);
        t.Last();
        EXPECT_EQ(t.FieldByName("N").AsString(), "new");
        t.Close();
    }
}

// The count read from the file agrees with the records our own writes posted and deleted.
TEST(DbfTable, TheCountReadFromTheFileFollowsPostsAndDeletes) {
    TempDir dir;
    DbfTable t;
    t.SetTableName((dir.path / "count.dbf").string());
    t.FieldDefs().Add("N", DbfFieldType::Numeric, 4);
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= 6; ++i) {
        t.Append();
        t.FieldByName("N").SetAsInteger(i);
        t.Post();
    }
    t.First();
    t.Delete();
    t.Last();
    t.Delete();
    EXPECT_EQ(t.RecordCount(), 4);   // first count: from the file, after the writes
    t.Append();
    t.FieldByName("N").SetAsInteger(7);
    t.Post();
    EXPECT_EQ(t.RecordCount(), 5);
    t.Close();
    t.Open();
    EXPECT_EQ(t.RecordCount(), 5);
}
