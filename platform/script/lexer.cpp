#include "platform/script/lexer.h"

#include <cstdlib>
#include <unordered_set>

#include "platform/script/internal.h"

namespace jw::script {

bool IsReservedWord(const std::string& w) {
    static const std::unordered_set<std::string> words = {
        "and", "array", "as", "asm", "begin", "case", "class", "const", "constructor", "destructor",
        "div", "do", "downto", "else", "end", "except", "file", "finalization", "finally", "for",
        "function", "goto", "if", "implementation", "in", "inherited", "initialization", "inline",
        "interface", "is", "label", "mod", "nil", "not", "object", "of", "or", "packed", "procedure",
        "program", "property", "raise", "record", "repeat", "set", "shl", "shr", "then",
        "to", "try", "type", "unit", "until", "uses", "var", "while", "with", "xor"};
    return words.count(w) != 0;
}

namespace {

bool IsIdStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool IsIdChar(unsigned char c) { return IsIdStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

std::vector<Token> Tokenize(const std::string& src, const std::string& unit) {
    std::vector<Token> out;
    std::size_t i = 0, n = src.size();
    int line = 1;
    auto fail = [&](const std::string& msg) { throw ScriptError(unit, line, msg); };
    while (true) {
        // blanks and comments
        while (i < n) {
            char c = src[i];
            if (c == '\n') { ++line; ++i; }
            else if (static_cast<unsigned char>(c) <= ' ') ++i;
            else if (c == '{') {
                int start = line;
                ++i;
                while (i < n && src[i] != '}') { if (src[i] == '\n') ++line; ++i; }
                if (i >= n) { line = start; fail("Unterminated comment"); }
                ++i;
            } else if (c == '(' && i + 1 < n && src[i + 1] == '*') {
                int start = line;
                i += 2;
                while (i + 1 < n && !(src[i] == '*' && src[i + 1] == ')')) { if (src[i] == '\n') ++line; ++i; }
                if (i + 1 >= n) { line = start; fail("Unterminated comment"); }
                i += 2;
            } else if (c == '/' && i + 1 < n && src[i + 1] == '/') {
                while (i < n && src[i] != '\n') ++i;
            } else break;
        }
        Token t;
        t.line = line;
        if (i >= n) { t.kind = Tok::End; out.push_back(t); break; }
        unsigned char c = static_cast<unsigned char>(src[i]);
        if (IsIdStart(c) || (c == '&' && i + 1 < n && IsIdStart(static_cast<unsigned char>(src[i + 1])))) {
            if (c == '&') ++i;
            std::size_t b = i;
            while (i < n && IsIdChar(static_cast<unsigned char>(src[i]))) ++i;
            t.kind = Tok::Ident;
            t.text = src.substr(b, i - b);
            t.lower = Lower(t.text);
            if (c == '&') t.lower = "&" + t.lower;  // escaped: never a reserved word
        } else if (c >= '0' && c <= '9') {
            std::size_t b = i;
            while (i < n && src[i] >= '0' && src[i] <= '9') ++i;
            bool real = false;
            if (i + 1 < n && src[i] == '.' && src[i + 1] >= '0' && src[i + 1] <= '9') {
                real = true;
                ++i;
                while (i < n && src[i] >= '0' && src[i] <= '9') ++i;
            }
            if (i < n && (src[i] == 'e' || src[i] == 'E')) {
                std::size_t j = i + 1;
                if (j < n && (src[j] == '+' || src[j] == '-')) ++j;
                if (j < n && src[j] >= '0' && src[j] <= '9') {
                    real = true;
                    i = j;
                    while (i < n && src[i] >= '0' && src[i] <= '9') ++i;
                }
            }
            t.text = src.substr(b, i - b);
            if (real) {
                t.kind = Tok::Real;
                t.dval = std::strtod(t.text.c_str(), nullptr);
            } else {
                errno = 0;
                unsigned long long v = std::strtoull(t.text.c_str(), nullptr, 10);
                if (errno == ERANGE || v > 9223372036854775807ULL) {
                    t.kind = Tok::Real;
                    t.dval = std::strtod(t.text.c_str(), nullptr);
                } else {
                    t.kind = Tok::Int;
                    t.ival = static_cast<std::int64_t>(v);
                }
            }
        } else if (c == '$') {
            std::size_t b = ++i;
            while (i < n && std::isxdigit(static_cast<unsigned char>(src[i]))) ++i;
            if (i == b) fail("Invalid hexadecimal number");
            t.kind = Tok::Int;
            t.text = src.substr(b - 1, i - b + 1);
            t.ival = static_cast<std::int64_t>(std::strtoull(src.substr(b, i - b).c_str(), nullptr, 16));
        } else if (c == '\'' || c == '#') {
            t.kind = Tok::Str;
            while (i < n && (src[i] == '\'' || src[i] == '#')) {
                if (src[i] == '\'') {
                    ++i;
                    while (true) {
                        if (i >= n || src[i] == '\n') fail("Unterminated string");
                        if (src[i] == '\'') {
                            if (i + 1 < n && src[i + 1] == '\'') { t.text += '\''; i += 2; continue; }
                            ++i;
                            break;
                        }
                        t.text += src[i++];
                    }
                } else {
                    ++i;
                    std::int64_t code = 0;
                    std::size_t b = i;
                    if (i < n && src[i] == '$') {
                        ++i;
                        b = i;
                        while (i < n && std::isxdigit(static_cast<unsigned char>(src[i]))) ++i;
                        if (i == b) fail("Invalid character code");
                        code = static_cast<std::int64_t>(std::strtoll(src.substr(b, i - b).c_str(), nullptr, 16));
                    } else {
                        while (i < n && src[i] >= '0' && src[i] <= '9') ++i;
                        if (i == b) fail("Invalid character code");
                        code = std::strtoll(src.substr(b, i - b).c_str(), nullptr, 10);
                    }
                    if (code > 0x10FFFF) fail("Invalid character code");
                    t.text += CharFromOrdinal(code);
                }
            }
        } else {
            static const char* two[] = {":=", "..", "<=", ">=", "<>", "(.", ".)", nullptr};
            t.kind = Tok::Sym;
            for (int k = 0; two[k]; ++k)
                if (src.compare(i, 2, two[k]) == 0) { t.text = two[k]; break; }
            if (t.text == "(.") t.text.assign(1, '[');
            else if (t.text == ".)") t.text.assign(1, ']');
            if (!t.text.empty()) i += 2;
            else {
                static const std::string one = "+-*/=<>()[],;:.^@";
                if (one.find(static_cast<char>(c)) == std::string::npos)
                    fail(std::string("Illegal character '") + static_cast<char>(c) + "'");
                t.text = std::string(1, static_cast<char>(c));
                ++i;
            }
        }
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace jw::script
