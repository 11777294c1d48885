// dBase tables made by scripts (dbf1, dbf2), as for the government export files: written through
// the vocabulary, read back by shapelib itself and by another script, Thai text intact.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <filesystem>

#include "connection/DSDMu.h"
#include "entry/start_u_script.h"
#include "platform/core/codec.h"
#include "platform/script/interpreter.h"
#include "tests/support/testdb/testdb.h"

namespace {

namespace fs = std::filesystem;

// A fresh temporary directory per test. mkdtemp fills in the XXXXXX in place, which is why it gets
// a writable string. The directory and everything in it are removed with the error_code overload,
// so the destructor does not throw.
struct Folder {
    fs::path path;
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "jw-dbf-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The body runs inside a function probe that has a local s and returns Variant. The main block is
// empty, so Run is never needed and Call returns Result. Each call gets a new interpreter but the
// same vocabulary, so dbf1 and dbf2 keep their settings from one call to the next.
jw::ScriptValue Eval(TScriptVocabulary& v, const std::string& body) {
    jw::Interpreter in;
    v.Install(in);
    in.Load("function probe: Variant;\nvar s: string;\nbegin\n" + body + "\nend;\nbegin\nend.", "export");
    return in.Call("probe");
}

// Inner single quotes are not doubled, so the text must not contain one.
std::string Pascal(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

TEST(ScriptDbf, WrittenByAScriptReadByShapelibAndByAScript) {
    Folder dir;
    TScriptVocabulary v;
    // Six fields are defined, with AMOUNT 12 wide and 2 decimals. The second record sets only HN
    // and NAME, using the default-property form.
    Eval(v, "dbf1.FilePath := " + Pascal(dir.path.string()) + ";\n"
            "dbf1.TableName := 'person';\n"
            "dbf1.FieldDefs.Clear;\n"
            "dbf1.FieldDefs.Add('HN', ftString, 9, False);\n"
            "dbf1.FieldDefs.Add('NAME', ftString, 40, False);\n"
            "dbf1.FieldDefs.Add('AGE', ftInteger, 3, False);\n"
            "dbf1.FieldDefs.Add('AMOUNT', ftFloat, 12, False, 2);\n"
            "dbf1.FieldDefs.Add('BIRTH', ftDate, 0, False);\n"
            "dbf1.FieldDefs.Add('ALIVE', ftBoolean, 0, False);\n"
            "dbf1.CreateTable;\n"
            "dbf1.Open;\n"
            "dbf1.Append;\n"
            "dbf1.FieldByName('HN').AsString := '0001';\n"
            "dbf1.FieldByName('NAME').AsString := " + Pascal(jw::test::kThai) + ";\n"
            "dbf1.FieldByName('AGE').AsInteger := 45;\n"
            "dbf1.FieldByName('AMOUNT').AsFloat := 1234.5;\n"
            "dbf1.FieldByName('BIRTH').AsDateTime := EncodeDate(1980, 5, 17);\n"
            "dbf1.FieldByName('ALIVE').AsBoolean := True;\n"
            "dbf1.Post;\n"
            "dbf1.Append;\n"
            "dbf1['HN'] := '0002';\n"
            "dbf1['NAME'] := " + Pascal(jw::test::kThai2) + ";\n"
            "dbf1.Post;\n"
            "dbf1.Close;");

    // The table was named person without an extension, and the file is person.dbf.
    const fs::path file = dir.path / "person.dbf";
    DBFHandle h = DBFOpen(file.c_str(), "rb");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DBFGetRecordCount(h), 2);
    ASSERT_EQ(DBFGetFieldCount(h), 6);
    char name[12];
    int width = 0, decimals = 0;
    // Field 3 is AMOUNT, counting from 0 in definition order. Width 12 and decimals 2 pack into
    // 1202, so one comparison checks both.
    EXPECT_EQ(DBFGetFieldInfo(h, 3, name, &width, &decimals), FTDouble);
    EXPECT_EQ(width * 100 + decimals, 1202);
    EXPECT_EQ(DBFGetNativeFieldType(h, 4), 'D');
    EXPECT_EQ(DBFGetNativeFieldType(h, 5), 'L');
    // The file holds the names in CP-874. The first line encodes the expected text, and the second
    // decodes the text that was read.
    EXPECT_EQ(std::string(DBFReadStringAttribute(h, 0, 1)), jw::Utf8ToCp874(jw::test::kThai));
    EXPECT_EQ(jw::Cp874ToUtf8(DBFReadStringAttribute(h, 1, 1)), jw::test::kThai2);
    EXPECT_EQ(DBFReadIntegerAttribute(h, 0, 2), 45);
    EXPECT_DOUBLE_EQ(DBFReadDoubleAttribute(h, 0, 3), 1234.5);
    EXPECT_EQ(std::string(DBFReadStringAttribute(h, 0, 4)), "19800517");
    EXPECT_EQ(std::string(DBFReadLogicalAttribute(h, 0, 5)), "T");
    // AGE was never set on the second record, so it reads as null.
    EXPECT_TRUE(DBFIsAttributeNULL(h, 1, 2));
    DBFClose(h);

    // Another script reads it through dbf2.
    auto r = Eval(v, "dbf2.FilePath := " + Pascal(dir.path.string()) + ";\n"
                     "dbf2.TableName := 'person.dbf';\n"
                     "dbf2.Open;\n"
                     "dbf2.First;\n"
                     "s := IntToStr(dbf2.RecordCount);\n"
                     "while not dbf2.Eof do begin\n"
                     "  s := s + '|' + dbf2.FieldByName('HN').AsString + ' ' + dbf2.FieldByName('NAME').AsString +\n"
                     "    ' ' + dbf2.FieldByName('AGE').AsString + ' ' + VarToStr(dbf2['AMOUNT']);\n"
                     "  if dbf2.FieldByName('ALIVE').AsBoolean then\n"
                     "    s := s + ' ' + FormatDateTime('yyyy-mm-dd', dbf2.FieldByName('BIRTH').AsDateTime);\n"
                     "  dbf2.Next;\n"
                     "end;\n"
                     "dbf2.Close;\n"
                     "Result := s;");
    // For the second record, AGE and AMOUNT give empty text, which leaves the two trailing spaces.
    // BIRTH is not added because ALIVE was left unset and reads False.
    EXPECT_EQ(r.asText(), "2|0001 " + jw::test::kThai + " 45 1234.5 1980-05-17|0002 " + jw::test::kThai2 + "  ");
}

// What the table refuses reaches the script as a database error it can catch; a definition the
// table cannot hold names the field.
TEST(ScriptDbf, ErrorsReachTheScript) {
    Folder dir;
    TScriptVocabulary v;
    // Opening a table that does not exist raises a message that names it.
    auto r = Eval(v, "dbf1.FilePath := " + Pascal(dir.path.string()) + ";\n"
                     "dbf1.TableName := 'missing';\n"
                     "try dbf1.Open; except on E: EDatabaseError do Result := 'open: ' + E.Message; end;");
    EXPECT_NE(r.asText().find("missing"), std::string::npos) << r.asText();
    // A blob field is refused already in the definition, and the message names the field.
    r = Eval(v, "dbf1.FieldDefs.Clear;\n"
                "try dbf1.FieldDefs.Add('PHOTO', ftBlob, 0, False); except on E: EDatabaseError do Result := E.Message; end;");
    EXPECT_NE(r.asText().find("PHOTO"), std::string::npos) << r.asText();
    // FilePath is still set from the first call, since dbf1 lives in the vocabulary. A width of 2
    // cannot hold 12345, and the try covers both the assignment and the Post, so the case passes
    // whichever one refuses.
    r = Eval(v, "dbf1.FieldDefs.Clear; dbf1.FieldDefs.Add('N', ftInteger, 2, False);\n"
                "dbf1.TableName := 'small'; dbf1.CreateTable; dbf1.Open; dbf1.Append;\n"
                "try dbf1.FieldByName('N').AsInteger := 12345; dbf1.Post; Result := 'stored';\n"
                "except on E: EDatabaseError do Result := 'refused'; end;\n"
                "dbf1.Close;");
    EXPECT_EQ(r.asText(), "refused");
}
