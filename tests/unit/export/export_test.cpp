// ExportDatasetToExcel: each format written from a dataset and read back, the file names scripts
// give, the desktop opening only what was written, and the dataset's cursor left where it was.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "entry/start_u_export.h"
#include "platform/core/format_settings.h"
#include "platform/data/clientdataset.h"
#include "platform/sys/folders.h"

namespace fs = std::filesystem;
using namespace jw;

namespace {

// Multi-byte UTF-8 text. Every format must carry it through byte for byte.
const std::string kThai = "\xE0\xB8\x97\xE0\xB8\x94\xE0\xB8\xAA\xE0\xB8\xAD\xE0\xB8\x9A";   // ทดสอบ

// A fresh, uniquely named folder under the system temp folder (mkdtemp fills in the XXXXXX). The
// destructor deletes it with everything inside, so each test starts and ends with nothing left
// over.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "jw-export-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Sets an environment variable for the lifetime of the object. The destructor puts back the
// earlier value, or removes the variable if it had none.
struct EnvVar {
    std::string name;
    std::optional<std::string> old;
    EnvVar(std::string n, const std::string& value) : name(std::move(n)) {
        if (const char* v = getenv(name.c_str())) old = v;
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~EnvVar() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

// Reads the whole file in binary mode, so line endings and the leading marker bytes reach the
// comparison exactly as written.
std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// size is the text length for String fields and the total digits for Decimal. decimals is the
// number of places after the point, as in the 10,2 amount column.
FieldDef Def(std::string name, FieldType type, int size = 0, int decimals = 0) {
    FieldDef f;
    f.name = std::move(name);
    f.type = type;
    f.size = size;
    f.decimals = decimals;
    return f;
}

// One column of every kind the hospital's queries give, a row of values and a row of Nulls.
Packet Sample() {
    Packet p;
    p.fields = {Def("id", FieldType::Integer),     Def("cid", FieldType::LargeInt), Def("name", FieldType::String, 50),
                Def("note", FieldType::Memo),      Def("amount", FieldType::Decimal, 10, 2),
                Def("ratio", FieldType::Float),    Def("vstdate", FieldType::Date), Def("stamp", FieldType::DateTime),
                Def("vsttime", FieldType::Time),   Def("done", FieldType::Boolean), Def("img", FieldType::Blob)};
    // Row 1 holds a typical value for each column. Its note mixes a leading '=', quotes, a comma
    // and a line break, to test quoting and formula handling. Row 2 holds edge values: a 61-bit
    // integer, texts "-" and "-5" that look numeric, and a negative decimal. Row 3 has only its id
    // set.
    p.rows = {
        {1, std::int64_t(3100100123456), kThai, "=HYPERLINK(\"x\"), \"q\"\nline2", Decimal{"1234.50"}, 0.125,
         EncodeDate(2021, 3, 15), EncodeDateTime(2021, 3, 15, 8, 30, 5, 0), EncodeTime(13, 45, 0, 0), true,
         Bytes{"\x01\x02"}},
        {2, std::int64_t(1) << 60, "-", "-5", Decimal{"-0.05"}, -2.5, EncodeDate(1899, 12, 30), Value(), Value(),
         false, Value()},
        {3, Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value()},
    };
    return p;
}

// ---- a small zip reader for the xlsx parts ----

std::uint32_t U32(const std::string& s, size_t at) {
    // Little-endian: the byte at `at` is the lowest, as ZIP headers store their numbers.
    return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}
// Two bytes, lowest first, like U32.
std::uint16_t U16(const std::string& s, size_t at) {
    return std::uint16_t(std::uint8_t(s[at]) | std::uint8_t(s[at + 1]) << 8);
}

std::map<std::string, std::string> Unzip(const std::string& zip) {
    std::map<std::string, std::string> parts;
    // The end-of-central-directory record is searched for from the back. A zip without one gives
    // an empty map, and every later part lookup then finds empty text.
    size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos) return parts;
    // Offset 16 of that record holds where the central directory starts. Offset 10 holds its total
    // entry count, which bounds the loop.
    size_t at = U32(zip, eocd + 16);
    for (int n = U16(zip, eocd + 10); n > 0; --n) {
        // Stop at the first entry that lacks the central-directory header signature rather than
        // read past it.
        if (U32(zip, at) != 0x02014b50) break;
        int method = U16(zip, at + 10);
        std::uint32_t csize = U32(zip, at + 20), usize = U32(zip, at + 24);
        std::uint16_t nameLen = U16(zip, at + 28), extra = U16(zip, at + 30), comment = U16(zip, at + 32);
        std::uint32_t local = U32(zip, at + 42);
        std::string name = zip.substr(at + 46, nameLen);
        // The entry's data follows its local header: 30 fixed bytes, then the local name and extra
        // field. Those lengths are read from the local header at offsets 26 and 28, because they
        // may differ from the central copy.
        size_t data = local + 30 + U16(zip, local + 26) + U16(zip, local + 28);
        // Sized to the uncompressed length up front, so inflate can write straight into the
        // string's buffer.
        std::string out(usize, '\0');
        // Method 0 is stored without compression; any other method is treated as deflate.
        if (method == 0) {
            out = zip.substr(data, csize);
        } else {
            z_stream z{};
            // Negative window bits make zlib expect raw deflate data with no zlib header, which is
            // how zip entries hold it.
            inflateInit2(&z, -MAX_WBITS);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
            z.avail_in = csize;
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = usize;
            inflate(&z, Z_FINISH);
            inflateEnd(&z);
        }
        parts[name] = out;
        // Each central entry is 46 fixed bytes plus its name, extra field and comment, which gives
        // the next entry's position.
        at += 46 + nameLen + extra + comment;
    }
    return parts;
}

std::string XmlUnescape(std::string s) {
    // &amp; goes last, so that an escaped ampersand followed by "lt;" comes out as "&lt;" and not
    // as "<".
    const std::pair<const char*, const char*> ents[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (auto [from, to] : ents)
        for (size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, std::strlen(from), to);
    return s;
}

// The cells of sheet1 as "t:value|format code", shared strings resolved.
std::map<std::string, std::string> XlsxCells(const fs::path& file) {
    auto parts = Unzip(ReadBytes(file));
    std::vector<std::string> shared;
    // Only plain <si><t>…</t></si> items are collected. Their order gives the index that t="s"
    // cells refer to.
    std::regex si("<si><t[^>]*>([^<]*)</t></si>");
    const std::string& ss = parts["xl/sharedStrings.xml"];
    for (auto it = std::sregex_iterator(ss.begin(), ss.end(), si); it != std::sregex_iterator(); ++it)
        shared.push_back(XmlUnescape((*it)[1]));
    // Style index -> number format code.
    std::map<int, std::string> codes = {{0, ""}, {1, "0"}};
    // Ids 0 and 1 are built-in formats (General and whole number) that styles.xml does not list,
    // so they are seeded above. Custom numFmt entries are added to that map.
    std::regex numFmt("<numFmt numFmtId=\"(\\d+)\" formatCode=\"([^\"]*)\"");
    const std::string& st = parts["xl/styles.xml"];
    for (auto it = std::sregex_iterator(st.begin(), st.end(), numFmt); it != std::sregex_iterator(); ++it)
        codes[std::stoi((*it)[1])] = XmlUnescape((*it)[2]);
    std::vector<std::string> xfCodes;
    // Only the xf entries inside cellXfs count. A cell's s attribute indexes that list, which maps
    // each style to its number-format code.
    size_t xfs = st.find("<cellXfs");
    std::regex xf("<xf numFmtId=\"(\\d+)\"");
    std::string cellXfs = st.substr(xfs, st.find("</cellXfs>") - xfs);
    for (auto it = std::sregex_iterator(cellXfs.begin(), cellXfs.end(), xf); it != std::sregex_iterator(); ++it)
        xfCodes.push_back(codes[std::stoi((*it)[1])]);

    std::map<std::string, std::string> cells;
    // Groups: 1 is the reference, 3 the style index, 5 the type, 7 the value. Attributes must
    // appear in the order r, s, t. A cell with no <v> gets an empty value.
    std::regex c("<c r=\"([A-Z]+\\d+)\"( s=\"(\\d+)\")?( t=\"(\\w+)\")?>(<v>([^<]*)</v>)?</c>");
    const std::string& sheet = parts["xl/worksheets/sheet1.xml"];
    for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), c); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        // A cell with no t attribute is numeric, the spreadsheet default.
        std::string type = m[5].matched ? m[5].str() : "n";
        std::string value = m[7];
        if (type == "s") value = shared.at(size_t(std::stoi(value)));
        // An unstyled cell gets no "|format" suffix. This is why plain floats such as F2 compare
        // as "n:0.125".
        std::string fmt = m[3].matched ? xfCodes.at(size_t(std::stoi(m[3]))) : "";
        cells[m[1]] = type + ":" + value + (fmt.empty() ? "" : "|" + fmt);
    }
    return cells;
}

}  // namespace

TEST(Export, CsvIsUtf8WithBomAndTypedTexts) {
    TempDir dir;
    ClientDataSet ds(Sample());
    fs::path file = dir.path / "out.csv";
    WriteDatasetFile(ds, file.string(), ExportFormat::Csv);
    // The expected text shows the rules together. The note is quoted because it holds a comma,
    // quotes and a line break. Its quotes are doubled and a leading apostrophe keeps the '=' from
    // reading as a formula. Rows end in CRLF but the embedded line break stays LF. Booleans read
    // TRUE/FALSE, the decimal keeps both places, and Nulls and the blob are empty.
    const std::string want =
        "\xEF\xBB\xBF"
        "id,cid,name,note,amount,ratio,vstdate,stamp,vsttime,done,img\r\n"
        "1,3100100123456," + kThai + ",\"'=HYPERLINK(\"\"x\"\"), \"\"q\"\"\nline2\",1234.50,0.125,2021-03-15,"
        "2021-03-15 08:30:05,13:45:00,TRUE,\r\n"
        "2," + std::to_string(std::int64_t(1) << 60) + ",-,-5,-0.05,-2.5,1899-12-30,,,FALSE,\r\n"
        "3,,,,,,,,,,\r\n";
    EXPECT_EQ(ReadBytes(file), want);

    // A script that made "," its decimal separator still gets points in the file.
    formatSettings().DecimalSeparator = ',';
    // The settings are reset before the comparison, so a failing check cannot leave the comma
    // separator set for later tests.
    WriteDatasetFile(ds, file.string(), ExportFormat::Csv);
    ResetFormatSettings();
    EXPECT_EQ(ReadBytes(file), want);
}

TEST(Export, XlsxCellsAreTyped) {
    TempDir dir;
    ClientDataSet ds(Sample());
    fs::path file = dir.path / "out.xlsx";
    WriteDatasetFile(ds, file.string(), ExportFormat::Xlsx);
    auto cells = XlsxCells(file);
    // Times are fractions of a day. 13 h 45 min is 825/1440 ≈ 0.572917, and a time of 08:30:05
    // adds 30605/86400 ≈ 0.354225 to the whole day number. Money keeps "0.00"; ids and the
    // 13-digit cid keep "0", so neither shows in exponent form.
    const std::map<std::string, std::string> want = {
        {"A1", "s:id"}, {"C1", "s:name"}, {"K1", "s:img"},
        {"A2", "n:1|0"},
        {"B2", "n:3100100123456|0"},                      // whole, not 3.1E+12
        {"C2", "s:" + kThai},
        {"D2", "s:=HYPERLINK(\"x\"), \"q\"\nline2"},      // a text, never a formula
        {"E2", "n:1234.5|0.00"},
        {"F2", "n:0.125"},
        {"G2", "n:44270|d/m/yyyy"},
        {"H2", "n:44270.354224537035|d/m/yyyy h:mm:ss"},
        {"I2", "n:0.57291666666666663|h:mm:ss"},
        {"J2", "b:1"},
        {"A3", "n:2|0"},
        {"B3", "s:" + std::to_string(std::int64_t(1) << 60)},   // beyond a double's digits: kept as text
        {"C3", "s:-"},
        {"E3", "n:-0.05|0.00"},
        {"G3", "s:1899-12-30"},                           // before the spreadsheet's first day
        {"J3", "b:0"},
        {"A4", "n:3|0"},                                  // ids are written even when the rest is Null
    };
    for (auto& [ref, value] : want) {
        auto it = cells.find(ref);
        ASSERT_NE(it, cells.end()) << ref;
        // Numeric values with a fraction are compared to within 1e-9, because the digits the
        // writer prints may differ from the literal. The "|format" part must still match exactly.
        // For example, "n:1234.5|0.00" is compared as 1234.5 plus "|0.00".
        if (value.rfind("n:", 0) == 0 && value.find('.') != std::string::npos) {
            // Numbers with a fraction: compare as numbers.
            auto bar = value.find('|');
            auto gotBar = it->second.find('|');
            EXPECT_NEAR(std::stod(it->second.substr(2, gotBar - 2)), std::stod(value.substr(2, bar - 2)), 1e-9) << ref;
            EXPECT_EQ(gotBar == std::string::npos ? "" : it->second.substr(gotBar),
                      bar == std::string::npos ? "" : value.substr(bar))
                << ref;
        } else {
            EXPECT_EQ(it->second, value) << ref;
        }
    }
    // Nothing for Nulls and blobs.
    for (const char* ref : {"K2", "H3", "I3", "K3", "B4", "J4", "K4"}) EXPECT_EQ(cells.count(ref), 0u) << ref;
}

TEST(Export, DefaultXlsIsAnXmlSpreadsheetTable) {
    TempDir dir;
    ClientDataSet ds(Sample());
    fs::path file = dir.path / "excel.xls";
    WriteDatasetFile(ds, file.string(), ExportFormat::SpreadsheetXml);
    std::string xml = ReadBytes(file);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(xml.find("<?mso-application progid=\"Excel.Sheet\"?>"), std::string::npos);
    EXPECT_NE(xml.find("<Style ss:ID=\"n2\"><NumberFormat ss:Format=\"0.00\"/></Style>"), std::string::npos);
    std::vector<std::string> rows;
    // '.' does not cross a line break, so finding four matches requires each Row on its own line.
    // The note's break shows as &#10; in the expected row.
    std::regex row("<Row>(.*)</Row>");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), row); it != std::sregex_iterator(); ++it)
        rows.push_back((*it)[1]);
    // One header row and the three data rows.
    ASSERT_EQ(rows.size(), 4u);
    // Only the start of the header row is checked: the first cell uses style h, and another cell
    // follows.
    EXPECT_EQ(rows[0].substr(0, 66), "<Cell ss:StyleID=\"h\"><Data ss:Type=\"String\">id</Data></Cell><Cell ");
    EXPECT_EQ(rows[1],
              "<Cell ss:StyleID=\"i\"><Data ss:Type=\"Number\">1</Data></Cell>"
              "<Cell ss:StyleID=\"i\"><Data ss:Type=\"Number\">3100100123456</Data></Cell>"
              "<Cell><Data ss:Type=\"String\">" + kThai + "</Data></Cell>"
              "<Cell><Data ss:Type=\"String\">=HYPERLINK(&quot;x&quot;), &quot;q&quot;&#10;line2</Data></Cell>"
              "<Cell ss:StyleID=\"n2\"><Data ss:Type=\"Number\">1234.50</Data></Cell>"
              "<Cell><Data ss:Type=\"Number\">0.125</Data></Cell>"
              "<Cell ss:StyleID=\"d\"><Data ss:Type=\"DateTime\">2021-03-15T00:00:00.000</Data></Cell>"
              "<Cell ss:StyleID=\"dt\"><Data ss:Type=\"DateTime\">2021-03-15T08:30:05.000</Data></Cell>"
              "<Cell ss:StyleID=\"t\"><Data ss:Type=\"Number\">0.5729166666666666</Data></Cell>"
              "<Cell><Data ss:Type=\"Boolean\">1</Data></Cell>"
              "<Cell/>");
    // Row 3: the id keeps its integer style and all ten Null columns become empty <Cell/>
    // elements.
    EXPECT_EQ(rows[3], "<Cell ss:StyleID=\"i\"><Data ss:Type=\"Number\">3</Data></Cell>"
                       "<Cell/><Cell/><Cell/><Cell/><Cell/><Cell/><Cell/><Cell/><Cell/><Cell/>");
}

TEST(Export, RowsInViewOrderAndTheCursorStays) {
    TempDir dir;
    Packet p;
    p.fields = {Def("n", FieldType::Integer), Def("s", FieldType::String, 5)};
    // Stored order 3,1,2,4. The index on n sorts the view to 1,2,3,4 and the filter drops 4, so
    // the view shows 1,2,3 and RecNo 2 is the record with n = 2.
    p.rows = {{3, "c"}, {1, "a"}, {2, "b"}, {4, "d"}};
    ClientDataSet ds(p);
    ds.SetIndexFieldNames("n");
    ds.SetFilter("n <> 4");
    ds.SetFiltered(true);
    ds.SetRecNo(2);
    ds.Edit();
    // The export must post this edit first, so the file shows "B". It must also return the dataset
    // to Browse at the same RecNo, with the post counted as its one change.
    ds.FieldByName("s").SetAsString("B");        // pending: posted by the export
    fs::path file = dir.path / "v.csv";
    WriteDatasetFile(ds, file.string(), ExportFormat::Csv);
    EXPECT_EQ(ReadBytes(file), "\xEF\xBB\xBFn,s\r\n1,a\r\n2,B\r\n3,c\r\n");
    EXPECT_EQ(ds.State(), DataSetState::Browse);
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(ds.ChangeCount(), 1);
}

TEST(Export, NamesFolderAndOpening) {
    TempDir home;
    EnvVar docs("XDG_DOCUMENTS_DIR", (home.path / "Docs").string());
    const std::string d = (home.path / "Docs").string();
    struct Case {
        const char* given;
        std::string path;
        ExportFormat format;
    };
    // Only a name is kept from a Windows-style path: a drive, a backslash folder or "..\" puts the
    // file in Documents. A path with forward slashes, absolute or relative, is used as given.
    // Extensions match in any case; .txt and no extension give the SpreadsheetXml default.
    const Case cases[] = {
        {"", d + "/excel.xls", ExportFormat::SpreadsheetXml},
        {"report.xlsx", d + "/report.xlsx", ExportFormat::Xlsx},
        {"C:\\Program Files\\Jabwell\\excel.xls", d + "/excel.xls", ExportFormat::SpreadsheetXml},
        {"D:list.CSV", d + "/list.CSV", ExportFormat::Csv},
        {"..\\up.XLSX", d + "/up.XLSX", ExportFormat::Xlsx},
        {"/tmp/x/y.txt", "/tmp/x/y.txt", ExportFormat::SpreadsheetXml},
        {"sub/z.csv", "sub/z.csv", ExportFormat::Csv},
        {"noext", d + "/noext", ExportFormat::SpreadsheetXml},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(ExportFileName(c.given), c.path);
        EXPECT_EQ(ExportFormatOf(ExportFileName(c.given)), c.format);
    }
    // Asking for export names must create the Documents folder when it is missing.
    EXPECT_TRUE(fs::is_directory(d));   // made when missing

    // The destructor restores the module's hooks even when an ASSERT leaves the test early, so the
    // fakes below do not leak into other tests.
    struct Reset {
        ~Reset() { ResetExportModule(); }
    } reset;
    std::vector<std::string> opened, busy;
    // Fakes stand in for the desktop: they record what would be opened and each busy-cursor
    // change, and launch nothing.
    ExportOpenFile = [&](const std::string& p) { opened.push_back(p); };
    ExportBusyCursor = [&](bool on) { busy.push_back(on ? "on" : "off"); };
    ClientDataSet ds(Sample());
    EXPECT_EQ(ExportDatasetToExcel(ds, ""), d + "/excel.xls");
    EXPECT_EQ(opened, std::vector<std::string>{d + "/excel.xls"});
    EXPECT_EQ(busy, (std::vector<std::string>{"on", "off"}));
    EXPECT_NE(ReadBytes(d + "/excel.xls").find(kThai), std::string::npos);
    // The process umask can only be read by setting it, so it is set to 0 and at once put back.
    // The file must have the usual 0666 permissions minus that mask.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(d + "/excel.xls").permissions(), fs::perms(0666 & ~mask));

    // A closed dataset: nothing written, nothing opened.
    ClientDataSet closed;
    // A closed dataset returns an empty path and must create no file.
    EXPECT_EQ(ExportDatasetToExcel(closed, "closed.csv"), "");
    EXPECT_FALSE(fs::exists(d + "/closed.csv"));

    // A file that cannot be written: an error, nothing opened, no leftovers, the old file intact.
    opened.clear();
    // A missing folder must raise ExportError, not a filesystem exception.
    EXPECT_THROW(ExportDatasetToExcel(ds, (home.path / "no" / "such.csv").string()), ExportError);
    // A folder already at the target path makes the final write fail after any temporary file
    // exists. The message must name the target, not the temporary ".part-" name.
    fs::create_directory(home.path / "taken.csv");   // a folder where the file should go
    try {
        ExportDatasetToExcel(ds, (home.path / "taken.csv").string());
        ADD_FAILURE() << "exported over a folder";
    } catch (const ExportError& e) {
        EXPECT_NE(std::string(e.what()).find("taken.csv"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find(".part-"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(opened.empty());
    // No temporary ".part-" file may be left in the folder after either failure.
    for (auto& entry : fs::directory_iterator(home.path))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
}

TEST(Export, DocumentsFolderOfTheDesktop) {
    TempDir home;
    EnvVar h("HOME", home.path.string());
    EnvVar cfg("XDG_CONFIG_HOME", (home.path / "cfg").string());
    unsetenv("XDG_DOCUMENTS_DIR");
    fs::create_directories(home.path / "cfg");
    // With no user-dirs.dirs file under XDG_CONFIG_HOME, the folder is $HOME/Documents.
    EXPECT_EQ(DocumentsFolder(), home.path.string() + "/Documents");
    std::ofstream(home.path / "cfg" / "user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                          << "XDG_DOCUMENTS_DIR=\"$HOME/" << kThai << "\"\n";
    // $HOME inside the quoted XDG_DOCUMENTS_DIR value is expanded, other entries and comment lines
    // are ignored, and the named folder is created.
    EXPECT_EQ(DocumentsFolder(), home.path.string() + "/" + kThai);
    EXPECT_TRUE(fs::is_directory(home.path / kThai));
    // A value of just "$HOME/" counts as no folder set, so the answer falls back to
    // $HOME/Documents.
    std::ofstream(home.path / "cfg" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/\"\n";   // none set
    EXPECT_EQ(DocumentsFolder(), home.path.string() + "/Documents");
}
