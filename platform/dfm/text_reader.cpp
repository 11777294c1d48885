// Reader of the text form: "object Name: TClass [n]", properties "Name = value", child objects,
// "end". Tokens follow the platform's parser: symbols, strings made of 'quoted' pieces and #NNN
// codes without blanks between them, integers (decimal, $hex), reals with an optional s/c/d
// suffix, and single characters.
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/core/codec.h"
#include "platform/core/strings.h"
#include "platform/dfm/dfm.h"
#include "platform/dfm/internal.h"

namespace jw::dfm {
namespace {

bool IsIdentStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool IsIdentChar(unsigned char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
int HexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class Tok { End, Symbol, String, Integer, Float, Char };

// An ANSI save writes the characters above 127 of its strings as #NNN codes of their code page
// 874 bytes; a Unicode save writes #NNNN code points. A stream without a BOM whose codes are none
// above 255, none a byte code page 874 leaves undefined, and some in its Thai range (161..251) is
// an ANSI save.
bool AnsiCodes(std::string_view s) {
    // quoted flips at each quote, so a doubled quote flips twice and leaves it unchanged; a line
    // break resets it, as strings cannot span lines.
    bool thai = false;
    bool quoted = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\n' || c == '\r') { quoted = false; continue; }
        if (c == '\'') { quoted = !quoted; continue; }
        if (quoted || c != '#') continue;
        std::uint32_t code = 0;
        std::size_t j = i + 1;
        if (j < s.size() && s[j] == '$') continue;  // hexadecimal codes are a Unicode writer's
        while (j < s.size() && s[j] >= '0' && s[j] <= '9' && code < 0x110000) code = code * 10 + std::uint32_t(s[j++] - '0');
        // A '#' with no digit after it is skipped. The digit loop above stops adding once the code
        // reaches $110000, so it cannot overflow, and such a code is above 255 anyway.
        if (j == i + 1) continue;
        if (code > 255) return false;
        if ((code >= 0x81 && code <= 0x84) || (code >= 0x86 && code <= 0x90) || (code >= 0x98 && code <= 0x9F) ||
            (code >= 0xDB && code <= 0xDE) || code >= 0xFC)
            return false;
        // Example: a code such as #3585 makes the result false at once, while text whose codes
        // include #161 and none above 255 or undefined is an ANSI save.
        if (code >= 161 && code <= 251) thai = true;
        // Jumps past the digits so the loop resumes after the code.
        i = j - 1;
    }
    return thai;
}

// Keeps one token of lookahead in tok_, tokText_ and tokChar_: each parse method starts on its
// first token and returns with the token after its construct already read by next().
class TextReader {
public:
    TextReader(std::string_view text, const ReadOptions& options) : s_(text), opt_(options) {
        // With a byte-order mark, #NNN codes are always Unicode; only a stream without one, and
        // without Utf8 forced, is scanned by AnsiCodes to choose code page 874 for codes 128..255.
        if (s_.size() >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF") {
            p_ = 3;
            utf8_ = options.textEncoding != TextEncoding::Cp874;
        } else {
            utf8_ = options.textEncoding == TextEncoding::Utf8;
            ansiCodes_ = !utf8_ && AnsiCodes(s_);
        }
    }

    Object read() {
        next();
        Object root = parseObject(0);
        // A 0 byte also gives End, so text after a 0 is ignored; any other token after the root's
        // end fails.
        if (tok_ != Tok::End) expected("end of stream");
        return root;
    }

private:
    std::string_view s_;
    const ReadOptions& opt_;
    std::size_t p_ = 0;
    bool ansiCodes_ = false;  // #NNN codes are code page 874 bytes
    bool utf8_ = false;
    std::size_t nodes_ = 0;

    Tok tok_ = Tok::End;
    std::size_t tokStart_ = 0;
    std::string tokText_;  // symbol text (raw bytes), decoded string, or raw number text
    char tokChar_ = 0;     // Char token; Float suffix (0 when none)

    [[noreturn]] void fail(const std::string& what, std::size_t at) const {
        int line = 1;
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < at && i < s_.size(); ++i)
            if (s_[i] == '\n') { ++line; lineStart = i + 1; }
        throw StreamError(what, at, line, int(at - lineStart) + 1);
    }

    std::string describe() const {
        switch (tok_) {
            case Tok::End: return "end of stream";
            case Tok::Symbol: return "'" + DecodeName(tokText_) + "'";
            case Tok::String: return "string";
            // Number tokens are shown from the source span, so a suffix such as the c of 15000c is
            // included.
            case Tok::Integer: case Tok::Float: return "number " + std::string(s_.substr(tokStart_, p_ - tokStart_));
            case Tok::Char: {
                auto c = static_cast<unsigned char>(tokChar_);
                // Printable bytes are quoted; others are shown in hex, so a tab reads as byte $09.
                if (c > ' ' && c < 0x7F) return std::string("'") + char(c) + "'";
                static const char* hex = "0123456789ABCDEF";
                return std::string("byte $") + hex[c >> 4] + hex[c & 15];
            }
        }
        return "?";
    }

    [[noreturn]] void expected(const std::string& what) const {
        // Always reported at the start of the offending token.
        fail(what + " expected but " + describe() + " found", tokStart_);
    }

    std::string DecodeName(std::string_view raw) const { return detail::DecodeLegacy(raw, utf8_); }

    bool isChar(char c) const { return tok_ == Tok::Char && tokChar_ == c; }
    bool isSymbol(std::string_view word) const { return tok_ == Tok::Symbol && SameText(tokText_, word); }
    bool atObjectStart() const { return isSymbol("object") || isSymbol("inherited") || isSymbol("inline"); }

    void countNode() {
        if (++nodes_ > opt_.maxNodes) fail("stream holds more than " + std::to_string(opt_.maxNodes) + " items", tokStart_);
    }
    void checkDepth(int depth) const {
        if (depth > opt_.maxDepth) fail("nesting deeper than " + std::to_string(opt_.maxDepth) + " levels", tokStart_);
    }

    // --- tokens -----------------------------------------------------------------------------

    void next() {
        while (p_ < s_.size() && s_[p_] != 0 && static_cast<unsigned char>(s_[p_]) <= ' ') ++p_;
        tokStart_ = p_;
        tokText_.clear();
        tokChar_ = 0;
        // A 0 byte ends the stream like its true end, which is why the blank skipping above stops
        // at it.
        if (p_ >= s_.size() || s_[p_] == 0) { tok_ = Tok::End; return; }
        auto c = static_cast<unsigned char>(s_[p_]);
        if (IsIdentStart(c)) {
            while (p_ < s_.size() && IsIdentChar(static_cast<unsigned char>(s_[p_]))) ++p_;
            tokText_.assign(s_.substr(tokStart_, p_ - tokStart_));
            tok_ = Tok::Symbol;
        } else if (c == '\'' || c == '#') {
            readString();
        } else if (c == '$' || c == '-' || IsDigit(c)) {
            // A lone '-' also starts a number; integerValue then rejects it with "number
            // expected".
            readNumber();
        } else {
            // Punctuation and any other byte become a one-character token.
            tok_ = Tok::Char;
            tokChar_ = char(c);
            ++p_;
        }
    }

    // Adjacent quoted pieces and #codes with no blank between them form one token: 'ab'#13#10'c'
    // decodes to a, b, CR, LF, c.
    void readString() {
        tok_ = Tok::String;
        std::string& out = tokText_;
        char32_t pendingHigh = 0;  // a #code high surrogate waiting for its low half
        auto flushHigh = [&] {
            if (pendingHigh) AppendUtf8(out, 0xFFFD);
            pendingHigh = 0;
        };
        while (p_ < s_.size() && (s_[p_] == '\'' || s_[p_] == '#')) {
            if (s_[p_] == '\'') {
                std::size_t start = p_++;
                std::string piece;
                while (true) {
                    // A line break or 0 byte before the closing quote fails at the opening quote.
                    if (p_ >= s_.size() || s_[p_] == '\r' || s_[p_] == '\n' || s_[p_] == 0)
                        fail("unterminated string", start);
                    if (s_[p_] == '\'') {
                        // A doubled quote inside a piece is one quote character.
                        if (p_ + 1 < s_.size() && s_[p_ + 1] == '\'') { piece += '\''; p_ += 2; continue; }
                        ++p_;
                        break;
                    }
                    piece += s_[p_++];
                }
                // A pending high surrogate followed by quoted text has no low half and becomes
                // U+FFFD first.
                flushHigh();
                out += detail::DecodeLegacy(piece, utf8_);
            } else {
                std::size_t start = p_++;
                std::uint32_t code = 0;
                int digits = 0;
                if (p_ < s_.size() && s_[p_] == '$') {
                    ++p_;
                    int h;
                    while (p_ < s_.size() && (h = HexDigit(static_cast<unsigned char>(s_[p_]))) >= 0) {
                        code = code * 16 + std::uint32_t(h);
                        // Checked after each digit, so the value never exceeds $10FFFF by more
                        // than one digit and cannot overflow 32 bits.
                        if (code > 0x10FFFF) fail("character code out of range", start);
                        ++p_, ++digits;
                    }
                } else {
                    while (p_ < s_.size() && IsDigit(static_cast<unsigned char>(s_[p_]))) {
                        code = code * 10 + std::uint32_t(s_[p_] - '0');
                        if (code > 0x10FFFF) fail("character code out of range", start);
                        ++p_, ++digits;
                    }
                }
                if (digits == 0) fail("character code expected after '#'", start);
                // Codes are UTF-16 units as the platform writes them; pairs make one character.
                if (code >= 0xD800 && code <= 0xDBFF) {
                    // A second high surrogate turns the first into U+FFFD.
                    flushHigh();
                    pendingHigh = code;
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    if (pendingHigh) {
                        // For example #55357#56832 gives U+1F600.
                        AppendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (code - 0xDC00));
                        pendingHigh = 0;
                    } else {
                        AppendUtf8(out, 0xFFFD);
                    }
                } else if (ansiCodes_ && code >= 128 && code <= 255) {
                    // In an ANSI save, codes 128..255 are code page 874 bytes, not code points.
                    flushHigh();
                    out += Cp874ToUtf8(std::string(1, char(code)));
                } else {
                    flushHigh();
                    AppendUtf8(out, code);
                }
            }
        }
        // A high surrogate at the end of the token becomes U+FFFD.
        flushHigh();
    }

    void readNumber() {
        // A '$' or '-$' starts a hexadecimal integer that runs over hex digits; any other number
        // starts with a digit or '-' and may grow into a real.
        if (s_[p_] == '$' || (s_[p_] == '-' && p_ + 1 < s_.size() && s_[p_ + 1] == '$')) {
            if (s_[p_] == '-') ++p_;
            ++p_;
            while (p_ < s_.size() && HexDigit(static_cast<unsigned char>(s_[p_])) >= 0) ++p_;
            tok_ = Tok::Integer;
        } else {
            ++p_;
            while (p_ < s_.size() && IsDigit(static_cast<unsigned char>(s_[p_]))) ++p_;
            tok_ = Tok::Integer;
            // Any digit, '.', 'e', 'E', '+' or '-' after the leading digits makes the token a
            // Float, so 1.5 and 2e10 are reals while 12 stays an Integer.
            while (p_ < s_.size()) {
                char c = s_[p_];
                if (!(IsDigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) break;
                ++p_;
                tok_ = Tok::Float;
            }
            if (p_ < s_.size()) {
                char c = s_[p_];
                if (c == 's' || c == 'S' || c == 'c' || c == 'C' || c == 'd' || c == 'D') {
                    // The suffix is stored in lower case and forces a Float, so 7c is a Currency
                    // value even without a point.
                    tokChar_ = char(c | 0x20);
                    ++p_;
                    tok_ = Tok::Float;
                }
            }
        }
        // The suffix is left out of the text: 15000c gives the text 15000 with tokChar_ 'c'.
        tokText_.assign(s_.substr(tokStart_, p_ - tokStart_ - (tokChar_ ? 1 : 0)));
    }

    // Hex digits are converted by hand; decimal text goes to from_chars with its sign.
    std::int64_t integerValue() const {
        std::string_view t = tokText_;
        bool neg = false;
        if (!t.empty() && t[0] == '-') { neg = true; t.remove_prefix(1); }
        if (!t.empty() && t[0] == '$') {
            t.remove_prefix(1);
            if (t.empty()) fail("hexadecimal digits expected after '$'", tokStart_);
            while (t.size() > 1 && t[0] == '0') t.remove_prefix(1);
            // Leading zeros were dropped, so more than 16 digits cannot fit 64 bits; digits with
            // the top bit set come out negative, and a leading '-' negates by wrapping.
            if (t.size() > 16) fail("integer out of range", tokStart_);
            std::uint64_t v = 0;
            for (char c : t) v = v * 16 + std::uint64_t(HexDigit(static_cast<unsigned char>(c)));
            return neg ? std::int64_t(0 - v) : std::int64_t(v);
        }
        // A lone '-' leaves nothing to read.
        if (t.empty()) fail("number expected", tokStart_);
        std::int64_t v = 0;
        std::string_view whole = tokText_;
        auto res = std::from_chars(whole.data(), whole.data() + whole.size(), v);
        if (res.ec == std::errc::result_out_of_range) fail("integer out of range", tokStart_);
        if (res.ec != std::errc() || res.ptr != whole.data() + whole.size()) fail("invalid number", tokStart_);
        return v;
    }

    template <typename T>
    T parseReal(std::string_view t) const {
        // Only the first point without a digit after it gets a 0: 1. becomes 1.0 and 1.e5 becomes
        // 1.0e5.
        std::string buf(t);
        // "1." and "1.e5" are numbers to the platform's parser.
        for (std::size_t i = 0; i < buf.size(); ++i)
            if (buf[i] == '.' && (i + 1 == buf.size() || !IsDigit(static_cast<unsigned char>(buf[i + 1])))) {
                buf.insert(i + 1, "0");
                break;
            }
        T v{};
        auto res = std::from_chars(buf.data(), buf.data() + buf.size(), v);
        if (res.ec == std::errc::result_out_of_range) fail("number out of range", tokStart_);
        // Trailing text, such as the second point of 1.2.3, makes the number invalid.
        if (res.ec != std::errc() || res.ptr != buf.data() + buf.size()) fail("invalid number", tokStart_);
        return v;
    }

    Value floatValue() const {
        switch (tokChar_) {
            case 's': return Value::Single(parseReal<float>(tokText_));
            case 'd': return Value::Date(parseReal<double>(tokText_));
            case 'c': {
                // The text holds the amount times 10000.
                std::int64_t scaled = 0;
                // Integral text is read exactly as the scaled amount, so 15000c is 1.5 without
                // going through a double.
                auto res = std::from_chars(tokText_.data(), tokText_.data() + tokText_.size(), scaled);
                if (res.ec == std::errc() && res.ptr == tokText_.data() + tokText_.size())
                    return Value::Currency(scaled);
                double d = parseReal<double>(tokText_);
                // Fractional text is rounded to an integer under the default rounding mode, 2.5c
                // giving 2; a size of 9.2e18 or more fails, keeping the cast inside int64.
                if (!(std::fabs(d) < 9.2e18)) fail("currency value out of range", tokStart_);
                return Value::Currency(std::int64_t(std::nearbyint(d)));
            }
            default: return Value::Real(parseReal<double>(tokText_));
        }
    }

    // --- grammar ----------------------------------------------------------------------------

    std::string symbolText(const char* what) {
        // Requires a symbol, decodes it by the stream's encoding and advances past it.
        if (tok_ != Tok::Symbol) expected(what);
        std::string name = DecodeName(tokText_);
        next();
        return name;
    }

    // Accepts "object Name: TClass", "object TClass" for an unnamed object, and an optional "[n]"
    // position; properties must come before children.
    Object parseObject(int depth) {
        checkDepth(depth);
        countNode();
        Object obj;
        if (isSymbol("inherited")) obj.inherited = true;
        else if (isSymbol("inline")) obj.isInline = true;
        else if (!isSymbol("object")) expected("'object', 'inherited' or 'inline'");
        next();
        std::string first = symbolText("object name");
        if (isChar(':')) {
            next();
            obj.name = std::move(first);
            obj.className = symbolText("class name");
        } else {
            obj.className = std::move(first);
        }
        if (isChar('[')) {
            next();
            if (tok_ != Tok::Integer) expected("child position");
            obj.childPos = integerValue();
            next();
            if (!isChar(']')) expected("']'");
            next();
        }
        while (!isSymbol("end") && !atObjectStart()) parseProperty(obj.props, depth);
        // Once a child has started, only further children or end may follow, so a property after a
        // child fails expecting 'end'.
        while (!isSymbol("end")) {
            if (!atObjectStart()) expected("'end'");
            obj.children.push_back(parseObject(depth + 1));
        }
        next();
        return obj;
    }

    void parseProperty(std::vector<Property>& props, int depth) {
        countNode();
        Property prop;
        if (tok_ != Tok::Symbol) expected("property name");
        prop.name = symbolText("property name");
        // Blanks around the dots are skipped by next(), so Font . Name also gives Font.Name.
        while (isChar('.')) {
            next();
            prop.name += '.';
            prop.name += symbolText("property name");
        }
        if (!isChar('=')) expected("'='");
        next();
        prop.value = parseValue(depth);
        props.push_back(std::move(prop));
    }

    // Each value takes a node; lists and collections recurse with depth + 1.
    Value parseValue(int depth) {
        checkDepth(depth);
        countNode();
        switch (tok_) {
            case Tok::String: {
                // Moved out because next() clears tokText_.
                Value v = Value::String(std::move(tokText_));
                next();
                // Strings joined with '+' become one value: 'a' + 'b' gives ab.
                while (isChar('+')) {
                    next();
                    if (tok_ != Tok::String) expected("string");
                    v.text += tokText_;
                    next();
                }
                return v;
            }
            case Tok::Integer: {
                Value v = Value::Int(integerValue());
                next();
                return v;
            }
            case Tok::Float: {
                Value v = floatValue();
                next();
                return v;
            }
            case Tok::Symbol: {
                if (isSymbol("True") || isSymbol("False")) {
                    Value v = Value::Bool(isSymbol("True"));
                    next();
                    return v;
                }
                if (isSymbol("nil")) { next(); return Value::Nil(); }
                if (isSymbol("Null")) { next(); return Value(); }
                // Dotted identifiers such as Form1.Button1Click are joined into one Ident.
                std::string name = symbolText("identifier");
                while (isChar('.')) {
                    next();
                    name += '.';
                    name += symbolText("identifier");
                }
                return Value::Ident(std::move(name));
            }
            case Tok::Char:
                switch (tokChar_) {
                    case '[': return parseSet();
                    case '(': return parseList(depth);
                    case '{': return parseBinary();
                    case '<': return parseCollection(depth);
                    default: break;
                }
                break;
            case Tok::End:
                break;
        }
        expected("value");
    }

    // Elements are symbols or integers kept as text; sets do not nest, so only the node count
    // grows, and [] is an empty set.
    Value parseSet() {
        Value v = Value::Set({});
        next();
        if (isChar(']')) { next(); return v; }
        while (true) {
            if (tok_ == Tok::Symbol) v.set.push_back(DecodeName(tokText_));
            else if (tok_ == Tok::Integer) v.set.push_back(tokText_);
            else expected("set element");
            countNode();
            next();
            if (isChar(']')) break;
            if (!isChar(',')) expected("',' or ']'");
            next();
        }
        next();
        return v;
    }

    // Values follow one another with no separators until ')'; reaching the end of the stream first
    // fails.
    Value parseList(int depth) {
        Value v = Value::List({});
        next();
        while (!isChar(')')) {
            if (tok_ == Tok::End) expected("')'");
            v.list.push_back(parseValue(depth + 1));
        }
        next();
        return v;
    }

    // Reads bytes straight from p_, not tokens, because a pair such as 0A would split into a
    // number and a symbol; p_ already stands just past '{'. Blanks are skipped, so { 0A 0B } gives
    // two bytes.
    Value parseBinary() {
        std::size_t start = tokStart_;
        std::string bytes;
        int high = -1;
        while (true) {
            if (p_ >= s_.size()) fail("'}' expected but end of stream found", start);
            auto c = static_cast<unsigned char>(s_[p_]);
            if (c == '}') break;
            // A 0 byte is not a blank here and fails as a non-hex byte.
            if (c <= ' ' && c != 0) { ++p_; continue; }
            int h = HexDigit(c);
            if (h < 0) fail("hexadecimal digit expected in binary data", p_);
            if (high < 0) {
                high = h;
            } else {
                bytes += char((high << 4) | h);
                high = -1;
            }
            ++p_;
        }
        if (high >= 0) fail("binary data has an odd number of hexadecimal digits", p_);
        // Steps past '}' and reads the token after the data.
        ++p_;
        next();
        return Value::Binary(std::move(bytes));
    }

    // Each item is "item", an optional "[n]" index and properties up to "end"; items are checked
    // at depth + 1 and count as nodes.
    Value parseCollection(int depth) {
        Value v = Value::Collection({});
        next();
        while (!isChar('>')) {
            checkDepth(depth + 1);
            countNode();
            if (!isSymbol("item")) expected("'item' or '>'");
            next();
            CollectionItem item;
            if (isChar('[')) {
                next();
                if (tok_ != Tok::Integer) expected("item index");
                item.index = integerValue();
                next();
                if (!isChar(']')) expected("']'");
                next();
            }
            while (!isSymbol("end")) parseProperty(item.props, depth + 1);
            next();
            v.items.push_back(std::move(item));
        }
        next();
        return v;
    }
};

}  // namespace

Object ReadTextStream(std::string_view text, const ReadOptions& options) {
    // The reader is a temporary; the returned tree holds all its text in its own strings.
    return TextReader(text, options).read();
}

}  // namespace jw::dfm
