// Reader of the binary form: "TPF0", then one object: an optional flags byte ($F0 | flags, with
// the child position after it), class name and object name as short strings, properties (name and
// typed value) up to a 0 byte, child objects up to a 0 byte. Multi-byte numbers are little-endian.
#include <cstring>

#include "platform/core/strings.h"
#include "platform/dfm/dfm.h"
#include "platform/dfm/internal.h"

namespace jw::dfm {
namespace {

// Tags that open every value; readValue switches on them, readInteger takes only the four integer
// tags, and any other byte fails as an unknown value type.
enum : unsigned char {
    vaNull = 0, vaList = 1, vaInt8 = 2, vaInt16 = 3, vaInt32 = 4, vaExtended = 5, vaString = 6,
    vaIdent = 7, vaFalse = 8, vaTrue = 9, vaBinary = 10, vaSet = 11, vaLString = 12, vaNil = 13,
    vaCollection = 14, vaSingle = 15, vaCurrency = 16, vaDate = 17, vaWString = 18, vaInt64 = 19,
    vaUTF8String = 20, vaDouble = 21,
};

// Bits of the prefix byte that readObject recognises by its high nibble $F: $F3, for example,
// marks an inherited object followed by a tagged child position.
enum : unsigned char { ffInherited = 1, ffChildPos = 2, ffInline = 4 };

// Walks the stream with one offset p_; every read goes through need(), so a stream that ends early
// raises StreamError with the byte offset instead of reading past d_.
class BinaryReader {
public:
    // Holds a view and a reference only, so data and options must outlive the reader; both entry
    // points at the end of the file use it as a temporary.
    BinaryReader(std::string_view data, const ReadOptions& options) : d_(data), opt_(options) {}

    Object read() {
        // The three bytes $FF $0A $00 start a resource header, which is skipped so the signature
        // can follow it.
        if (d_.size() >= 3 && static_cast<unsigned char>(d_[0]) == 0xFF && d_[1] == 0x0A && d_[2] == 0x00)
            skipResourceHeader();
        need(4, "signature \"TPF0\"");
        if (d_.substr(p_, 4) != "TPF0") fail("signature \"TPF0\" expected");
        p_ += 4;
        return readObject(0);
        // Bytes after the root object are not read, as the platform does not read them.
    }

    // A property list: 0x01, items (a class name as a string value, name/value pairs, 0x00), 0x00.
    std::vector<ListItem> readList() {
        std::vector<ListItem> out;
        // No header or signature is accepted here: the marker must be the very first byte, which
        // is why the error is placed at offset 0.
        if (byte("list marker") != vaList) failAt("list marker (1) expected", 0);
        while (peek("list item or end of list") != 0) {
            countNode();
            std::size_t at = p_;
            // Any string tag is accepted as the class name, but an identifier that SameText
            // matches to True, False, nil or Null comes back as another kind and is rejected.
            Value cls = readValue(1);
            if (cls.kind != ValueKind::String && cls.kind != ValueKind::Ident)
                failAt("class name expected (a string value)", at);
            ListItem item;
            item.className = cls.text;
            while (peek("property or end of item") != 0) readProperty(item.props, 1);
            ++p_;
            out.push_back(std::move(item));
        }
        // Consumes the zero that ends the list; any bytes after it are left unread.
        ++p_;
        return out;
    }

private:
    std::string_view d_;
    const ReadOptions& opt_;
    // Offset of the next unread byte; it never passes d_.size(), since every advance follows
    // need() or a search inside the data, so d_.size() - p_ cannot wrap.
    std::size_t p_ = 0;
    std::size_t nodes_ = 0;

    [[noreturn]] void fail(const std::string& what) const { failAt(what, p_); }
    [[noreturn]] void failAt(const std::string& what, std::size_t at) const { throw StreamError(what, at); }

    void need(std::size_t n, const char* what) const {
        if (d_.size() - p_ < n) fail(std::string("unexpected end of stream, ") + what + " expected");
    }
    unsigned char peek(const char* what) const {
        need(1, what);
        return static_cast<unsigned char>(d_[p_]);
    }
    unsigned char byte(const char* what) {
        unsigned char b = peek(what);
        ++p_;
        return b;
    }
    // Builds the number from the highest byte down: bytes 34 12 with n = 2 give $1234. Callers
    // cast to a signed type of the same width, so byte FF read as vaInt8 becomes -1.
    std::uint64_t little(int n, const char* what) {
        need(std::size_t(n), what);
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(d_[p_ + std::size_t(i)]);
        p_ += std::size_t(n);
        return v;
    }
    std::string_view bytes(std::size_t n, const char* what) {
        need(n, what);
        std::string_view r = d_.substr(p_, n);
        p_ += n;
        return r;
    }
    // Length-prefixed short string of a name; names are UTF-8 in newer streams, code page 874 in old.
    std::string shortString(const char* what) {
        unsigned char len = byte(what);
        return detail::DecodeLegacy(bytes(len, what), true);
    }

    void countNode() {
        if (++nodes_ > opt_.maxNodes) fail("stream holds more than " + std::to_string(opt_.maxNodes) + " items");
    }
    void checkDepth(int depth) const {
        // A depth equal to maxDepth is still read; the root is depth 0, so the default 200 allows
        // 201 levels.
        if (depth > opt_.maxDepth) fail("nesting deeper than " + std::to_string(opt_.maxDepth) + " levels");
    }

    // Relies on read() having seen the three header bytes. The name is either $FF with a 16-bit
    // number or bytes up to a zero; flags and size are read only to step past them.
    void skipResourceHeader() {
        p_ = 3;
        if (peek("resource name") == 0xFF) {
            p_ += 1;
            little(2, "resource name");
        } else {
            std::size_t end = d_.find('\0', p_);
            if (end == std::string_view::npos) fail("unexpected end of stream, resource name expected");
            p_ = end + 1;
        }
        little(2, "resource flags");
        little(4, "resource size");
    }

    // Sign-extends an integer of any width; the tag's offset is kept so a wrong tag is reported
    // where it starts.
    std::int64_t readInteger(const char* what) {
        std::size_t at = p_;
        switch (byte(what)) {
            case vaInt8: return static_cast<std::int8_t>(little(1, what));
            case vaInt16: return static_cast<std::int16_t>(little(2, what));
            case vaInt32: return static_cast<std::int32_t>(little(4, what));
            case vaInt64: return static_cast<std::int64_t>(little(8, what));
            default: failAt(std::string(what) + " expected (an integer value)", at);
        }
    }

    // Depth and node count are checked before any byte is read; without a prefix, the peeked byte
    // is the class name's length byte and is left for shortString.
    Object readObject(int depth) {
        checkDepth(depth);
        countNode();
        Object obj;
        unsigned char b = peek("object");
        if ((b & 0xF0) == 0xF0) {
            ++p_;
            obj.inherited = (b & ffInherited) != 0;
            obj.isInline = (b & ffInline) != 0;
            if (b & ffChildPos) obj.childPos = readInteger("child position");
        }
        obj.className = shortString("class name");
        obj.name = shortString("object name");
        while (peek("property or end of properties") != 0) readProperty(obj.props, depth);
        // A zero where a property name's length byte would be ends the properties; this steps past
        // it before the children, which end with a zero the same way.
        ++p_;
        while (peek("child object or end of children") != 0) obj.children.push_back(readObject(depth + 1));
        ++p_;
        return obj;
    }

    // The property and its value each count as a node, so a simple property uses two of maxNodes.
    void readProperty(std::vector<Property>& props, int depth) {
        countNode();
        Property prop;
        prop.name = shortString("property name");
        prop.value = readValue(depth);
        props.push_back(std::move(prop));
    }

    Value readValue(int depth) {
        checkDepth(depth);
        countNode();
        std::size_t at = p_;
        unsigned char type = byte("value type");
        switch (type) {
            case vaNull: return Value();
            case vaList: {
                // Elements are values one level deeper; the zero tag, which is also vaNull, ends
                // the list instead of adding a Null element.
                Value v = Value::List({});
                while (peek("list item or end of list") != 0) v.list.push_back(readValue(depth + 1));
                ++p_;
                return v;
            }
            // Each width is sign-extended through its own signed type; the stored Int does not
            // keep the width.
            case vaInt8: return Value::Int(static_cast<std::int8_t>(little(1, "8-bit integer")));
            case vaInt16: return Value::Int(static_cast<std::int16_t>(little(2, "16-bit integer")));
            case vaInt32: return Value::Int(static_cast<std::int32_t>(little(4, "32-bit integer")));
            case vaInt64: return Value::Int(static_cast<std::int64_t>(little(8, "64-bit integer")));
            case vaExtended: {
                std::string_view b = bytes(10, "extended number");
                return Value::Real(detail::ExtendedToDouble(reinterpret_cast<const unsigned char*>(b.data())));
            }
            case vaDouble: return Value::Real(realOf<double>(8, "double number"));
            case vaSingle: return Value::Single(realOf<float>(4, "single number"));
            case vaDate: return Value::Date(realOf<double>(8, "date"));
            case vaCurrency: return Value::Currency(static_cast<std::int64_t>(little(8, "currency")));
            case vaString: {
                // A one-byte length, and the bytes are always taken as code page 874 since
                // DecodeLegacy is told they are not UTF-8.
                unsigned char len = byte("string length");
                return Value::String(detail::DecodeLegacy(bytes(len, "string"), false));
            }
            case vaLString: {
                std::size_t len = length("string length");
                return Value::String(detail::DecodeLegacy(bytes(len, "string"), false));
            }
            case vaUTF8String: {
                std::size_t len = length("string length");
                return Value::String(detail::SanitizeUtf8(bytes(len, "string")));
            }
            case vaWString: {
                std::size_t units = length("string length");
                // length() checked units against the remaining bytes, but each unit takes two;
                // dividing avoids overflow. For example 3 units with 5 bytes left fail, as 5 / 2 =
                // 2.
                if (units > (d_.size() - p_) / 2) fail("unexpected end of stream, string expected");
                return Value::String(utf16(bytes(units * 2, "string")));
            }
            case vaIdent: {
                std::string name = shortString("identifier");
                // The text form reads these words as their values; the tree is the same for both.
                if (SameText(name, "True")) return Value::Bool(true);
                if (SameText(name, "False")) return Value::Bool(false);
                if (SameText(name, "nil")) return Value::Nil();
                if (SameText(name, "Null")) return Value();
                return Value::Ident(std::move(name));
            }
            case vaFalse: return Value::Bool(false);
            case vaTrue: return Value::Bool(true);
            case vaNil: return Value::Nil();
            case vaBinary: {
                std::size_t len = length("binary length");
                return Value::Binary(std::string(bytes(len, "binary data")));
            }
            case vaSet: {
                Value v = Value::Set({});
                while (true) {
                    // Elements are untagged short strings ended by a zero length byte; they add to
                    // the node count but not to the depth.
                    unsigned char len = byte("set element or end of set");
                    if (len == 0) break;
                    countNode();
                    v.set.push_back(detail::DecodeLegacy(bytes(len, "set element"), true));
                }
                return v;
            }
            case vaCollection: {
                Value v = Value::Collection({});
                while (peek("collection item or end of collection") != 0) {
                    checkDepth(depth + 1);
                    countNode();
                    CollectionItem item;
                    unsigned char t = peek("collection item");
                    // An integer tag before an item is its order index; anything else must be the
                    // list marker that opens its properties.
                    if (t == vaInt8 || t == vaInt16 || t == vaInt32 || t == vaInt64) item.index = readInteger("item index");
                    std::size_t listAt = p_;
                    if (byte("collection item") != vaList) failAt("collection item expected (a property list)", listAt);
                    while (peek("property or end of item") != 0) readProperty(item.props, depth + 1);
                    ++p_;
                    v.items.push_back(std::move(item));
                }
                ++p_;
                return v;
            }
            default:
                failAt("unknown value type " + std::to_string(type), at);
        }
    }

    // A 32-bit length that must fit in the rest of the stream.
    std::size_t length(const char* what) {
        std::size_t at = p_;
        // Read as signed 32-bit, so $FFFFFFFF gives -1 and is reported as invalid rather than as a
        // huge size.
        std::int32_t n = static_cast<std::int32_t>(little(4, what));
        if (n < 0) failAt(std::string("invalid ") + what + " " + std::to_string(n), at);
        if (std::size_t(n) > d_.size() - p_)
            failAt(std::string(what) + " " + std::to_string(n) + " runs past the end of the stream", at);
        return std::size_t(n);
    }

    // Called with 4 for float and 8 for double; memcpy copies the checked bytes without reading
    // the stream through a T pointer.
    template <typename T>
    T realOf(int n, const char* what) {
        std::string_view b = bytes(std::size_t(n), what);
        T v;
        std::memcpy(&v, b.data(), sizeof v);  // little-endian hosts only, as the stream is
        return v;
    }

    // Decodes little-endian UTF-16 to UTF-8 and joins surrogate pairs: units D83D DE00 give
    // U+1F600.
    static std::string utf16(std::string_view b) {
        std::string out;
        out.reserve(b.size());
        std::size_t n = b.size() / 2;
        for (std::size_t i = 0; i < n; ++i) {
            char32_t u = static_cast<unsigned char>(b[2 * i]) | (static_cast<unsigned char>(b[2 * i + 1]) << 8);
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
                char32_t lo = static_cast<unsigned char>(b[2 * i + 2]) | (static_cast<unsigned char>(b[2 * i + 3]) << 8);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    ++i;
                    continue;
                }
            }
            // A high surrogate without a following low half, or a low surrogate alone, becomes
            // U+FFFD.
            if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
            AppendUtf8(out, u);
        }
        return out;
    }
};

}  // namespace

Object ReadBinaryStream(std::string_view data, const ReadOptions& options) {
    // The reader lives only for this call; the returned tree holds its text in its own strings,
    // not as views into data.
    return BinaryReader(data, options).read();
}

std::vector<ListItem> ReadPropertyList(std::string_view data, const ReadOptions& options) {
    return BinaryReader(data, options).readList();
}

}  // namespace jw::dfm
