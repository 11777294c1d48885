#pragma once
// TStringList as scripts use it, as a host object. Hosts reuse it for TStrings-valued
// properties (a query's SQL, a memo's Lines).
#include <functional>
#include <string>
#include <vector>

#include "platform/script/host.h"

namespace jw {

class StringList : public HostObject {
public:
    StringList() = default;
    std::string ClassName() const override { return "TStringList"; }
    bool InheritsFrom(std::string_view name) const override;
    bool GetProperty(std::string_view name, ScriptValue& out) override;
    bool SetProperty(std::string_view name, const ScriptValue& value) override;
    bool CallMethod(std::string_view name, CallArgs& args, ScriptValue& result) override;
    bool GetIndexed(std::string_view name, const std::vector<ScriptValue>& index, ScriptValue& out) override;
    bool SetIndexed(std::string_view name, const std::vector<ScriptValue>& index, const ScriptValue& value) override;

    // The list as C++ sees it.
    std::vector<std::string>& lines() { return items_; }
    const std::vector<std::string>& lines() const { return items_; }
    // Lines joined, each followed by CR LF (as the platform writes Text).
    std::string Text() const;
    // Splits at CR LF, LF or CR.
    void SetText(std::string_view text);
    std::string DelimitedText() const;
    void SetDelimitedText(std::string_view text);
    int Add(const std::string& s);
    int IndexOf(std::string_view s) const;
    void Sort();
    void Clear() { items_.clear(); changed(); }
    // Called after every change (hosts that mirror the list, e.g. a query's SQL).
    void SetOnChange(std::function<void()> f) { onChange_ = std::move(f); }

    char Delimiter = ',';
    char QuoteChar = '"';
    char NameValueSeparator = '=';
    bool StrictDelimiter = false;
    bool Sorted = false;
    bool CaseSensitive = false;
    int Duplicates = 0;  // 0 dupIgnore, 1 dupAccept, 2 dupError

private:
    int Compare(std::string_view a, std::string_view b) const;
    bool Find(std::string_view s, int& index) const;
    void checkIndex(std::int64_t i) const;
    int IndexOfName(std::string_view name) const;
    void changed() { if (onChange_) onChange_(); }

    std::vector<std::string> items_;
    std::function<void()> onChange_;
};

}  // namespace jw
