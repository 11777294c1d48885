// Malformed streams end in a StreamError that says where and what was expected.
#include <gtest/gtest.h>

#include <sstream>

#include "dfm_test_util.h"
#include "platform/dfm/dfm.h"

using namespace jw::dfm;
using dfmtest::Bytes;

namespace {

// One fixture entry: the line and column the error must report, a fragment of its message, and the
// stream text.
struct TextCase {
    int line = 0, column = 0;
    std::string message, stream;
};

// A row starting with "===" opens a case whose header holds line, column and the message.
// Following rows form its stream, each with its newline restored. Rows before the first header are
// dropped.
std::vector<TextCase> LoadTextCases() {
    std::istringstream in(dfmtest::ReadFixture("malformed_text.txt"));
    std::vector<TextCase> cases;
    std::string row;
    while (std::getline(in, row)) {
        if (row.rfind("===", 0) == 0) {
            TextCase c;
            std::istringstream head(row.substr(3));
            head >> c.line >> c.column;
            // std::ws skips the spaces between the column and the message.
            std::getline(head >> std::ws, c.message);
            cases.push_back(c);
        } else if (!cases.empty()) {
            cases.back().stream += row + "\n";
        }
    }
    return cases;
}

// Each stream must throw a StreamError at the expected line and column. Its detail must contain
// the message, and what() must begin with the "line N, column " prefix.
TEST(DfmErrors, MalformedTextStreams) {
    auto cases = LoadTextCases();
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + "\n" + c.stream);
        try {
            ReadStream(c.stream);
            ADD_FAILURE() << "no error";
        } catch (const StreamError& e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.column(), c.column);
            EXPECT_NE(e.detail().find(c.message), std::string::npos) << e.what();
            // rfind with position 0 only matches at the start, so this is a prefix test.
            EXPECT_EQ(std::string(e.what()).rfind("line " + std::to_string(c.line) + ", column ", 0), 0u) << e.what();
        }
    }
}

// "TPF0" takes 4 bytes, "TForm" 1+5 and "F" 1+1, so 12 bytes in all.
Bytes Head() {
    Bytes b;
    b.str("TPF0").shortStr("TForm").shortStr("F");  // header ends at offset 12
    return b;
}

// Offsets trace the bytes. In "cut integer", Head's 12 bytes plus the name X (2 bytes) put the
// type byte 0x04 at 14. The integer starts at 15, where only two of its four bytes remain. In
// "negative length", FFFFFFFF read as a signed 32-bit length gives -1.
TEST(DfmErrors, MalformedBinaryStreams) {
    struct Case { const char* what; std::string stream; std::size_t offset; const char* message; };
    const Case cases[] = {
        {"short signature", "TPF", 0, "unexpected end of stream, signature \"TPF0\" expected"},
        {"wrong signature", "TPF1\x05TForm", 0, "signature \"TPF0\" expected"},
        {"cut class name", "TPF0\x05TF", 5, "unexpected end of stream, class name expected"},
        {"no end of properties", Head().data, 12, "unexpected end of stream, property or end of properties expected"},
        {"no end of children", Head().raw({0}).data, 13, "unexpected end of stream, child object or end of children expected"},
        {"unknown value type", Head().shortStr("X").raw({0x16}).data, 14, "unknown value type 22"},
        {"cut integer", Head().shortStr("X").raw({0x04, 1, 2}).data, 15, "unexpected end of stream, 32-bit integer expected"},
        {"negative length", Head().shortStr("X").raw({0x0C}).le(0xFFFFFFFF, 4).data, 15, "invalid string length -1"},
        {"length past end", Head().shortStr("X").raw({0x0A}).le(100, 4).raw({1, 2}).data, 15,
         "binary length 100 runs past the end of the stream"},
        {"huge length", Head().shortStr("X").raw({0x14}).le(0x7FFFFFFF, 4).data, 15,
         "string length 2147483647 runs past the end of the stream"},
        {"wide string past end", Head().shortStr("X").raw({0x12}).le(3, 4).raw({0x41, 0, 0x42, 0}).data, 19,
         "unexpected end of stream, string expected"},
        {"cut set", Head().shortStr("X").raw({0x0B, 0x03, 'a'}).data, 16, "unexpected end of stream, set element expected"},
        {"collection item without list", Head().shortStr("X").raw({0x0E, 0x02, 0x01, 0x05}).data, 17,
         "collection item expected (a property list)"},
        {"child position not an integer", Bytes().str("TPF0").raw({0xF2, 0x06, 0x01, 'x'}).data, 5,
         "child position expected (an integer value)"},
        {"list without end", Head().shortStr("X").raw({0x01, 0x02, 0x05}).data, 17,
         "unexpected end of stream, list item or end of list expected"},
        {"resource header without name end", Bytes().raw({0xFF, 0x0A, 0x00, 'F', 'O', 'R', 'M'}).data, 3,
         "resource name expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ReadBinaryStream(c.stream);
            ADD_FAILURE() << "no error";
        } catch (const StreamError& e) {
            EXPECT_EQ(e.offset(), c.offset) << e.what();
            // Binary streams have no lines, so line stays 0 and the offset is reported instead.
            EXPECT_EQ(e.line(), 0);
            EXPECT_NE(e.detail().find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("offset " + std::to_string(c.offset) + ": ", 0), 0u) << e.what();
        }
    }
}

// Nesting and size are bounded, so hostile streams end in an error instead of a stack overflow.
TEST(DfmErrors, LimitsOnNestingAndSize) {
    // 100000 levels is far beyond the 200-level limit, so no stream needs closing tokens; the
    // limit trips first.
    const int deep = 100000;
    std::string lists = "object A: T V = " + std::string(deep, '(');
    std::string objects;
    for (int i = 0; i < deep; ++i) objects += "object A: T ";
    std::string collections = "object A: T V = ";
    for (int i = 0; i < deep; ++i) collections += "< item V = ";
    // raw({}) adds nothing. Each 0x01 after the property name V opens another list.
    Bytes binaryLists = Head().shortStr("V").raw({});
    binaryLists.data += std::string(deep, '\x01');
    Bytes binaryObjects;
    binaryObjects.str("TPF0");
    // Each object is class T, name A and a 0 ending its properties. The next object is then read
    // as its child.
    for (int i = 0; i < deep; ++i) binaryObjects.shortStr("T").shortStr("A").raw({0});

    // ReadStream is given both text and binary streams here. Every one must stop at the nesting
    // limit.
    for (const std::string* s : {&lists, &objects, &collections, &binaryLists.data, &binaryObjects.data}) {
        try {
            ReadStream(*s);
            ADD_FAILURE() << "no error";
        } catch (const StreamError& e) {
            EXPECT_NE(e.detail().find("nesting deeper than 200 levels"), std::string::npos) << e.what();
        }
    }

    // Sixty list items pass with the defaults but exceed a limit of 50 nodes.
    ReadOptions small;
    small.maxNodes = 50;
    std::string many = "object A: T V = (";
    for (int i = 0; i < 60; ++i) many += " 1";
    many += ") end";
    EXPECT_NO_THROW(ReadStream(many));
    EXPECT_THROW(ReadStream(many, small), StreamError);
    // A list inside a list is two levels, more than maxDepth 1 allows.
    small.maxDepth = 1;
    EXPECT_THROW(ReadStream("object A: T V = ((1)) end", small), StreamError);
}

// The error for an unopenable file must name the path.
TEST(DfmErrors, MissingFile) {
    try {
        ReadStreamFile("/nonexistent/Plim-Script.DFM");
        ADD_FAILURE() << "no error";
    } catch (const StreamError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/Plim-Script.DFM"), std::string::npos);
    }
}

}  // namespace
