// The text routines of the SQL access layer: no database needed.
#include <gtest/gtest.h>

#include "connection/DSDMu.h"

TEST(SqlText, ConvertQuotes) {
    const std::pair<std::string, std::string> cases[] = {
        {"a=\"x\"", "a='x'"},
        {"^^x^^", "\"x\""},
        {"a^b", "a^b"},                 // a lone caret stays
        {"^^^", "\"^"},
        {"^^^^", "\"\""},
        {"\"^^\"", "'\"'"},
        {"", ""},
        {"select 'kept'", "select 'kept'"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ConvertQuotes(in), out) << in;
}

TEST(SqlText, ReplaceAll) {
    struct Case { const char* text; const char* search; const char* repl; const char* out; };
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},   // the replacement is not searched again
        {"abc", "", "x", "abc"},        // empty search text: unchanged
        {"abcabc", "b", "", "acac"},    // empty replacement deletes
        {"ABab", "a", "x", "ABxb"},     // case-sensitive
        {"", "a", "b", ""},
        {"xyx", "xyx", "1", "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.search, c.repl), c.out) << c.text;
}

TEST(SqlText, EscapeSQL) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\\b'c\"d", "a\\\\b\\'c\\^^d"},   // all three escaped, the backslash once
        {"O'Neil", "O\\'Neil"},
        {"^^", "\\^\\^"},
        {"plain \xE0\xB8\x81", "plain \xE0\xB8\x81"},
        {std::string("a\0b", 3), "a\\0b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(EscapeSQL(in), out) << in;
    // After the quoting conversion every escape is one the server reads back as the value.
    EXPECT_EQ(ConvertQuotes(QuotedSQL("say \"hi\" ^^ \\")), "'say \\\"hi\\\" \\^\\^ \\\\'");
}

TEST(SqlText, CommandPrefixTest) {
    const std::pair<const char*, bool> cases[] = {
        {"  update x set a=1", true},
        {"\r\n\tDELETE from x", true},
        {"insert into x values (1)", true},
        {"INSERTS", true},              // a prefix test: no word boundary
        {"CREATED", true},
        {"create table x (a int)", true},
        {"drop table x", true},
        {"Alter table x add b int", true},
        {"select 1", false},
        {"show tables", false},
        {"replace into x values (1)", false},
        {"set @a=1", false},
        {"call p()", false},
        {"(select 1)", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& [text, command] : cases) EXPECT_EQ(IsCommandText(text), command) << text;
}

TEST(SqlText, Literals) {
    EXPECT_EQ(SQLLiteral(jw::Value()), "NULL");
    EXPECT_EQ(SQLLiteral(jw::Value(42)), "42");
    EXPECT_EQ(SQLLiteral(jw::Value(std::int64_t(-9000000000))), "-9000000000");
    EXPECT_EQ(SQLLiteral(jw::Value(jw::Decimal{"12.50"})), "12.50");
    EXPECT_EQ(SQLLiteral(jw::Value(0.5)), "0.5");
    EXPECT_EQ(SQLLiteral(jw::Value(jw::EncodeDateTime(2024, 2, 29, 13, 5, 0, 0))), "\"2024-02-29 13:05:00\"");
    EXPECT_EQ(SQLLiteral(jw::Value("it's")), "\"it\\'s\"");
    EXPECT_EQ(SQLLiteral(jw::Value(jw::Bytes{"\x01\xAB"})), "X\"01AB\"");
}
