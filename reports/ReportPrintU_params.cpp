/*
 * Turns a report's stored parameter specs and SQL text into what a print runs. Specs yield start
 * and length positions, and values are cut into a UTF-32 copy of the text from the highest start
 * down. A parallel vector tags each template line break, so SplitPrintSql can tell the template's
 * lines from breaks that a value brought in; statement lines are then taken out and blanked in the
 * query. The two value arrays are state shared with the print road, and the file helpers read and
 * write work files as raw bytes.
 */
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
    // Parts past the tenth are never read; a skipped part leaves the later specs with their own
    // part numbers.
    for (int k = 1; k <= 10; ++k) {
        const std::string part = SplitPart(sqlparam, k);
        if (part == " ") continue;
        specs.push_back({k, ReplaceAll(part, "^", ":")});
    }
    return specs;
}

SpecPosition ParamSpecPosition(std::string_view spec) {
    // For "Start:43-10:abc", field 2 "43-10" becomes "43:10", giving start 43 and length 10.
    const std::string pos = ReplaceAll(SplitPart(spec, 2), "-", ":");
    auto number = [](const std::string& s) {
        std::int64_t v = 0;
        // Only plain digits pass, so a sign, a blank or an empty field raises, as does any value
        // TryStrToInt rejects.
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || !jw::TryStrToInt(s, v))
            throw jw::ConvertError("'" + s + "' is not a valid integer value");
        return v;
    };
    return {number(SplitPart(pos, 1)), number(SplitPart(pos, 2))};
}

bool IsIsoDateShape(std::string_view t) { return t.size() == 10 && t[4] == '-' && t[7] == '-'; }

std::string DecodeReportSql(std::string_view bytes) {
    // Pure ASCII is valid UTF-8 and so is kept as it is.
    const std::string text = jw::IsValidUtf8(bytes) ? std::string(bytes) : jw::Cp874ToUtf8(bytes);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // "a\rb\nc\r\nd" becomes "a\r\nb\r\nc\r\nd"; a CR followed by an LF is one break, not two.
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

namespace {

// The print's text with, for every character, the template line it closes: the CR and the LF of a
// line break of the template's own text carry that line's number, every other character -1. A
// value's characters are never a line break of the template, whatever they hold.
struct CutText {
    std::u32string text;
    std::vector<int> closes;
    int templateLines = 1;
};

CutText CutTagged(std::string_view sql, const std::vector<std::string>& specs, const ReportValueArray& values) {
    struct Cut {
        SpecPosition pos;
        std::size_t index;
    };
    std::vector<Cut> cuts;
    // Specs past the ten values are ignored; a bad position in any spec raises before anything is
    // cut.
    for (std::size_t i = 0; i < specs.size() && i < values.size(); ++i) cuts.push_back({ParamSpecPosition(specs[i]), i});
    // Highest start first; equal starts keep the stored order reversed, as the specs' own order did.
    std::stable_sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) {
        return a.pos.start != b.pos.start ? a.pos.start > b.pos.start : a.index > b.index;
    });
    CutText t;
    // Offsets count code points, so a multi-byte character counts as one.
    t.text = jw::Utf8ToU32(sql);
    t.closes.assign(t.text.size(), -1);
    int line = 0;
    // Breaks are numbered in text order before any cut, so both characters of the n-th CR LF carry
    // n; two breaks make three template lines.
    for (std::size_t i = 0; i + 1 < t.text.size(); ++i)
        if (t.text[i] == U'\r' && t.text[i + 1] == U'\n') {
            t.closes[i] = t.closes[i + 1] = line++;
            ++i;
        }
    t.templateLines = line + 1;
    for (const Cut& c : cuts) {
        // With start 50 and length 10 on 55 characters, the last 5 are replaced; a start past the
        // end appends the value.
        const std::size_t start = std::min<std::size_t>(std::size_t(c.pos.start), t.text.size());
        const std::size_t length = std::min<std::size_t>(std::size_t(c.pos.length), t.text.size() - start);
        const std::u32string value = jw::Utf8ToU32(values[c.index]);
        t.text.replace(start, length, value);
        // The tags are edited in step with the text so indexes keep matching; a cut over a break
        // drops its tag and joins those template lines.
        t.closes.erase(t.closes.begin() + std::ptrdiff_t(start), t.closes.begin() + std::ptrdiff_t(start + length));
        t.closes.insert(t.closes.begin() + std::ptrdiff_t(start), value.size(), -1);
    }
    return t;
}

bool IsStatementLine(std::string_view line) {
    const std::string trimmed = jw::Trim(line);
    return !trimmed.empty() && trimmed.back() == ';';
}

}  // namespace

std::string CutParamValues(std::string_view sql, const std::vector<std::string>& specs,
                           const ReportValueArray& values) {
    return jw::U32ToUtf8(CutTagged(sql, specs, values).text);
}

SqlParts SplitPrintSql(std::string_view sql, const std::vector<std::string>& specs, const ReportValueArray& values) {
    // Which lines are statements is the template's own text's say.
    std::vector<bool> statementLine;
    // Splits on CR LF only; n breaks give n+1 entries, the same count CutTagged makes, which the
    // check below asserts.
    for (std::size_t from = 0;;) {
        const std::size_t at = sql.find("\r\n", from);
        statementLine.push_back(IsStatementLine(sql.substr(from, at == std::string_view::npos ? at : at - from)));
        if (at == std::string_view::npos) break;
        from = at + 2;
    }
    const CutText t = CutTagged(sql, specs, values);
    if (int(statementLine.size()) != t.templateLines) throw std::logic_error("template lines miscounted");
    SqlParts parts;
    parts.text = jw::U32ToUtf8(t.text);

    struct Line {
        std::string text;
        int closes;   // the template line whose end ends it
    };
    std::vector<Line> lines;
    std::size_t from = 0;
    // A line ends only at a CR LF whose two characters carry the same template tag, so a CR LF
    // inside a value stays within its line.
    for (std::size_t i = 0; i <= t.text.size(); ++i) {
        const bool end = i == t.text.size();
        if (!end && !(t.closes[i] >= 0 && i + 1 < t.text.size() && t.closes[i + 1] == t.closes[i] &&
                      t.text[i] == U'\r' && t.text[i + 1] == U'\n'))
            continue;
        lines.push_back({jw::U32ToUtf8(t.text.substr(from, i - from)), end ? t.templateLines - 1 : t.closes[i]});
        if (end) break;
        from = i + 2;
        ++i;
    }
    // The memo holds no empty line after a final line break.
    if (lines.size() > 1 && lines.back().text.empty()) lines.pop_back();

    std::vector<std::string> query;
    for (Line& line : lines) {
        // The template line that closes this line decides, so a value ending in ';' on a
        // non-statement line stays in the query.
        if (statementLine[std::size_t(line.closes)]) {
            const std::string trimmed = jw::Trim(line.text);
            // A statement line left blank after cutting stays in the query as it is; otherwise
            // three blanks take its place, so the query keeps its line count.
            if (!trimmed.empty()) {
                parts.statements.push_back(trimmed);
                line.text = "   ";
            }
        }
        query.push_back(std::move(line.text));
    }
    parts.query = jw::JoinStrings(query, "\r\n");
    return parts;
}

SqlParts SplitStatementLines(std::string_view sql) { return SplitPrintSql(sql, {}, {}); }

// Always ten lines, empty values included.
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
    // Raw bytes with no decoding; an empty file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteWorkFile(const std::string& path, const std::string& bytes) {
    // An existing file is truncated; the stream is checked after close, so a failed open, write or
    // flush all raise.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("Cannot write the report work file " + path);
}
