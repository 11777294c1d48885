#pragma once
// Component streams: the layout format of forms, data modules and report templates, in its text
// form ("object Name: TClass ... end") and its binary form ("TPF0"). Both read into one tree of
// objects with typed, ordered properties. Every text in the tree is UTF-8; strings of old streams
// (code page 874 bytes) are converted on reading.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace jw::dfm {

// A stream that cannot be read: where (line and column of a text stream, byte offset of a binary
// one) and what was expected there.
class StreamError : public std::runtime_error {
public:
    StreamError(const std::string& detail, std::size_t offset, int line = 0, int column = 0);
    std::size_t offset() const { return offset_; }  // byte offset into the stream
    int line() const { return line_; }               // 1-based; 0 for binary streams
    int column() const { return column_; }           // 1-based byte column; 0 for binary streams
    const std::string& detail() const { return detail_; }  // the message without the position

private:
    std::size_t offset_;
    int line_;
    int column_;
    std::string detail_;
};

enum class ValueKind {
    Null,        // Null
    Int,         // 12, -3, $FF (any integer width)
    Real,        // 1.5, 2e10 (extended and double)
    Single,      // 1.5s
    Currency,    // 15000c (the text form writes the value times 10000)
    Date,        // 44197.5d (days since 1899-12-30)
    String,      // 'text'#13#10
    Ident,       // clWindow, Form1.Button1Click
    Bool,        // True, False
    Nil,         // nil
    Set,         // [fsBold, fsItalic]
    Binary,      // { 0A0B... }
    List,        // ( 'a' 'b' ) and lists of any other values
    Collection,  // < item ... end >
};
const char* ValueKindName(ValueKind kind);

struct Value;
struct Property;

// One item of a collection: its properties and the optional order index ("item [3]").
struct CollectionItem {
    std::optional<std::int64_t> index;
    std::vector<Property> props;

    const Property* findProperty(std::string_view name) const;
    const Value* value(std::string_view name) const;
    bool operator==(const CollectionItem&) const;
};

struct Value {
    ValueKind kind = ValueKind::Null;
    std::int64_t intValue = 0;     // Int; Currency as the amount times 10000
    double realValue = 0;          // Real, Single, Date
    bool boolValue = false;        // Bool
    std::string text;              // String (UTF-8), Ident; Binary: the raw bytes
    std::vector<std::string> set;  // Set: the element names in stream order
    std::vector<Value> list;       // List
    std::vector<CollectionItem> items;  // Collection

    static Value Int(std::int64_t v);
    static Value Real(double v);
    static Value Single(float v);
    static Value Currency(std::int64_t scaledBy10000);
    static Value Date(double days);
    static Value String(std::string utf8);
    static Value Ident(std::string name);
    static Value Bool(bool v);
    static Value Nil();
    static Value Set(std::vector<std::string> elements);
    static Value Binary(std::string bytes);
    static Value List(std::vector<Value> values);
    static Value Collection(std::vector<CollectionItem> items);

    bool isNumber() const;  // Int, Real, Single, Currency, Date
    // Int as is; the real kinds rounded to nearest; Bool as 0/1; anything else gives def.
    std::int64_t toInt(std::int64_t def = 0) const;
    // Numbers as double (Currency divided by 10000); anything else gives def.
    double toDouble(double def = 0) const;
    // String and Ident text; numbers in their text form; Bool as True/False; others "".
    std::string toText() const;
    // A list of strings (TStrings' Strings) as its texts; a single String as one line.
    std::vector<std::string> toStrings() const;
    bool setContains(std::string_view element) const;  // case-insensitive

    // Same kind and same value; NaN equals NaN so that trees compare after a round trip.
    bool operator==(const Value&) const;
};

struct Property {
    std::string name;  // as written, dotted names kept whole ("Font.Name")
    Value value;
    bool operator==(const Property&) const = default;
};

struct Object {
    std::string name;       // "" for an unnamed object ("object TClass")
    std::string className;
    bool inherited = false;  // "inherited" instead of "object"
    bool isInline = false;   // "inline" (frames)
    std::optional<std::int64_t> childPos;  // "[n]" after the class name
    std::vector<Property> props;
    std::vector<Object> children;

    // Property by name, case-insensitive, dotted names compared whole; nullptr when absent.
    const Property* findProperty(std::string_view name) const;
    const Value* value(std::string_view name) const;
    // Depth-first search of the children (not this object), case-insensitive; nullptr when absent.
    const Object* findChild(std::string_view name) const;
    Object* findChild(std::string_view name);

    bool operator==(const Object&) const = default;
};

// How bytes above 127 in a text stream are read. Auto: UTF-8 when the stream starts with a UTF-8
// byte-order mark, otherwise code page 874. Codes written as #NNN are always Unicode.
enum class TextEncoding { Auto, Cp874, Utf8 };

struct ReadOptions {
    TextEncoding textEncoding = TextEncoding::Auto;
    int maxDepth = 200;               // nesting of objects, lists and collections
    std::size_t maxNodes = 1000000;   // objects, properties and values of one stream
};

// Reads a stream in either form: binary when it starts with "TPF0" (or with the resource header
// of a binary form file), text otherwise.
Object ReadStream(std::string_view data, const ReadOptions& options = {});
Object ReadTextStream(std::string_view text, const ReadOptions& options = {});
Object ReadBinaryStream(std::string_view data, const ReadOptions& options = {});
// Whole file; a file that cannot be read raises StreamError naming the file.
Object ReadStreamFile(const std::string& path, const ReadOptions& options = {});
bool IsBinaryStream(std::string_view data);

// One item of a property list: its class and its properties.
struct ListItem {
    std::string className;
    std::vector<Property> props;
    bool operator==(const ListItem&) const = default;
};
// A property list in the binary value encoding (report code modules store their programs so):
// the list marker 0x01, then items (a class name as a string value, name/value pairs, 0x00), then
// 0x00. Values are read by their type, whatever the property; strings of any encoding become
// UTF-8 (short and long strings as code page 874). StreamError with the byte offset when the list
// is damaged.
std::vector<ListItem> ReadPropertyList(std::string_view data, const ReadOptions& options = {});

// Text form with two-blank indents and CR LF line breaks, as the platform writes it. Non-ASCII
// characters of strings are written as #NNNN codes, so the text is ASCII unless a name is not;
// then it begins with a UTF-8 byte-order mark. Raises std::invalid_argument for a tree that the
// text form cannot hold (a name that is not an identifier, a non-finite number).
std::string WriteTextStream(const Object& root);

struct BinaryWriteOptions {
    // false: strings with non-ASCII characters as UTF-16 (vaWString), as Unicode versions write;
    // true: every string as code page 874 bytes (vaString/vaLString), as old versions wrote.
    bool cp874Strings = false;
};
// Binary form starting with "TPF0". Raises std::invalid_argument for a name longer than 255 bytes.
std::string WriteBinaryStream(const Object& root, const BinaryWriteOptions& options = {});

}  // namespace jw::dfm
