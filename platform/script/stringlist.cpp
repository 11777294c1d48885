/*
 * Implements the script-facing string list as a host object over a vector of strings. Scripts
 * reach it through GetProperty, SetProperty, CallMethod, GetIndexed and SetIndexed, each matching
 * the member name case-insensitively and returning false for names it does not know. Sorted,
 * CaseSensitive and Duplicates decide how Add places items, using the binary search in Find. Text
 * and DelimitedText turn the whole list into one string and back. CommaText reuses the delimited
 * path with comma, double quote and non-strict parsing swapped in for the call. The paths that
 * change items end in changed(), which calls the host's callback when one is set.
 */
#include "platform/script/stringlist.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/core/codec.h"
#include "platform/core/strings.h"
#include "platform/script/internal.h"

namespace jw {

using script::Raise;

namespace {

// [[noreturn]] lets callers use it as the last statement of an error branch; the message carries
// the offending index as the script passed it.
[[noreturn]] void IndexError(std::int64_t i) {
    Raise("EStringListError", "List index out of bounds (" + std::to_string(i) + ")");
}

// Wraps s in q and doubles each q inside it, so with q = '"' the item a"b becomes "a""b".
// SetDelimitedText undoes this.
std::string QuoteStr(const std::string& s, char q) {
    std::string out(1, q);
    for (char c : s) {
        out += c;
        if (c == q) out += q;
    }
    out += q;
    return out;
}

// Takes the first byte of the value's text, or '\0' for an empty string. A multibyte UTF-8
// character yields only its lead byte.
char CharOf(const ScriptValue& v) {
    std::string s = v.toStr();
    return s.empty() ? '\0' : s[0];
}

}  // namespace

// The class chain a script may test with "is", matched case-insensitively.
bool StringList::InheritsFrom(std::string_view name) const {
    return SameText(name, "TStringList") || SameText(name, "TStrings") || SameText(name, "TPersistent") ||
           SameText(name, "TObject");
}

// Returns -1, 0 or 1. With CaseSensitive it uses plain byte order. Otherwise it compares lowered
// copies, so "B" and "b" are equal and "a" < "B".
int StringList::Compare(std::string_view a, std::string_view b) const {
    if (CaseSensitive) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    std::string x = LowerCase(a), y = LowerCase(b);
    return x < y ? -1 : (x == y ? 0 : 1);
}

// Lower-bound search, valid only while the list is in Compare order. index gets the first position
// whose item is not less than s, which is also where Add inserts. Example: for [a, c, c, e] and s
// = c, the steps are mid 1 (equal, hi 0, found), then mid 0 (a < c, lo 1), giving index 1, the
// first c. For s = d the result is index 3 and false.
bool StringList::Find(std::string_view s, int& index) const {
    // binary search of a sorted list: the first item not less than s
    int lo = 0, hi = static_cast<int>(items_.size()) - 1;
    bool found = false;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = Compare(items_[static_cast<std::size_t>(mid)], s);
        if (c < 0) lo = mid + 1;
        else {
            hi = mid - 1;
            if (c == 0) found = true;
        }
    }
    index = lo;
    return found;
}

// Works on the 64-bit script value, so a negative or huge index raises before any cast to size_t.
void StringList::checkIndex(std::int64_t i) const {
    if (i < 0 || i >= static_cast<std::int64_t>(items_.size())) IndexError(i);
}

// Every item, including the last, gets CR LF, so an empty list gives "" and [a] gives "a\r\n".
std::string StringList::Text() const {
    std::string out;
    for (auto& s : items_) {
        out += s;
        out += "\r\n";
    }
    return out;
}

// A trailing line break adds no empty item: "a\r\nb\r\n" gives [a, b]. An empty text gives an
// empty list. "\n\r" counts as two breaks, so "a\n\rb" gives [a, "", b].
void StringList::SetText(std::string_view text) {
    items_.clear();
    std::size_t i = 0, n = text.size();
    while (i < n) {
        std::size_t b = i;
        while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
        items_.emplace_back(text.substr(b, i - b));
        // CR first, then an optional LF, so that CR LF is consumed as one break rather than two.
        if (i < n && text[i] == '\r') ++i;
        if (i < n && text[i] == '\n') ++i;
    }
    // A sorted list is re-sorted after loading. Duplicates is not applied here, so equal lines all
    // stay.
    if (Sorted) Sort();
    changed();
}

// A single empty item is written as two quote characters. Reading that back gives [""] rather than
// the empty list that "" would give.
std::string StringList::DelimitedText() const {
    if (items_.size() == 1 && items_[0].empty()) return std::string(2, QuoteChar);
    std::string out;
    for (std::size_t k = 0; k < items_.size(); ++k) {
        const std::string& s = items_[k];
        bool quote = false;
        for (char c : s) {
            unsigned char u = static_cast<unsigned char>(c);
            // Quotes an item holding the quote character or the delimiter. In non-strict mode it
            // also quotes an item holding any byte up to space, control bytes included. Bytes 0x80
            // and above never force quoting. An empty item among others is not quoted: [a, "", b]
            // gives "a,,b".
            if (c == QuoteChar || c == Delimiter || (!StrictDelimiter && u <= ' ')) { quote = true; break; }
        }
        if (k) out += Delimiter;
        out += quote ? QuoteStr(s, QuoteChar) : s;
    }
    return out;
}

// blank() treats bytes 1..32 as blanks, not NUL. In non-strict mode blanks also separate items, so
// "a b,c" gives [a, b, c]. In strict mode only the delimiter does. A leading delimiter yields a
// first empty item: ",a" gives ["", a].
void StringList::SetDelimitedText(std::string_view v) {
    items_.clear();
    std::size_t i = 0, n = v.size();
    auto blank = [&](std::size_t k) { return k < n && static_cast<unsigned char>(v[k]) >= 1 && static_cast<unsigned char>(v[k]) <= ' '; };
    if (!StrictDelimiter)
        while (blank(i)) ++i;
    while (i < n) {
        std::string s;
        // A quoted item runs to the next single quote character, with a doubled quote standing for
        // one. Text right after the closing quote starts a new item, so "ab"cd gives [ab, cd].
        if (v[i] == QuoteChar) {
            ++i;
            while (i < n) {
                if (v[i] == QuoteChar) {
                    if (i + 1 < n && v[i + 1] == QuoteChar) { s += QuoteChar; i += 2; continue; }
                    ++i;
                    break;
                }
                s += v[i++];
            }
        } else {
            std::size_t b = i;
            while (i < n && v[i] != Delimiter && (StrictDelimiter || static_cast<unsigned char>(v[i]) > ' ')) ++i;
            s = std::string(v.substr(b, i - b));
        }
        items_.push_back(s);
        if (!StrictDelimiter)
            while (blank(i)) ++i;
        if (i < n && v[i] == Delimiter) {
            // A delimiter at the very end still separates, so "a," gives [a, ""]. Two delimiters
            // in a row give an empty item through the unquoted branch: "a,,b" gives [a, "", b].
            if (i + 1 == n) items_.emplace_back();
            // In non-strict mode the blanks after a delimiter are skipped along with it.
            do ++i;
            while (!StrictDelimiter && blank(i));
        }
    }
    if (Sorted) Sort();
    changed();
}

// Returns the item's index. On a sorted list it inserts at Find's lower bound, ahead of any equal
// items. Duplicates 0 returns the existing index and changes nothing, so no notification fires.
// Duplicates 2 raises. Any other value, 1 included, inserts the duplicate.
int StringList::Add(const std::string& s) {
    if (!Sorted) {
        items_.push_back(s);
        changed();
        return static_cast<int>(items_.size()) - 1;
    }
    int idx;
    if (Find(s, idx)) {
        if (Duplicates == 0) return idx;
        if (Duplicates == 2) Raise("EStringListError", "String list does not allow duplicates");
    }
    items_.insert(items_.begin() + idx, s);
    changed();
    return idx;
}

// Linear scan with Compare even on a sorted list. It returns the first match, or -1.
int StringList::IndexOf(std::string_view s) const {
    for (std::size_t k = 0; k < items_.size(); ++k)
        if (Compare(items_[k], s) == 0) return static_cast<int>(k);
    return -1;
}

// Items without the separator are skipped. The name is compared with the text before the first
// separator, so "a=b=c" has the name "a".
int StringList::IndexOfName(std::string_view name) const {
    for (std::size_t k = 0; k < items_.size(); ++k) {
        auto p = items_[k].find(NameValueSeparator);
        if (p != std::string::npos && Compare(std::string_view(items_[k]).substr(0, p), name) == 0)
            return static_cast<int>(k);
    }
    return -1;
}

// Stable, so items that Compare calls equal, such as "A" and "a" when case-insensitive, keep their
// order. It notifies even when nothing moved.
void StringList::Sort() {
    std::stable_sort(items_.begin(), items_.end(),
                     [this](const std::string& a, const std::string& b) { return Compare(a, b) < 0; });
    changed();
}

bool StringList::GetProperty(std::string_view name, ScriptValue& out) {
    if (SameText(name, "Count")) out = static_cast<std::int64_t>(items_.size());
    else if (SameText(name, "Text")) out = Text();
    else if (SameText(name, "CommaText")) {
        // CommaText always uses comma, double quote and non-strict rules, whatever the list's own
        // settings. Those settings are saved and put back after the call.
        char d = Delimiter, q = QuoteChar;
        bool st = StrictDelimiter;
        Delimiter = ',';
        QuoteChar = '"';
        StrictDelimiter = false;
        out = DelimitedText();
        Delimiter = d;
        QuoteChar = q;
        StrictDelimiter = st;
    } else if (SameText(name, "DelimitedText")) out = DelimitedText();
    else if (SameText(name, "Delimiter")) out = std::string(1, Delimiter);
    else if (SameText(name, "QuoteChar")) out = std::string(1, QuoteChar);
    else if (SameText(name, "NameValueSeparator")) out = std::string(1, NameValueSeparator);
    else if (SameText(name, "StrictDelimiter")) out = StrictDelimiter;
    else if (SameText(name, "Sorted")) out = Sorted;
    else if (SameText(name, "CaseSensitive")) out = CaseSensitive;
    else if (SameText(name, "Duplicates")) out = Duplicates;
    else if (SameText(name, "Capacity")) out = static_cast<std::int64_t>(items_.capacity());
    else if (SameText(name, "ClassName")) out = ClassName();
    else return false;
    return true;
}

bool StringList::SetProperty(std::string_view name, const ScriptValue& v) {
    if (SameText(name, "Text")) SetText(v.toStr());
    else if (SameText(name, "CommaText")) {
        char d = Delimiter, q = QuoteChar;
        bool st = StrictDelimiter;
        Delimiter = ',';
        QuoteChar = '"';
        StrictDelimiter = false;
        SetDelimitedText(v.toStr());
        Delimiter = d;
        QuoteChar = q;
        StrictDelimiter = st;
    } else if (SameText(name, "DelimitedText")) SetDelimitedText(v.toStr());
    else if (SameText(name, "Delimiter")) Delimiter = CharOf(v);
    else if (SameText(name, "QuoteChar")) QuoteChar = CharOf(v);
    else if (SameText(name, "NameValueSeparator")) NameValueSeparator = CharOf(v);
    else if (SameText(name, "StrictDelimiter")) StrictDelimiter = v.toBool();
    else if (SameText(name, "Sorted")) {
        // Turning Sorted on sorts at once, and turning it off keeps the current order. Changing
        // CaseSensitive later does not re-sort, so Find and Add then assume an order the items may
        // not have.
        Sorted = v.toBool();
        if (Sorted) Sort();
    } else if (SameText(name, "CaseSensitive")) CaseSensitive = v.toBool();
    else if (SameText(name, "Duplicates")) Duplicates = static_cast<int>(v.toInt());
    else if (SameText(name, "Capacity")) {
    } else return false;
    return true;
}

bool StringList::CallMethod(std::string_view name, CallArgs& a, ScriptValue& result) {
    // Each method checks its argument count with a.require, which is also given the method name.
    auto need = [&](std::size_t n) { a.require(n, name); };
    if (SameText(name, "Add")) {
        need(1);
        result = Add(a[0].toStr());
    } else if (SameText(name, "Append")) {
        need(1);
        // Append is Add without a result.
        Add(a[0].toStr());
    } else if (SameText(name, "Insert")) {
        need(2);
        // Insert would break the order Find relies on, so it is refused on sorted lists. Its index
        // may equal Count, which appends.
        if (Sorted) Raise("EStringListError", "Operation not allowed on sorted list");
        std::int64_t i = a[0].toInt();
        if (i < 0 || i > static_cast<std::int64_t>(items_.size())) IndexError(i);
        items_.insert(items_.begin() + i, a[1].toStr());
        changed();
    } else if (SameText(name, "Delete")) {
        need(1);
        std::int64_t i = a[0].toInt();
        checkIndex(i);
        items_.erase(items_.begin() + i);
        changed();
    } else if (SameText(name, "Clear")) {
        Clear();
    } else if (SameText(name, "IndexOf")) {
        need(1);
        result = IndexOf(a[0].toStr());
    } else if (SameText(name, "IndexOfName")) {
        need(1);
        result = IndexOfName(a[0].toStr());
    } else if (SameText(name, "Find")) {
        // Find's second argument is written back through a.set. Its value only means something on
        // a sorted list.
        need(2);
        int idx;
        bool found = Find(a[0].toStr(), idx);
        a.set(1, idx);
        result = found;
    } else if (SameText(name, "Sort")) {
        Sort();
    } else if (SameText(name, "Exchange")) {
        need(2);
        std::int64_t i = a[0].toInt(), j = a[1].toInt();
        checkIndex(i);
        checkIndex(j);
        std::swap(items_[static_cast<std::size_t>(i)], items_[static_cast<std::size_t>(j)]);
        changed();
    } else if (SameText(name, "Move")) {
        // Removes the item at i, then inserts it at j in the shortened list, so j is its final
        // index. Example: [a, b, c] Move(0, 2) gives [b, c] and then [b, c, a].
        need(2);
        std::int64_t i = a[0].toInt(), j = a[1].toInt();
        checkIndex(i);
        checkIndex(j);
        // Copied, not referenced, because the erase shifts the vector's storage under any
        // reference.
        std::string s = items_[static_cast<std::size_t>(i)];
        items_.erase(items_.begin() + i);
        items_.insert(items_.begin() + j, s);
        changed();
    } else if (SameText(name, "AddStrings") || SameText(name, "Assign")) {
        need(1);
        // A non-object argument already raises EInvalidCast inside toObject. A nil object, or an
        // object of another class, raises EConvertError.
        auto other = std::dynamic_pointer_cast<StringList>(a[0].toObject());
        if (!other) Raise("EConvertError", "Cannot assign a " + (a[0].isObject() && a[0].toObject() ? a[0].toObject()->ClassName() : std::string("nil")) + " to a TStringList");
        // The items are copied first because other may be this list. Assign's clear() would
        // otherwise empty the source it is about to read.
        std::vector<std::string> copy = other->items_;
        if (SameText(name, "Assign")) items_.clear();
        // Each item goes through Add, so this list's Sorted and Duplicates rules apply to the
        // copied items.
        for (auto& s : copy) Add(s);
        changed();
    } else if (SameText(name, "SaveToFile")) {
        need(1);
        std::string path = a[0].toStr();
        // The file is written in binary mode as Text(), with CR LF after each line and the bytes
        // as stored, replacing any earlier content.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        if (!f) Raise("EFCreateError", "Cannot create file \"" + path + "\"");
        std::string t = Text();
        f.write(t.data(), static_cast<std::streamsize>(t.size()));
        if (!f) Raise("EFCreateError", "Cannot write file \"" + path + "\"");
    } else if (SameText(name, "LoadFromFile")) {
        need(1);
        std::string path = a[0].toStr();
        std::ifstream f(path, std::ios::binary);
        if (!f) Raise("EFOpenError", "Cannot open file \"" + path + "\". No such file or directory");
        std::ostringstream ss;
        ss << f.rdbuf();
        // SourceToUtf8 drops a UTF-8 byte order mark and reads text that is not valid UTF-8 as the
        // Thai code page.
        SetText(script::SourceToUtf8(ss.str()));
    } else if (SameText(name, "BeginUpdate") || SameText(name, "EndUpdate") || SameText(name, "Free") ||
               SameText(name, "Destroy")) {
    } else if (SameText(name, "ClassName")) {
        result = ClassName();
    } else {
        return false;
    }
    return true;
}

// Only single-index access is handled. An empty name is the default property, so list[i] reads
// Strings[i].
bool StringList::GetIndexed(std::string_view name, const std::vector<ScriptValue>& index, ScriptValue& out) {
    if (index.size() != 1) return false;
    if (name.empty() || SameText(name, "Strings")) {
        std::int64_t i = index[0].toInt();
        checkIndex(i);
        out = items_[static_cast<std::size_t>(i)];
    } else if (SameText(name, "Names")) {
        std::int64_t i = index[0].toInt();
        checkIndex(i);
        const std::string& s = items_[static_cast<std::size_t>(i)];
        auto p = s.find(NameValueSeparator);
        // An item without the separator has an empty name.
        out = p == std::string::npos ? std::string() : s.substr(0, p);
    } else if (SameText(name, "ValueFromIndex")) {
        std::int64_t i = index[0].toInt();
        checkIndex(i);
        const std::string& s = items_[static_cast<std::size_t>(i)];
        auto p = s.find(NameValueSeparator);
        // The value is everything after the first separator, so "a=b=c" gives "b=c".
        out = p == std::string::npos ? std::string() : s.substr(p + 1);
    } else if (SameText(name, "Values")) {
        // A name that is not found reads as "" and raises nothing.
        int i = IndexOfName(index[0].toStr());
        if (i < 0) out = std::string();
        else {
            const std::string& s = items_[static_cast<std::size_t>(i)];
            // IndexOfName matched only an item holding the separator, so find() cannot return npos
            // here.
            out = s.substr(s.find(NameValueSeparator) + 1);
        }
    } else {
        return false;
    }
    return true;
}

// Strings[i] cannot be set on a sorted list, since that would break its order. Values[name] := ''
// deletes the pair when it exists. Setting an existing name rebuilds the whole item from the key
// as passed, so the key's case can change. A new name goes through Add, so the sorted and
// duplicate rules apply, and that path notifies twice.
bool StringList::SetIndexed(std::string_view name, const std::vector<ScriptValue>& index, const ScriptValue& v) {
    if (index.size() != 1) return false;
    if (name.empty() || SameText(name, "Strings")) {
        if (Sorted) Raise("EStringListError", "Operation not allowed on sorted list");
        std::int64_t i = index[0].toInt();
        checkIndex(i);
        items_[static_cast<std::size_t>(i)] = v.toStr();
        changed();
    } else if (SameText(name, "Values")) {
        std::string key = index[0].toStr();
        std::string val = v.toStr();
        int i = IndexOfName(key);
        if (val.empty()) {
            if (i >= 0) items_.erase(items_.begin() + i);
        } else if (i >= 0) {
            items_[static_cast<std::size_t>(i)] = key + NameValueSeparator + val;
        } else {
            Add(key + NameValueSeparator + val);
        }
        changed();
    } else {
        return false;
    }
    return true;
}

}  // namespace jw
