#pragma once
// Tokens of Object Pascal source.
#include <cstdint>
#include <string>
#include <vector>

namespace jw::script {

enum class Tok { Ident, Int, Real, Str, Sym, End };

struct Token {
    Tok kind = Tok::End;
    std::string text;   // identifiers as written; symbols; string literal value (UTF-8)
    std::string lower;  // identifiers in lower case
    std::int64_t ival = 0;
    double dval = 0;
    int line = 0;
};

// Splits source into tokens. Throws ScriptError(unit, line, message) on a lexical error.
std::vector<Token> Tokenize(const std::string& source, const std::string& unit);

bool IsReservedWord(const std::string& lower);

}  // namespace jw::script
