#include "reports/ReportPrintU_params.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <stdexcept>

#include "connection/DSDMu.h"
#include "connection/MiscUtil.h"
#include "platform/core/codec.h"
#include "platform/core/strings.h"
#include "platform/core/value.h"

ReportValueArray ReportValues;
ReportValueArray PresetValues;

std::vector<ParamSpec> ParseParamSpecs(std::string_view sqlparam) {
    std::vector<ParamSpec> specs;
    for (int k = 1; k <= 10; ++k) {
        const std::string part = SplitPart(sqlparam, k);
        if (part == " ") continue;
        specs.push_back({k, ReplaceAll(part, "^", ":")});
    }
    return specs;
}

SpecPosition ParamSpecPosition(std::string_view spec) {
    const std::string pos = ReplaceAll(SplitPart(spec, 2), "-", ":");
    auto number = [](const std::string& s) {
        std::int64_t v = 0;
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || !jw::TryStrToInt(s, v))
            throw jw::ConvertError("'" + s + "' is not a valid integer value");
        return v;
    };
    return {number(SplitPart(pos, 1)), number(SplitPart(pos, 2))};
}

bool IsIsoDateShape(std::string_view t) { return t.size() == 10 && t[4] == '-' && t[7] == '-'; }

std::string DecodeReportSql(std::string_view bytes) {
    const std::string text = jw::IsValidUtf8(bytes) ? std::string(bytes) : jw::Cp874ToUtf8(bytes);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string CutParamValues(std::string_view sql, const std::vector<std::string>& specs,
                           const ReportValueArray& values) {
    struct Cut {
        SpecPosition pos;
        std::size_t index;
    };
    std::vector<Cut> cuts;
    for (std::size_t i = 0; i < specs.size() && i < values.size(); ++i) cuts.push_back({ParamSpecPosition(specs[i]), i});
    // Highest start first; equal starts keep the stored order reversed, as the specs' own order did.
    std::stable_sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) {
        return a.pos.start != b.pos.start ? a.pos.start > b.pos.start : a.index > b.index;
    });
    std::u32string text = jw::Utf8ToU32(sql);
    for (const Cut& c : cuts) {
        const std::size_t start = std::min<std::size_t>(std::size_t(c.pos.start), text.size());
        const std::size_t length = std::min<std::size_t>(std::size_t(c.pos.length), text.size() - start);
        text.replace(start, length, jw::Utf8ToU32(values[c.index]));
    }
    return jw::U32ToUtf8(text);
}

SqlParts SplitStatementLines(std::string_view sql) {
    SqlParts parts;
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = sql.find("\r\n", from);
        lines.emplace_back(sql.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) break;
        from = at + 2;
    }
    // The memo holds no empty line after a final line break.
    if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    for (std::string& line : lines) {
        const std::string trimmed = jw::Trim(line);
        if (trimmed.empty() || trimmed.back() != ';') continue;
        parts.statements.push_back(trimmed);
        line = "   ";
    }
    parts.query = jw::JoinStrings(lines, "\r\n");
    return parts;
}

std::string ParamFileBytes(const ReportValueArray& values) {
    std::string out;
    for (const std::string& v : values) {
        out += jw::Utf8ToCp874(v);
        out += "\r\n";
    }
    return out;
}

std::string ReadWorkFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read the report work file " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteWorkFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("Cannot write the report work file " + path);
}
