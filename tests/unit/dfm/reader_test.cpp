// The two forms of component streams read into one tree: fixtures of one script form in four
// encodings, a binary stream built byte by byte, Thai strings of old and new streams, and the
// writers' round trips.
#include <gtest/gtest.h>

#include <cmath>

#include "dfm_test_util.h"
#include "platform/dfm/dfm.h"

using namespace jw::dfm;
using dfmtest::Bytes;
using dfmtest::ReadFixture;

namespace {

const Value& Prop(const Object& o, const char* name) {
    const Value* v = o.value(name);
    if (!v) throw std::runtime_error(std::string("no property ") + name + " on " + o.name);
    return *v;
}

const Object& Child(const Object& o, const char* name) {
    const Object* c = o.findChild(name);
    if (!c) throw std::runtime_error(std::string("no child ") + name);
    return *c;
}

// script_form.dfm (Thai as #NNNN codes, as Unicode versions write), script_form_cp874.dfm (Thai
// as code page 874 bytes in quotes, as old versions wrote), and the binary forms of both.
TEST(DfmReader, OneFormInEveryEncodingGivesOneTree) {
    Object text = ReadStream(ReadFixture("script_form.dfm"));
    EXPECT_EQ(ReadStream(ReadFixture("script_form_cp874.dfm")), text);
    EXPECT_EQ(ReadStream(ReadFixture("script_form.bin")), text);          // vaWString strings
    EXPECT_EQ(ReadStream(ReadFixture("script_form_cp874.bin")), text);    // vaString/vaLString cp874
    EXPECT_EQ(ReadStreamFile(dfmtest::FixturePath("script_form.bin")), text);
    EXPECT_EQ(ReadStream(ReadFixture("report_template.dfm")), ReadStream(ReadFixture("report_template.bin")));
}

TEST(DfmReader, ScriptFormTree) {
    Object f = ReadStream(ReadFixture("script_form_cp874.dfm"));
    EXPECT_EQ(f.name, "ScriptForm");
    EXPECT_EQ(f.className, "TScriptForm");
    EXPECT_EQ(Prop(f, "Caption").text, "พิมพ์ใบนัดฉีดวัคซีน");
    EXPECT_EQ(Prop(f, "top").intValue, -107);  // names are case-insensitive
    EXPECT_EQ(Prop(f, "BorderStyle"), Value::Ident("bsDialog"));
    EXPECT_EQ(Prop(f, "Font.Name").text, "Tahoma");
    EXPECT_EQ(Prop(f, "Font.Style"), Value::Set({"fsBold", "fsUnderline"}));
    EXPECT_TRUE(Prop(f, "Font.Style").setContains("FSBOLD"));
    EXPECT_EQ(Prop(f, "OldCreateOrder"), Value::Bool(false));
    EXPECT_EQ(f.value("Font"), nullptr);
    // Properties keep their stream order, dotted names whole.
    ASSERT_GE(f.props.size(), 8u);
    EXPECT_EQ(f.props[7].name, "Font.Charset");

    EXPECT_EQ(Prop(Child(f, "Label1"), "Caption").text, "วันที่นัด (ว/ด/ป)");
    EXPECT_EQ(Prop(Child(f, "DateEdit1"), "Date"), Value::Date(44440.5));
    EXPECT_EQ(Prop(Child(f, "DateEdit1"), "Time").toDouble(), 0.5625);

    EXPECT_EQ(Prop(Child(f, "Memo1"), "Lines.Strings").toStrings(),
              (std::vector<std::string>{"หมายเหตุ: ผู้รับวัคซีนต้องนำบัตรประชาชนมาด้วย", "Line with 'quotes'", "",
                                        "Tab\tand bell\a"}));

    // Children are found at any depth; flags and child position are kept.
    const Object& b2 = Child(f, "button2");
    EXPECT_TRUE(b2.inherited);
    EXPECT_EQ(b2.childPos, 1);
    EXPECT_EQ(Prop(b2, "Caption").text, "ยกเลิก");
    EXPECT_EQ(Prop(Child(f, "Button1"), "OnClick"), Value::Ident("Button1Click"));
    EXPECT_EQ(f.findChild("Nope"), nullptr);
    EXPECT_TRUE(Child(f, "Frame11").isInline);
    EXPECT_EQ(Prop(Child(f, "Edit1"), "Text").text, "ก");
    const Object& popup = f.children.back();
    EXPECT_EQ(popup.name, "");
    EXPECT_EQ(popup.className, "TPopupMenu");

    const Value& panels = Prop(Child(f, "StatusBar1"), "Panels");
    ASSERT_EQ(panels.kind, ValueKind::Collection);
    ASSERT_EQ(panels.items.size(), 3u);
    EXPECT_FALSE(panels.items[0].index);
    EXPECT_EQ(panels.items[0].value("Text")->text,
              "โรงพยาบาลส่งเสริมสุขภาพตำบล บ้านหนองบัว อำเภอเมือง จังหวัดขอนแก่น โทร. 043-123456");
    EXPECT_EQ(panels.items[1].index, 3);
    EXPECT_EQ(panels.items[1].value("Alignment")->text, "taCenter");
    EXPECT_TRUE(panels.items[2].props.empty());

    const Value& pic = Prop(Child(f, "Image1"), "Picture.Data");
    ASSERT_EQ(pic.kind, ValueKind::Binary);
    ASSERT_EQ(pic.text.size(), 74u);
    EXPECT_EQ(pic.text.substr(0, 8), "\x07TBitmap");
    EXPECT_EQ(pic.text.back(), char(0xFF));

    const Object& v = Child(f, "Values1");
    EXPECT_EQ(Prop(v, "Tag").intValue, 0x7FFFFFFF);
    EXPECT_EQ(Prop(v, "Mask").intValue, -1);
    EXPECT_EQ(Prop(v, "Big").intValue, 9007199254740993LL);
    EXPECT_EQ(Prop(v, "Neg").intValue, -2147483649LL);
    EXPECT_EQ(Prop(v, "Ratio"), Value::Real(1.25));
    EXPECT_EQ(Prop(v, "Small"), Value::Real(2.5e-10));
    EXPECT_EQ(Prop(v, "Huge"), Value::Real(1.7976931348623157e308));
    EXPECT_EQ(Prop(v, "Scale"), Value::Single(0.75f));
    EXPECT_EQ(Prop(v, "Price"), Value::Currency(125000));
    EXPECT_DOUBLE_EQ(Prop(v, "Price").toDouble(), 12.5);
    EXPECT_EQ(Prop(v, "Price").toText(), "12.5");
    EXPECT_EQ(Prop(v, "Refund").toText(), "-0.0005");
    EXPECT_EQ(Prop(v, "Hint").text, "first part second part\r\nthird");
    EXPECT_EQ(Prop(v, "Pointer").kind, ValueKind::Nil);
    EXPECT_EQ(Prop(v, "Nothing").kind, ValueKind::Null);
    EXPECT_EQ(Prop(v, "Empty"), Value::Set({}));
    EXPECT_EQ(Prop(v, "Nums"), Value::Set({"0", "2", "5"}));
    EXPECT_EQ(Prop(v, "Mixed"),
              Value::List({Value::Int(1), Value::String("two"), Value::Real(3.5), Value::Ident("Ident"),
                           Value::Set({"a"}), Value::Binary("\x01\x02"),
                           Value::List({Value::String("nested"), Value::String("ไทย")})}));
    EXPECT_EQ(Prop(v, "EmptyList"), Value::List({}));
    EXPECT_EQ(Prop(v, "NoData"), Value::Binary(""));
    EXPECT_EQ(Prop(v, "NoItems"), Value::Collection({}));
    EXPECT_EQ(Prop(v, "DataSource"), Value::Ident("DataModule1.DataSource1"));
}

// Every value type of the binary form, written out byte by byte from the format, against the
// text form of the same object.
TEST(DfmReader, HandBuiltBinaryStream) {
    Bytes b;
    b.str("TPF0").shortStr("TForm").shortStr("Card");
    b.shortStr("Left").raw({0x02, 0xFB});                                   // vaInt8 -5
    b.shortStr("Width").raw({0x03, 0xE8, 0x03});                            // vaInt16 1000
    b.shortStr("Tag").raw({0x04, 0xA0, 0x86, 0x01, 0x00});                  // vaInt32 100000
    b.shortStr("Big").raw({0x13, 0, 0, 0, 0, 1, 0, 0, 0});                  // vaInt64 2^32
    b.shortStr("Ratio").raw({0x05, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F});  // vaExtended 1.5
    b.shortStr("Half").raw({0x15, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F});           // vaDouble 0.5
    b.shortStr("Scale").raw({0x0F, 0x00, 0x00, 0x80, 0x3E});                // vaSingle 0.25
    b.shortStr("Price").raw({0x10, 0x48, 0xE8, 0x01, 0, 0, 0, 0, 0});       // vaCurrency 12.5
    b.shortStr("When").raw({0x11, 0, 0, 0, 0, 0x10, 0xB3, 0xE5, 0x40});     // vaDate 44440.5
    b.shortStr("Caption").raw({0x06, 0x01, 0xA1});                          // vaString cp874 "ก"
    b.shortStr("Hint").raw({0x0C, 0x02, 0, 0, 0, 0xA2, 0xA4});             // vaLString cp874 "ขค"
    b.shortStr("Title").raw({0x12, 0x02, 0, 0, 0, 0x01, 0x0E, 0x32, 0x0E}); // vaWString "กา"
    b.shortStr("Note").raw({0x14, 0x09, 0, 0, 0, 0xE0, 0xB9, 0x84, 0xE0, 0xB8, 0x97, 0xE0, 0xB8, 0xA2});  // vaUTF8String "ไทย"
    b.shortStr("Color").raw({0x07}).shortStr("clRed");                     // vaIdent
    b.shortStr("Visible").raw({0x08});                                      // vaFalse
    b.shortStr("Enabled").raw({0x09});                                      // vaTrue
    b.shortStr("Data").raw({0x0A, 0x02, 0, 0, 0, 0x0A, 0x0B});             // vaBinary
    b.shortStr("Font.Style").raw({0x0B}).shortStr("fsBold").shortStr("fsItalic").raw({0x00});  // vaSet
    b.shortStr("Lines.Strings").raw({0x01, 0x06, 0x01, 'a', 0x06, 0x01, 'b', 0x00});           // vaList
    b.shortStr("PopupMenu").raw({0x0D});                                    // vaNil
    b.shortStr("Value").raw({0x00});                                        // vaNull
    b.shortStr("Panels").raw({0x0E,                                         // vaCollection
                              0x02, 0x02, 0x01,                             //   item [2], vaList
                              0x05, 'W', 'i', 'd', 't', 'h', 0x02, 0x32,    //     Width = 50
                              0x00,                                         //   end
                              0x01, 0x00,                                   //   item, end
                              0x00});                                       // >
    b.raw({0x00});                                                          // end of properties
    b.raw({0xF3, 0x02, 0x03}).shortStr("TButton").shortStr("Btn");          // inherited, child position 3
    b.raw({0x00, 0x00});                                                    // no properties, no children
    b.raw({0x00});                                                          // end of children

    const char* text =
        "object Card: TForm\r\n"
        "  Left = -5\n  Width = 1000\n  Tag = 100000\n  Big = 4294967296\n"
        "  Ratio = 1.5\n  Half = 0.5\n  Scale = 0.25s\n  Price = 125000c\n  When = 44440.5d\n"
        "  Caption = #3585\n  Hint = #3586#3588\n  Title = #$0E01#$0E32\n  Note = #3652#3607#3618\n"
        "  Color = clRed\n  Visible = False\n  Enabled = True\n  Data = {0A 0B}\n"
        "  Font.Style = [fsBold, fsItalic]\n  Lines.Strings = ('a' 'b')\n  PopupMenu = nil\n  Value = Null\n"
        "  Panels = <item [2] Width = 50 end item end>\n"
        "  inherited Btn: TButton [3]\n  end\n"
        "end\n";

    Object bin = ReadBinaryStream(b.data);
    Object txt = ReadTextStream(text);
    EXPECT_EQ(bin, txt);
    EXPECT_EQ(Prop(bin, "Ratio"), Value::Real(1.5));
    EXPECT_EQ(Prop(bin, "Caption").text, "ก");
    EXPECT_EQ(Prop(bin, "Hint").text, "ขค");
    EXPECT_EQ(Prop(bin, "Title").text, "กา");
    EXPECT_EQ(Prop(bin, "Note").text, "ไทย");
    EXPECT_EQ(Prop(bin, "Big").intValue, 4294967296LL);
    const Object& btn = Child(bin, "Btn");
    EXPECT_TRUE(btn.inherited);
    EXPECT_FALSE(btn.isInline);
    EXPECT_EQ(btn.childPos, 3);

    // A binary form file starts with a 16-bit resource header: $FF, type 10, name, flags, size.
    Bytes res;
    res.raw({0xFF, 0x0A, 0x00}).str("CARD").raw({0x00, 0x30, 0x10}).le(b.data.size(), 4).str(b.data);
    EXPECT_EQ(ReadStream(res.data), txt);
    // The writer's bytes read back the same.
    EXPECT_EQ(ReadBinaryStream(WriteBinaryStream(txt)), txt);
}

// Thai text in each way a stream can hold it.
TEST(DfmReader, ThaiStringsOfOldAndNewStreams) {
    const std::string thai = "กขไ";
    struct Case { const char* what; std::string stream; };
    const Case cases[] = {
        {"cp874 bytes in quotes", "object A: T\n  S = '\xA1\xA2\xE4'\nend\n"},
        {"decimal codes", "object A: T\n  S = #3585#3586#3652\nend\n"},
        {"hex codes", "object A: T\n  S = #$E01#$0E02#$0E44\nend\n"},
        {"pieces joined", "object A: T\n  S = '\xA1' +\n  #3586 +\r\n    '\xE4'\nend\n"},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBFobject A: T\n  S = '\xE0\xB8\x81\xE0\xB8\x82\xE0\xB9\x84'\nend\n"},
        {"binary vaString", std::string("TPF0\x01T\x01" "A\x01S\x06\x03\xA1\xA2\xE4\x00\x00", 17)},
        {"binary vaWString", std::string("TPF0\x01T\x01" "A\x01S\x12\x03\x00\x00\x00\x01\x0E\x02\x0E\x44\x0E\x00\x00", 23)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Object o = ReadStream(c.stream);
        ASSERT_NE(o.value("S"), nullptr);
        EXPECT_EQ(o.value("S")->text, thai);
    }
    // Names of old streams are code page 874 too; UTF-8 names of newer ones are kept.
    EXPECT_EQ(ReadStream("object \xA1\xA2: T\nend\n").name, "กข");
    EXPECT_EQ(ReadStream(std::string("TPF0\x01T\x06\xE0\xB8\x81\xE0\xB8\x82\x00\x00", 15)).name, "กข");
    // Forcing the encoding of a text stream.
    ReadOptions utf8;
    utf8.textEncoding = TextEncoding::Utf8;
    EXPECT_EQ(ReadTextStream("object A: T\n  S = '\xE0\xB8\x81'\nend\n", utf8).value("S")->text, "ก");
    // An ANSI save writes Thai as #NNN codes of code page 874 bytes; codes above 255, or a code
    // page 874 leaves undefined, make every #code a code point.
    EXPECT_EQ(ReadStream("object A: T\n  S = #233#161\nend\n").value("S")->text, "้ก");
    EXPECT_EQ(ReadStream("object A: T\n  S = #233#161\n  T = #3585\nend\n").value("S")->text, "é¡");
    EXPECT_EQ(ReadStream("object A: T\n  S = #233#252\nend\n").value("S")->text, "éü");
}

TEST(DfmReader, TextValueEdges) {
    struct Case { const char* text; Value expected; };
    const Case cases[] = {
        {"''", Value::String("")},
        {"'It''s'", Value::String("It's")},
        {"'a'#13#10'b'", Value::String("a\r\nb")},
        {"#0", Value::String(std::string(1, '\0'))},
        {"#55357#56832", Value::String("\xF0\x9F\x98\x80")},       // surrogate pair
        {"#55357'x'", Value::String("\xEF\xBF\xBDx")},             // lone high surrogate
        {"#56832", Value::String("\xEF\xBF\xBD")},                 // lone low surrogate
        {"$ff", Value::Int(255)},
        {"-$10", Value::Int(-16)},
        {"-9223372036854775808", Value::Int(INT64_MIN)},
        {"1.", Value::Real(1.0)},
        {"-.5", Value::Real(-0.5)},
        {"2E3", Value::Real(2000)},
        {"1.1s", Value::Single(1.1f)},
        {"3c", Value::Currency(3)},
        {"1.5c", Value::Currency(2)},
        {"12D", Value::Date(12)},
        {"TRUE", Value::Bool(true)},
        {"NIL", Value::Nil()},
        {"null", Value()},
        {"a.b.c", Value::Ident("a.b.c")},
        {"[ x ,y ]", Value::Set({"x", "y"})},
        {"{ 0 1 a B }", Value::Binary("\x01\xAB")},
        {"('a' + 'b' 'c')", Value::List({Value::String("ab"), Value::String("c")})},
        {"<item [-1] end>", Value::Collection({CollectionItem{-1, {}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Object o = ReadTextStream(std::string("object A: T V = ") + c.text + " end");
        ASSERT_EQ(o.props.size(), 1u);
        EXPECT_EQ(o.props[0].value, c.expected);
    }
}

// What the writers produce reads back as the same tree; the text writer lays out as the
// platform does, so a written work file looks familiar.
TEST(DfmWriter, RoundTrips) {
    for (const char* name : {"script_form.dfm", "report_template.dfm"}) {
        SCOPED_TRACE(name);
        Object tree = ReadStream(ReadFixture(name));
        std::string text = WriteTextStream(tree);
        EXPECT_EQ(ReadStream(text), tree);
        EXPECT_EQ(WriteTextStream(ReadStream(text)), text);
        EXPECT_EQ(ReadStream(WriteBinaryStream(tree)), tree);
        BinaryWriteOptions cp874;
        cp874.cp874Strings = true;
        EXPECT_EQ(ReadStream(WriteBinaryStream(tree, cp874)), tree);
    }

    Object o;
    o.name = "Form1";
    o.className = "TForm1";
    o.props.push_back({"Caption", Value::String("ก'x'\r\n")});
    o.props.push_back({"Lines.Strings", Value::List({Value::String("a"), Value::String("b")})});
    o.props.push_back({"Items", Value::Collection({CollectionItem{2, {{"Width", Value::Int(50)}}}})});
    o.props.push_back({"Data", Value::Binary("\x01\xFF")});
    o.props.push_back({"Ratio", Value::Real(2)});
    Object child;
    child.name = "Button1";
    child.className = "TButton";
    child.inherited = true;
    child.childPos = 0;
    o.children.push_back(child);
    EXPECT_EQ(WriteTextStream(o),
              "object Form1: TForm1\r\n"
              "  Caption = #3585'''x'''#13#10\r\n"
              "  Lines.Strings = (\r\n"
              "    'a'\r\n"
              "    'b')\r\n"
              "  Items = <\r\n"
              "    item [2]\r\n"
              "      Width = 50\r\n"
              "    end>\r\n"
              "  Data = {\r\n"
              "    01FF}\r\n"
              "  Ratio = 2.0\r\n"
              "  inherited Button1: TButton [0]\r\n"
              "  end\r\n"
              "end\r\n");

    // Latin-1 letters alone are no ANSI save's Thai bytes when read back.
    o.props = {{"Caption", Value::String("\xC3\xA0" "7\xC2\xA1")}};
    o.children.clear();
    EXPECT_EQ(WriteTextStream(o), "object Form1: TForm1\r\n  Caption = #$00E0'7'#$00A1\r\nend\r\n");
    EXPECT_EQ(ReadStream(WriteTextStream(o)), o);

    // Long strings are cut into pieces joined with '+'.
    o.props = {{"Hint", Value::String(std::string(150, 'x'))}};
    o.children.clear();
    std::string longText = WriteTextStream(o);
    EXPECT_NE(longText.find("' +\r\n    'x"), std::string::npos);
    EXPECT_EQ(ReadStream(longText), o);

    // Trees the text form cannot hold are refused, not written wrong.
    Object bad = o;
    bad.props = {{"end", Value::Int(1)}};
    EXPECT_THROW(WriteTextStream(bad), std::invalid_argument);
    bad.props = {{"X", Value::Ident("not an ident")}};
    EXPECT_THROW(WriteTextStream(bad), std::invalid_argument);
    bad.props = {{"X", Value::Real(HUGE_VAL)}};
    EXPECT_THROW(WriteTextStream(bad), std::invalid_argument);
    bad.props = {{"X", Value::List({Value()})}};
    EXPECT_THROW(WriteBinaryStream(bad), std::invalid_argument);
    EXPECT_EQ(ReadStream(WriteTextStream(bad)), bad);
}

TEST(DfmReader, ExtendedNumbers) {
    // 80-bit values of the binary form: 1, -2, the smallest normal double, infinity.
    struct Case { std::vector<int> bytes; double expected; };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, 1.0},
        {{0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}, -2.0},
        {{0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x3C}, 2.2250738585072014e-308},
        {{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}, HUGE_VAL},
        {{0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00}, 0.0},
    };
    for (const auto& c : cases) {
        Bytes b;
        b.str("TPF0").shortStr("T").shortStr("A").shortStr("V").raw({0x05});
        for (int x : c.bytes) b.raw({x});
        b.raw({0, 0});
        EXPECT_EQ(ReadBinaryStream(b.data).value("V")->realValue, c.expected);
    }
}

}  // namespace
