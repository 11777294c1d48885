// The component-stream readers. Besides "no crash, no hang, only StreamError": every text of a
// tree is UTF-8, and a tree written in either form reads back equal.
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/targets.h"
#include "platform/core/codec.h"
#include "platform/dfm/dfm.h"

namespace jw::fuzz {

using namespace jw::dfm;

namespace {

void CheckProps(const std::vector<Property>& props);

void CheckValue(const Value& v) {
    if (v.kind == ValueKind::String || v.kind == ValueKind::Ident) Check(jw::IsValidUtf8(v.text), "text not UTF-8");
    for (const auto& e : v.set) Check(jw::IsValidUtf8(e), "set element not UTF-8");
    for (const auto& item : v.list) CheckValue(item);
    for (const auto& item : v.items) CheckProps(item.props);
}

void CheckProps(const std::vector<Property>& props) {
    for (const auto& p : props) {
        Check(jw::IsValidUtf8(p.name), "property name not UTF-8");
        CheckValue(p.value);
    }
}

void CheckObject(const Object& o) {
    Check(jw::IsValidUtf8(o.name) && jw::IsValidUtf8(o.className), "object name not UTF-8");
    CheckProps(o.props);
    for (const auto& c : o.children) CheckObject(c);
}

// The text form has one keyword per object: "inherited" wins over "inline".
void DropInlineOfInherited(Object& o) {
    if (o.inherited) o.isInline = false;
    for (auto& c : o.children) DropInlineOfInherited(c);
}

}  // namespace

void Dfm(std::string_view input) {
    Object tree;
    try {
        tree = ReadStream(input);
    } catch (const StreamError&) {
        return;
    }
    CheckObject(tree);

    std::string binary;
    try {
        binary = WriteBinaryStream(tree);
    } catch (const std::invalid_argument&) {
    }
    if (!binary.empty()) Check(ReadBinaryStream(binary) == tree, "binary round trip differs");

    std::string text;
    try {
        text = WriteTextStream(tree);
    } catch (const std::invalid_argument&) {
    }
    if (!text.empty()) {
        Object expected = tree;
        DropInlineOfInherited(expected);
        Check(ReadTextStream(text) == expected, "text round trip differs");
    }
}

}  // namespace jw::fuzz
