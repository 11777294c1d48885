// Writers of both forms. The text form is laid out as the platform lays it out (two-blank indents,
// strings broken into '+'-joined pieces, binary data in lines of 32 bytes), so written work files
// look like the ones the old program wrote.
#include <cmath>
#include <stdexcept>

#include "platform/core/codec.h"
#include "platform/core/strings.h"
#include "platform/dfm/dfm.h"
#include "platform/dfm/internal.h"

namespace jw::dfm {
namespace {

// Text output always uses CR LF line ends.
constexpr const char* kEol = "\r\n";

// Allows ASCII letters, digits and underscore, with no leading digit. Every byte of 0x80 or above
// is accepted so UTF-8 names pass.
bool IsIdent(std::string_view s) {
    if (s.empty()) return false;
    auto first = static_cast<unsigned char>(s[0]);
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_' || first >= 0x80)) return false;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80))
            return false;
    }
    return true;
}

// Each dot-separated part must pass IsIdent: "Font.Style" passes, and a part starting with a digit
// fails.
bool IsDottedIdent(std::string_view s) {
    for (const auto& part : SplitString(s, '.'))
        if (!IsIdent(part)) return false;
    return true;
}

// These words start or end an object or item in the text form, so a property named with one would
// be misread.
bool IsReservedWord(std::string_view s) {
    return SameText(s, "end") || SameText(s, "object") || SameText(s, "inherited") || SameText(s, "inline");
}

// Accepts an optional minus, then an optional '$' that switches to hexadecimal, then at least one
// digit. "-$1F" and "42" pass; "$" and "-" fail.
bool IsIntegerToken(std::string_view s) {
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    bool hex = !s.empty() && s[0] == '$';
    if (hex) s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!ok) return false;
    }
    return true;
}

bool HasHighBytes(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// Every rejected tree ends here with std::invalid_argument, so the public writers return nothing
// for it.
[[noreturn]] void Unwritable(const std::string& what) {
    throw std::invalid_argument("component stream: " + what);
}

// Renders an Object tree as text in one pass into out_. One instance serves one write call, since
// out_ and utf8Names_ are never reset.
class TextWriter {
public:
    std::string write(const Object& root) {
        writeObject(root, 0);
        // The byte-order mark is added only when a name, identifier or set element had high bytes.
        // String values never set the flag because stringPieces writes non-ASCII as # codes.
        return utf8Names_ ? "\xEF\xBB\xBF" + out_ : out_;
    }

private:
    std::string out_;
    bool utf8Names_ = false;

    void indent(int level) { out_.append(std::size_t(level) * 2, ' '); }

    // Validates first, so a bad name throws before any of it is appended. Dotted names are allowed
    // for property paths and identifier values.
    void name(std::string_view n, bool dotted, const char* what) {
        if (!(dotted ? IsDottedIdent(n) : IsIdent(n))) Unwritable(std::string(what) + " '" + std::string(n) + "' is not an identifier");
        if (HasHighBytes(n)) utf8Names_ = true;
        out_ += n;
    }

    void writeObject(const Object& o, int level) {
        indent(level);
        // inherited wins over isInline when both are set.
        out_ += o.inherited ? "inherited " : o.isInline ? "inline " : "object ";
        // An unnamed object is written as just its class name, for example "object TPanel", with
        // no colon.
        if (!o.name.empty()) {
            name(o.name, false, "object name");
            out_ += ": ";
        }
        name(o.className, false, "class name");
        if (o.childPos) out_ += " [" + std::to_string(*o.childPos) + "]";
        out_ += kEol;
        // All properties come before all children, and the closing end sits at the object's own
        // indent.
        for (const auto& p : o.props) writeProperty(p, level + 1);
        for (const auto& c : o.children) writeObject(c, level + 1);
        indent(level);
        out_ += "end";
        out_ += kEol;
    }

    void writeProperty(const Property& p, int level) {
        // Only the first part of a dotted name is checked against the reserved words.
        if (IsReservedWord(SplitString(p.name, '.').front())) Unwritable("property name '" + p.name + "' is a reserved word");
        indent(level);
        name(p.name, true, "property name");
        out_ += " = ";
        // The value gets the property's level, so multi-line values indent one step deeper than
        // the name.
        writeValue(p.value, level);
        out_ += kEol;
    }

    static std::string realText(double v, const char* suffix) {
        if (!std::isfinite(v)) Unwritable("a number that is not finite has no text form");
        std::string t = detail::ShortestDouble(v);
        // A plain real without '.' or 'e' gets ".0" so it does not read back as an integer: 3
        // becomes "3.0". With a suffix, a Date of 45000 becomes "45000d".
        if (*suffix == 0 && t.find_first_of(".e") == std::string::npos) t += ".0";
        return t + suffix;
    }

    // Pieces of at most ~64 characters: printable ASCII quoted, everything else as #codes.
    static std::vector<std::string> stringPieces(std::string_view s) {
        std::vector<std::string> pieces;
        std::string cur;
        bool quoted = false;
        int chars = 0;
        std::size_t i = 0;
        // Closes any open quote, then writes one UTF-16 unit as a # code. A byte NextCodePoint
        // rejected arrives here as U+FFFD and is written as #65533.
        auto code = [&](std::uint32_t u) {
            if (quoted) { cur += '\''; quoted = false; }
            // 128..255 in hexadecimal: decimal codes there read as an ANSI save's code page 874
            // bytes when nothing else in the stream says Unicode.
            if (u >= 0x80 && u <= 0xFF) {
                const char byte = char(u);
                cur += "#$00" + HexText(std::string_view(&byte, 1));
            } else {
                cur += '#' + std::to_string(u);
            }
        };
        while (i < s.size()) {
            char32_t cp = detail::NextCodePoint(s, i);
            // Printable ASCII stays quoted, with quotes doubled, so It's becomes 'It''s'. A tab
            // inside text closes the quote, as in 'a'#9'b'.
            if (cp >= 0x20 && cp < 0x7F) {
                if (!quoted) { cur += '\''; quoted = true; }
                cur += char(cp);
                if (cp == '\'') cur += '\'';
            } else if (cp > 0xFFFF) {
                // Code points above U+FFFF become a surrogate pair: U+1F600 gives #55357#56832.
                code(0xD800 + ((cp - 0x10000) >> 10));
                code(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                code(std::uint32_t(cp));
            }
            // Counts code points, not bytes, and breaks only when more input remains, so a
            // 64-character string stays one piece. Each piece is closed so it stands alone as a
            // token.
            if (++chars >= 64 && i < s.size()) {
                if (quoted) cur += '\'';
                quoted = false;
                pieces.push_back(std::move(cur));
                cur.clear();
                chars = 0;
            }
        }
        if (quoted) cur += '\'';
        // An empty string still needs a token, written as ''.
        if (cur.empty()) cur = "''";
        pieces.push_back(std::move(cur));
        return pieces;
    }

    void writeValue(const Value& v, int level) {
        switch (v.kind) {
            case ValueKind::Null: out_ += "Null"; return;
            case ValueKind::Nil: out_ += "nil"; return;
            case ValueKind::Bool: out_ += v.boolValue ? "True" : "False"; return;
            case ValueKind::Int: out_ += std::to_string(v.intValue); return;
            case ValueKind::Real: out_ += realText(v.realValue, ""); return;
            case ValueKind::Date: out_ += realText(v.realValue, "d"); return;
            case ValueKind::Single: {
                float f = float(v.realValue);
                if (!std::isfinite(f)) Unwritable("a number that is not finite has no text form");
                out_ += detail::ShortestFloat(f) + "s";
                return;
            }
            case ValueKind::Currency: out_ += std::to_string(v.intValue) + "c"; return;
            case ValueKind::Ident:
                // These words would read back as Bool, Nil or Null rather than as an identifier.
                if (SameText(v.text, "True") || SameText(v.text, "False") || SameText(v.text, "nil") ||
                    SameText(v.text, "Null"))
                    Unwritable("identifier '" + v.text + "' reads back as a value");
                name(v.text, true, "identifier");
                return;
            case ValueKind::String: {
                auto pieces = stringPieces(v.text);
                // A single piece stays on the property's line. Longer strings start on the next
                // line, one level deeper, with " +" after every piece but the last.
                if (pieces.size() == 1) {
                    out_ += pieces[0];
                    return;
                }
                for (std::size_t k = 0; k < pieces.size(); ++k) {
                    out_ += kEol;
                    indent(level + 1);
                    out_ += pieces[k];
                    if (k + 1 < pieces.size()) out_ += " +";
                }
                return;
            }
            case ValueKind::Set: {
                out_ += '[';
                for (std::size_t k = 0; k < v.set.size(); ++k) {
                    const auto& e = v.set[k];
                    // Elements may be identifiers or integer tokens; an empty set prints as [].
                    if (!IsIdent(e) && !IsIntegerToken(e)) Unwritable("set element '" + e + "' is not an identifier");
                    if (HasHighBytes(e)) utf8Names_ = true;
                    if (k) out_ += ", ";
                    out_ += e;
                }
                out_ += ']';
                return;
            }
            case ValueKind::Binary: {
                static const char* hex = "0123456789ABCDEF";
                out_ += '{';
                for (std::size_t k = 0; k < v.text.size(); ++k) {
                    // Opens a new indented line every 32 bytes of uppercase hex pairs; empty data
                    // gives {}.
                    if (k % 32 == 0) {
                        out_ += kEol;
                        indent(level + 1);
                    }
                    auto b = static_cast<unsigned char>(v.text[k]);
                    out_ += hex[b >> 4];
                    out_ += hex[b & 15];
                }
                out_ += '}';
                return;
            }
            case ValueKind::List:
                out_ += '(';
                // Each item goes on its own line one level deeper, and nested lists and
                // collections recurse at that level.
                for (const auto& item : v.list) {
                    out_ += kEol;
                    indent(level + 1);
                    writeValue(item, level + 1);
                }
                out_ += ')';
                return;
            case ValueKind::Collection:
                out_ += '<';
                // Each item is "item", an optional [index], its properties two levels deeper, then
                // end. The closing '>' follows the last end on the same line.
                for (const auto& item : v.items) {
                    out_ += kEol;
                    indent(level + 1);
                    out_ += "item";
                    if (item.index) out_ += " [" + std::to_string(*item.index) + "]";
                    out_ += kEol;
                    for (const auto& p : item.props) writeProperty(p, level + 2);
                    indent(level + 1);
                    out_ += "end";
                }
                out_ += '>';
                return;
        }
    }
};

// These tag bytes are written ahead of each binary value. A zero byte also marks the end of
// property lists, child lists, lists, sets and collections.
enum : unsigned char {
    vaNull = 0, vaList = 1, vaInt8 = 2, vaInt16 = 3, vaInt32 = 4, vaExtended = 5, vaString = 6,
    vaIdent = 7, vaFalse = 8, vaTrue = 9, vaBinary = 10, vaSet = 11, vaLString = 12, vaNil = 13,
    vaCollection = 14, vaSingle = 15, vaCurrency = 16, vaDate = 17, vaWString = 18, vaInt64 = 19,
};

// Serialises an Object tree to the binary form. opt_ is held by reference, so the options must
// outlive the writer; write moves out_ away, so each instance serves one call.
class BinaryWriter {
public:
    explicit BinaryWriter(const BinaryWriteOptions& options) : opt_(options) {}

    std::string write(const Object& root) {
        out_ = "TPF0";
        writeObject(root);
        return std::move(out_);
    }

private:
    const BinaryWriteOptions& opt_;
    std::string out_;

    void byte(unsigned b) { out_ += char(static_cast<unsigned char>(b)); }
    // Writes the low byte first, truncated to n bytes: -2 with n 2 gives FE FF.
    void little(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) byte(unsigned((v >> (8 * i)) & 0xFF));
    }
    // Writes a length byte, then the bytes; longer text has no short form.
    void shortString(std::string_view s, const char* what) {
        if (s.size() > 255) Unwritable(std::string(what) + " longer than 255 bytes");
        byte(unsigned(s.size()));
        out_ += s;
    }
    // Picks the narrowest tag that holds v: 100 uses vaInt8, 200 uses vaInt16 and 70000 uses
    // vaInt32.
    void integer(std::int64_t v) {
        if (v >= INT8_MIN && v <= INT8_MAX) { byte(vaInt8); little(std::uint64_t(v), 1); }
        else if (v >= INT16_MIN && v <= INT16_MAX) { byte(vaInt16); little(std::uint64_t(v), 2); }
        else if (v >= INT32_MIN && v <= INT32_MAX) { byte(vaInt32); little(std::uint64_t(v), 4); }
        else { byte(vaInt64); little(std::uint64_t(v), 8); }
    }
    // Copies the in-memory bytes of a float (4 bytes) or a double (8 bytes) after the tag.
    void real(double v, unsigned char type) {
        byte(type);
        if (type == vaSingle) {
            float f = float(v);
            out_.append(reinterpret_cast<const char*>(&f), 4);
        } else {
            out_.append(reinterpret_cast<const char*>(&v), 8);
        }
    }

    void writeObject(const Object& o) {
        // Flag bits are 1 for inherited, 2 for a child position and 4 for inline. They appear only
        // as the low bits of the prefix byte 0xF0 | flags.
        unsigned flags = (o.inherited ? 1u : 0u) | (o.childPos ? 2u : 0u) | (o.isInline ? 4u : 0u);
        // A class name whose length byte would read as a flags byte or an end mark gets an empty prefix.
        if (flags || o.className.empty() || o.className.size() >= 0xF0) byte(0xF0 | flags);
        // The child position comes right after the prefix, before the class name.
        if (o.childPos) integer(*o.childPos);
        shortString(o.className, "class name");
        // An empty object name is written as a zero length byte.
        shortString(o.name, "object name");
        for (const auto& p : o.props) writeProperty(p);
        // The first zero ends the properties and the second ends the children.
        byte(0);
        for (const auto& c : o.children) writeObject(c);
        byte(0);
    }

    void writeProperty(const Property& p) {
        // A zero length byte here would read as the end of the property list.
        if (p.name.empty()) Unwritable("empty property name");
        shortString(p.name, "property name");
        writeValue(p.value);
    }

    // Text without high bytes, or text converted by Utf8ToCp874 when cp874Strings is set, goes out
    // as vaString up to 255 bytes and as vaLString with a 4-byte length beyond that. Other text
    // goes out as UTF-16LE under vaWString.
    void string(const std::string& s) {
        std::string bytes;
        if (!HasHighBytes(s)) {
            bytes = s;
        } else if (opt_.cp874Strings) {
            bytes = Utf8ToCp874(s);
        } else {
            std::size_t i = 0;
            std::string units;
            while (i < s.size()) {
                char32_t cp = detail::NextCodePoint(s, i);
                auto unit = [&](std::uint32_t u) { units += char(u & 0xFF); units += char(u >> 8); };
                if (cp > 0xFFFF) {
                    unit(0xD800 + ((cp - 0x10000) >> 10));
                    unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    unit(std::uint32_t(cp));
                }
            }
            byte(vaWString);
            // The count is in 16-bit units, not bytes: "é" gives the unit E9 00 and a count of 1,
            // and a surrogate pair counts 2.
            little(units.size() / 2, 4);
            out_ += units;
            return;
        }
        if (bytes.size() <= 255) {
            byte(vaString);
            byte(unsigned(bytes.size()));
        } else {
            byte(vaLString);
            little(bytes.size(), 4);
        }
        out_ += bytes;
    }

    void writeValue(const Value& v) {
        switch (v.kind) {
            case ValueKind::Null: byte(vaNull); return;
            case ValueKind::Nil: byte(vaNil); return;
            case ValueKind::Bool: byte(v.boolValue ? vaTrue : vaFalse); return;
            case ValueKind::Int: integer(v.intValue); return;
            case ValueKind::Real: {
                // Real uses the 10-byte extended form, while Single and Date use native float and
                // double bytes.
                byte(vaExtended);
                unsigned char ext[10];
                detail::DoubleToExtended(v.realValue, ext);
                out_.append(reinterpret_cast<const char*>(ext), 10);
                return;
            }
            case ValueKind::Single: real(v.realValue, vaSingle); return;
            case ValueKind::Date: real(v.realValue, vaDate); return;
            // The scaled int64 amount is written unchanged as 8 bytes.
            case ValueKind::Currency: byte(vaCurrency); little(std::uint64_t(v.intValue), 8); return;
            case ValueKind::String: string(v.text); return;
            case ValueKind::Ident: byte(vaIdent); shortString(v.text, "identifier"); return;
            case ValueKind::Set:
                byte(vaSet);
                for (const auto& e : v.set) {
                    // An empty element's zero length byte would end the set early.
                    if (e.empty()) Unwritable("empty set element");
                    shortString(e, "set element");
                }
                byte(0);
                return;
            case ValueKind::Binary:
                // The length must fit the 4-byte field as a non-negative 32-bit count.
                if (v.text.size() > 0x7FFFFFFF) Unwritable("binary data longer than 2 GB");
                byte(vaBinary);
                little(v.text.size(), 4);
                out_ += v.text;
                return;
            case ValueKind::List:
                byte(vaList);
                for (const auto& item : v.list) {
                    // A Null byte inside a list is its end mark.
                    if (item.kind == ValueKind::Null) Unwritable("Null inside a list has no binary form");
                    writeValue(item);
                }
                byte(0);
                return;
            case ValueKind::Collection:
                byte(vaCollection);
                // Each item is written as an optional index integer, a vaList marker, its
                // properties and a zero. A final zero ends the collection.
                for (const auto& item : v.items) {
                    if (item.index) integer(*item.index);
                    byte(vaList);
                    for (const auto& p : item.props) writeProperty(p);
                    byte(0);
                }
                byte(0);
                return;
        }
    }
};

}  // namespace

// Each call uses a fresh TextWriter, so no state carries over between calls.
std::string WriteTextStream(const Object& root) { return TextWriter().write(root); }

std::string WriteBinaryStream(const Object& root, const BinaryWriteOptions& options) {
    return BinaryWriter(options).write(root);
}

}  // namespace jw::dfm
