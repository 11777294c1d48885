/*
 * Turns Pascal source into tokens, each carrying its line, and applies the conditional directives
 * as it scans. Tokenize skips blanks and the brace, (* and // comment forms; a brace or (* comment
 * starting with '$' goes to Conditionals, which keeps a stack of open levels and the defined
 * symbols. While the innermost level is inactive, only comments are read. Identifiers carry a
 * lower-case form, numbers become Int or Real, adjacent quoted pieces and #codes join into one Str
 * token, and other characters become symbols. Scanning stops at end of input or right after
 * "end."; a conditional still open at either point is an error.
 */
#include "platform/script/lexer.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "platform/core/strings.h"

#include "platform/script/internal.h"

namespace jw::script {

// Expects the lower-case form. An identifier escaped with & has a lower form starting with '&', so
// it is never found here.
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

// Any byte at or above 0x80 starts or continues an identifier, so UTF-8 letters such as Thai ones
// are read as identifier characters without decoding.
bool IsIdStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool IsIdChar(unsigned char c) { return IsIdStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

namespace {

// Symbols a Delphi 2007 compiler defines for a Win32 program: the platform, the processor and
// the compiler version (VER185, and VER180 which that release kept for its predecessor's code).
const char* const kPredefined[] = {"mswindows", "win32", "cpu386", "conditionalexpressions",
                                   "ver180", "ver185", nullptr};

// Switches of {$IFOPT X+}: the compiler's defaults.
bool DefaultSwitchOn(char c) {
    // B, Q, R, T, U, W and Y are off by default and the rest on, so {$IFOPT R+} is false and
    // {$IFOPT C+} is true.
    switch (std::toupper(static_cast<unsigned char>(c))) {
    case 'B': case 'Q': case 'R': case 'T': case 'U': case 'W': case 'Y': return false;
    default: return true;  // A C D H I J L O P V X
    }
}

// The conditional directives of one source: $IFDEF/$IFNDEF/$IF/$ELSEIF/$ELSE/$ENDIF/$IFEND,
// $DEFINE and $UNDEF. Other directives ({$R *.dfm}, {$H+} ...) are comments.
class Conditionals {
public:
    // fail_ throws inside Tokenize, and the steps after each call depend on that, since they go on
    // to read stack_.back().
    explicit Conditionals(std::function<void(const std::string&)> fail) : fail_(std::move(fail)) {
        for (int i = 0; kPredefined[i]; ++i) defined_.insert(kPredefined[i]);
    }
    bool active() const { return stack_.empty() || stack_.back().active; }
    bool open() const { return !stack_.empty(); }

    // body: the comment's text after '$'
    void directive(const std::string& body) {
        // The name is the run of letters, digits and underscores after '$'. For "IFDEF Debug" the
        // name is ifdef and rest is " Debug", which word reads as debug.
        std::size_t k = 0;
        while (k < body.size() && (std::isalnum(static_cast<unsigned char>(body[k])) || body[k] == '_')) ++k;
        std::string name = Lower(body.substr(0, k));
        std::string rest = body.substr(k);
        // $IFDEF and $IFNDEF are pushed even inside a left-out branch, so nesting stays balanced
        // and the matching $ENDIF closes them.
        if (name == "ifdef" || name == "ifndef") {
            bool on = defined_.count(word(rest)) != 0;
            push(name == "ifdef" ? on : !on);
        } else if (name == "if") {
            // The expression is evaluated only in an active branch, so an invalid one inside
            // left-out code is not reported.
            push(active() && condition(rest));
        } else if (name == "ifopt") {
            std::string w = Trim(rest);
            // w is the switch letter followed by its sign. {$IFOPT R+} compares '+' with R's
            // default (off) and gives false; text shorter than two characters is false.
            bool on = w.size() >= 2 && ((w[1] == '+') == DefaultSwitchOn(w[0]));
            push(on);
        } else if (name == "elseif") {
            if (stack_.empty() || stack_.back().seenElse) fail_("Misplaced $ELSEIF directive");
            Level& l = stack_.back();
            // A branch opens only when the enclosing code is read and no earlier branch of this
            // level was taken. $IF False .. $ELSEIF True opens the second branch; $IF True ..
            // $ELSEIF True keeps it closed.
            bool on = l.parentActive && !l.taken && condition(rest);
            l.active = on;
            l.taken = l.taken || on;
        } else if (name == "else") {
            if (stack_.empty() || stack_.back().seenElse) fail_("Misplaced $ELSE directive");
            Level& l = stack_.back();
            l.seenElse = true;
            // $ELSE opens only when no branch was taken, and sets seenElse so that a later $ELSE
            // or $ELSEIF is reported as misplaced.
            l.active = l.parentActive && !l.taken;
            l.taken = true;
        } else if (name == "endif" || name == "ifend") {
            // $ENDIF and $IFEND each close whatever level is open, without checking which
            // directive opened it.
            if (stack_.empty()) fail_("Misplaced $" + UpperCase(name) + " directive");
            stack_.pop_back();
        } else if (!active()) {
            // a $DEFINE in a branch that is left out does nothing
        } else if ((name == "i" || name == "include") && !rest.empty() && rest[0] != '+' && rest[0] != '-') {
            // {$I+} is a switch; {$I file} would bring in code this source does not hold
            fail_("Include files are not supported by the script interpreter");
        } else if (name == "define") {
            // $DEFINE and $UNDEF are reached only in active code, because the left-out check comes
            // before them.
            defined_.insert(word(rest));
        } else if (name == "undef") {
            defined_.erase(word(rest));
        }
    }

private:
    // One open conditional level: parentActive says whether the enclosing code is read, active
    // whether this branch is read, taken whether any branch of this level has been chosen, and
    // seenElse whether $ELSE has come.
    struct Level {
        bool parentActive;
        bool active;
        bool taken;
        bool seenElse;
    };
    std::vector<Level> stack_;
    std::unordered_set<std::string> defined_;
    std::function<void(const std::string&)> fail_;

    void push(bool on) {
        bool parent = active();
        // taken records on alone, not parent && on; a left-out parent still keeps every branch
        // closed through parentActive.
        stack_.push_back({parent, parent && on, on, false});
    }
    // Skips leading blanks and control characters, then takes one identifier run in lower case.
    // Anything after it is ignored, so {$DEFINE X Y} defines only x.
    static std::string word(const std::string& s) {
        std::size_t b = 0;
        while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
        std::size_t e = b;
        while (e < s.size() && (std::isalnum(static_cast<unsigned char>(s[e])) || s[e] == '_')) ++e;
        return Lower(s.substr(b, e - b));
    }

    // {$IF expr}: Defined(X), Declared(X) (false: nothing is declared before the scan),
    // CompilerVersion, RTLVersion, numbers, comparisons, not/and/or and parentheses.
    struct Expr {
        // A recursive-descent reader over the directive text, with i as its position and bad
        // recording any malformed part. Every value is a double that counts as true when non-zero.
        const std::string& s;
        std::size_t i = 0;
        const Conditionals& c;
        bool bad = false;
        void blanks() { while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i; }
        std::string ident() {
            blanks();
            std::size_t b = i;
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
            return Lower(s.substr(b, i - b));
        }
        bool sym(const char* t) {
            blanks();
            std::size_t n = std::strlen(t);
            if (s.compare(i, n, t) != 0) return false;
            i += n;
            return true;
        }
        double primary() {
            blanks();
            if (sym("(")) {
                double v = orExpr();
                if (!sym(")")) bad = true;
                return v;
            }
            // strtod reads a leading '-' as the number's sign.
            if (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-')) {
                char* end = nullptr;
                double v = std::strtod(s.c_str() + i, &end);
                i = static_cast<std::size_t>(end - s.c_str());
                return v;
            }
            std::string w = ident();
            // not binds tighter than a comparison: not Defined(X) = 1 reads as (not Defined(X)) =
            // 1.
            if (w == "not") return primary() != 0 ? 0 : 1;
            if (w == "defined" || w == "declared") {
                if (!sym("(")) { bad = true; return 0; }
                std::string name = ident();
                if (!sym(")")) bad = true;
                // Declared is accepted but always gives 0.
                return w == "defined" && c.defined_.count(name) ? 1 : 0;
            }
            // CompilerVersion reads as 18.5, so {$IF CompilerVersion >= 18} is true.
            if (w == "compilerversion") return 18.5;
            if (w == "rtlversion") return 18.0;
            if (w == "true") return 1;
            if (w == "false") return 0;
            bad = true;
            return 0;
        }
        double compare() {
            double a = primary();
            blanks();
            // Two-character operators are tried first so >= is not read as >. Only one comparison
            // is taken, so in 1 = 1 = 1 the second = is left over and the whole condition fails.
            if (sym(">=")) return a >= primary();
            if (sym("<=")) return a <= primary();
            if (sym("<>")) return a != primary();
            if (sym(">")) return a > primary();
            if (sym("<")) return a < primary();
            if (sym("=")) return a == primary();
            return a;
        }
        double andExpr() {
            double a = compare();
            while (true) {
                std::size_t save = i;
                // ident() consumes blanks and a word; when that word is not "and", i goes back so
                // the caller sees the text again.
                if (ident() == "and") { double b = compare(); a = (a != 0 && b != 0); }
                else { i = save; return a; }
            }
        }
        // or binds looser than and: A or B and C reads as A or (B and C).
        double orExpr() {
            double a = andExpr();
            while (true) {
                std::size_t save = i;
                if (ident() == "or") { double b = andExpr(); a = (a != 0 || b != 0); }
                else { i = save; return a; }
            }
        }
    };
    bool condition(const std::string& text) {
        Expr e{text, 0, *this};
        double v = e.orExpr();
        e.blanks();
        // The whole text must be consumed: a malformed part or trailing text is an error, not a
        // false condition.
        if (e.bad || e.i < text.size()) fail_("Invalid conditional expression: " + Trim(text));
        return v != 0;
    }
};

}  // namespace

std::vector<Token> Tokenize(const std::string& src, const std::string& unit) {
    std::vector<Token> out;
    std::size_t i = 0, n = src.size();
    int line = 1;
    // fail throws a ScriptError at the current line, so error paths set line first to report where
    // a comment or conditional began.
    auto fail = [&](const std::string& msg) { throw ScriptError(unit, line, msg); };
    Conditionals cond(fail);
    int condLine = 0;  // where the innermost open conditional began, for its error
    auto comment = [&](std::size_t b, std::size_t e) {
        // the text of a comment between b and e: a directive when it starts with '$'
        if (b < e && src[b] == '$') {
            cond.directive(src.substr(b + 1, e - b - 1));
            // condLine is set by the first directive that leaves a level open while none is
            // recorded, and cleared once every level is closed.
            if (cond.open() && !condLine) condLine = line;
            if (!cond.open()) condLine = 0;
        }
    };
    while (true) {
        // "end." closes the source: whatever follows is not read, as the compiler does
        if (!out.empty() && out.back().kind == Tok::Sym && out.back().text == "." && out.size() >= 2 &&
            out[out.size() - 2].kind == Tok::Ident && out[out.size() - 2].lower == "end") {
            // Reaching "end." with a conditional still open is an error at condLine. An escaped
            // &end has the lower form &end, so it never closes the source.
            if (cond.open()) {
                line = condLine;
                fail("Unterminated conditional directive");
            }
            // The token added after "end." has only its line set, taken from the period.
            Token t;
            t.line = out.back().line;
            out.push_back(t);
            break;
        }
        // blanks and comments, and the text of a branch that is left out
        while (i < n) {
            char c = src[i];
            if (c == '\n') { ++line; ++i; }
            else if (static_cast<unsigned char>(c) <= ' ') ++i;
            else if (c == '{') {
                int start = line;
                std::size_t b = ++i;
                while (i < n && src[i] != '}') { if (src[i] == '\n') ++line; ++i; }
                // An unterminated comment is reported at the line where it opened.
                if (i >= n) { line = start; fail("Unterminated comment"); }
                comment(b, i);
                ++i;
            } else if (c == '(' && i + 1 < n && src[i + 1] == '*') {
                int start = line;
                i += 2;
                std::size_t b = i;
                while (i + 1 < n && !(src[i] == '*' && src[i + 1] == ')')) { if (src[i] == '\n') ++line; ++i; }
                if (i + 1 >= n) { line = start; fail("Unterminated comment"); }
                comment(b, i);
                i += 2;
            } else if (c == '/' && i + 1 < n && src[i + 1] == '/') {
                while (i < n && src[i] != '\n') ++i;
            } else if (!cond.active()) {
                // left out: only comments (and the directives in them) count; a quote in the
                // left-out code must not start a comment
                if (c == '\'') {
                    // A quoted run ends at its closing quote or at the end of the line, so a brace
                    // inside a string in left-out code does not open a comment.
                    ++i;
                    while (i < n && src[i] != '\'' && src[i] != '\n') ++i;
                    if (i < n && src[i] == '\'') ++i;
                } else {
                    ++i;
                }
            } else break;
        }
        if (i >= n && cond.open()) {
            // Reaching the end of input inside an open conditional fails at the line recorded in
            // condLine, or at the last line when none was recorded.
            line = condLine ? condLine : line;
            fail("Unterminated conditional directive");
        }
        Token t;
        t.line = line;
        if (i >= n) { t.kind = Tok::End; out.push_back(t); break; }
        unsigned char c = static_cast<unsigned char>(src[i]);
        // & before an identifier escapes it: &begin gives text begin and lower form &begin, which
        // no reserved-word check matches.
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
            // A '.' counts as a decimal point only before a digit, so 1..5 gives Int 1, the symbol
            // .. and Int 5.
            if (i + 1 < n && src[i] == '.' && src[i + 1] >= '0' && src[i + 1] <= '9') {
                real = true;
                ++i;
                while (i < n && src[i] >= '0' && src[i] <= '9') ++i;
            }
            // An exponent is taken only when a digit follows the e and its optional sign; in 2e
            // the e is left for the next token.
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
                // A decimal literal above the Int64 maximum, such as 9223372036854775808, becomes
                // Real.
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
            // text keeps the $, as in $FF, and ival is 255. The value passes through uint64, so
            // $FFFFFFFFFFFFFFFF reads as -1.
            t.text = src.substr(b - 1, i - b + 1);
            t.ival = static_cast<std::int64_t>(std::strtoull(src.substr(b, i - b).c_str(), nullptr, 16));
        } else if (c == '\'' || c == '#') {
            t.kind = Tok::Str;
            // Quoted pieces and #codes written with nothing between them join into one Str token:
            // 'a'#13#10'b' gives a, CR, LF, b.
            while (i < n && (src[i] == '\'' || src[i] == '#')) {
                if (src[i] == '\'') {
                    ++i;
                    while (true) {
                        // A string may not run past the end of its line.
                        if (i >= n || src[i] == '\n') fail("Unterminated string");
                        if (src[i] == '\'') {
                            // A doubled quote inside a string stands for one quote: 'It''s' gives
                            // It's.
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
                    // #$41 gives its code in hex, #65 in decimal.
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
                    // Codes above 0x10FFFF fail. The rest become UTF-8 through CharFromOrdinal,
                    // where 128..255 are the Thai code page's characters.
                    if (code > 0x10FFFF) fail("Invalid character code");
                    t.text += CharFromOrdinal(code);
                }
            }
        } else {
            // Two-character symbols are tried before single ones, so := and .. are not split.
            static const char* two[] = {":=", "..", "<=", ">=", "<>", "(.", ".)", nullptr};
            t.kind = Tok::Sym;
            for (int k = 0; two[k]; ++k)
                if (src.compare(i, 2, two[k]) == 0) { t.text = two[k]; break; }
            // (. and .) are other spellings of [ and ] and become those symbols.
            if (t.text == "(.") t.text.assign(1, '[');
            else if (t.text == ".)") t.text.assign(1, ']');
            if (!t.text.empty()) i += 2;
            else {
                static const std::string one = "+-*/=<>()[],;:.^@";
                // Any other character, such as a double quote or a stray }, is an error.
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
