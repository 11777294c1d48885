/*
 * Turns the marker rectangles that DrawMarker paints around each text into ActualText spans inside
 * a PDF written by Qt, then writes the file out again. AddActualText reads the cross-reference
 * table to cut the file into object bodies. It inflates each Flate content stream that holds an
 * opening marker and lets ReplaceMarkers swap each marker for a BDC or EMC operator carrying the
 * text's UTF-16 hex from ActualTextHex. The stream is then deflated again and its /Length fixed.
 * Bodies are laid out in their old order, followed by a new xref table and startxref with their
 * new offsets. The index drawn in a marker picks texts[index], so both must follow one numbering.
 */
#include "platform/report/pdf_text.h"

#include <QPainter>

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "platform/core/strings.h"

namespace jw::report::pdftext {

namespace {

// Far outside any page (about two metres left of it at the writer's resolution); y carries the
// text's number. Qt writes whole coordinates as plain integers ("-99991 -1000007 2 2 re").
constexpr long kOpenX = -99991, kCloseX = -99992, kIndexBase = 1000000;

// Inflates a whole zlib stream into out, 64 KiB of output at a time, until Z_STREAM_END; any other
// zlib result ends with false, with out holding whatever was decoded so far.
bool Inflate(std::string_view in, std::string& out) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = uInt(in.size());
    char buf[65536];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) { inflateEnd(&zs); return false; }
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc != Z_STREAM_END);
    inflateEnd(&zs);
    return true;
}

// Compresses in one call into a buffer of compressBound size, which zlib guarantees is enough for
// the input, then trims it to the size actually written.
std::string Deflate(std::string_view in) {
    uLongf n = compressBound(uLong(in.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()), uLong(in.size()),
              Z_BEST_SPEED);
    out.resize(n);
    return out;
}

// Hex of the text as UTF-16BE after the FEFF byte order mark; characters above U+FFFF become
// surrogate pairs: U+1F600 leaves 0xF600 after the subtraction, giving D800+3D = D83D and DC00+200
// = DE00.
std::string ActualTextHex(const std::string& utf8) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "FEFF";
    auto unit = [&](unsigned u) {
        // Four hex digits per unit, high nibble first: 0x0E01 appends 0E01.
        for (int s = 12; s >= 0; s -= 4) out += hex[(u >> s) & 0xF];
    };
    for (char32_t c : Utf8ToU32(utf8)) {
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(0xD800 + unsigned(c >> 10));
            unit(0xDC00 + unsigned(c & 0x3FF));
        } else {
            unit(unsigned(c));
        }
    }
    return out;
}

// Skips spaces and line ends, then parses a signed decimal into v; on failure returns -1 and
// leaves i at the first non-blank character.
long ReadNumber(std::string_view s, std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r')) ++i;
    long v = -1;
    auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
    if (r.ec != std::errc()) return -1;
    i = std::size_t(r.ptr - s.data());
    return v;
}

// Parses "<x> -<base+index> 2 2 re" at i (on success i is past it).
bool ParseMarker(std::string_view c, std::size_t& i, bool& opening, std::size_t& index) {
    std::size_t k = i;
    while (k < c.size() && c[k] == ' ') ++k;
    long x = ReadNumber(c, k);
    // Only the two marker x values are accepted; the x also tells opening from closing.
    if (x != kOpenX && x != kCloseX) return false;
    long y = ReadNumber(c, k);
    // y must be at or below -1000000; index is -y - 1000000, so text 7 is drawn at y -1000007.
    if (y > -kIndexBase) return false;
    const std::string_view tail = " 2 2 re";
    // Width and height 2, then the re operator: the numbers DrawMarker gives its rectangle.
    if (c.substr(k, tail.size()) != tail) return false;
    opening = x == kOpenX;
    index = std::size_t(-y - kIndexBase);
    i = k + tail.size();
    return true;
}

// Replaces each marker of a content stream ("<marker> re f", inside a graphics block of Qt's)
// by its BDC or EMC operator. Returns false when a marker is found in any other form.
bool ReplaceMarkers(std::string& c, const std::vector<std::string>& texts, bool& changed) {
    // Search keys: each marker starts with its x and the minus sign of its y, such as "-99991 -".
    const std::string openText = std::to_string(kOpenX) + " -", closeText = std::to_string(kCloseX) + " -";
    std::string out;
    out.reserve(c.size() + 64);
    std::size_t from = 0;
    while (true) {
        // The nearer of the next opening and closing marker; the result is npos only when neither
        // is left, since npos is the largest size_t.
        const std::size_t at = std::min(c.find(openText, from), c.find(closeText, from));
        if (at == std::string::npos) break;
        // A marker must begin its own line; a match inside some other operand makes the whole
        // stream count as unexpected.
        if (at > 0 && c[at - 1] != '\n') return false;
        bool opening = false;
        std::size_t index = 0, i = at;
        // An index beyond texts means markers and texts disagree, and the stream is not rewritten.
        if (!ParseMarker(c, i, opening, index) || index >= texts.size()) return false;
        while (i < c.size() && (c[i] == '\n' || c[i] == ' ')) ++i;
        // The rectangle must be filled by a plain f; the whitespace between re and f may include
        // line ends.
        if (i >= c.size() || c[i] != 'f') return false;
        ++i;
        if (i < c.size() && c[i] != '\n' && c[i] != ' ') return false;  // "f*" or another operator
        if (i < c.size()) ++i;
        if (opening) {
            // Text from the previous stop up to the marker is kept; the marker with its re and f
            // is dropped, because from moves past it below.
            out.append(c, from, at - from);
            out += "/Span <</ActualText <" + ActualTextHex(texts[index]) + ">>> BDC\n";
        } else {
            // The span ends right after the text's last text object, in that object's graphics
            // state: readers place the text with the state in force at EMC (poppler takes the
            // text matrix from it), and Qt's restores would undo the flip of its text matrix.
            std::string_view seg(c.data() + from, at - from);
            // The last ET at a line start between the previous stop and this closing marker; with
            // none, EMC goes where the marker stood.
            std::size_t et = seg.rfind("ET\n");
            if (et == std::string_view::npos || (et > 0 && seg[et - 1] != '\n')) {
                out.append(seg);
                out += "EMC\n";
            } else {
                out.append(seg.substr(0, et + 3));
                out += "EMC\n";
                out.append(seg.substr(et + 3));
            }
        }
        from = i;
        changed = true;
    }
    // Copies the rest after the last marker; c is swapped only once every marker parsed, so a
    // false return leaves c as it was.
    out.append(c, from, std::string::npos);
    c.swap(out);
    return true;
}

}  // namespace

bool NeedsActualText(std::string_view utf8) {
    // Thai marks and SARA AM are U+0E31, U+0E33..U+0E3A, U+0E47..U+0E4E: E0 B8 B1, E0 B8 B3..BA,
    // E0 B9 87..8E in UTF-8.
    for (std::size_t i = 0; i + 2 < utf8.size(); ++i) {
        // Scans every three-byte window that starts with E0, so a string shorter than three bytes
        // is always false. Example: MAI THO U+0E49 is E0 B9 89, inside the second range.
        if (static_cast<unsigned char>(utf8[i]) != 0xE0) continue;
        const unsigned char b1 = static_cast<unsigned char>(utf8[i + 1]), b2 = static_cast<unsigned char>(utf8[i + 2]);
        if (b1 == 0xB8 && (b2 == 0xB1 || (b2 >= 0xB3 && b2 <= 0xBA))) return true;
        if (b1 == 0xB9 && b2 >= 0x87 && b2 <= 0x8E) return true;
    }
    return false;
}

void DrawMarker(QPainter& p, std::size_t index, bool opening) {
    // A 2 by 2 square at x -99991 (opening) or -99992 (closing) and y -(1000000 + index), so
    // ParseMarker can read both numbers back from the content stream.
    p.fillRect(QRectF(double(opening ? kOpenX : kCloseX), -double(kIndexBase + long(index)), 2, 2), Qt::black);
}

// Loads the whole file, rewrites it in memory, writes it to path plus ".tmp" and renames that over
// path, so the original is touched only by the rename. No texts means nothing to do and true.
bool AddActualText(const std::string& path, const std::vector<std::string>& texts) {
    if (texts.empty()) return true;
    std::string d;
    {
        std::ifstream f(path, std::ios::binary);
        if (!f) return false;
        std::ostringstream ss;
        ss << f.rdbuf();
        d = ss.str();
    }
    if (!AddActualText(d, texts)) return false;
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f.write(d.data(), std::streamsize(d.size()));
        if (!f) {
            // A failed write removes the partial temporary file.
            std::remove(tmp.c_str());
            return false;
        }
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Returns false, with d unchanged, when startxref, the single xref subsection or the trailer is
// not where expected, when no stream held a marker, or when a marker could not be replaced.
bool AddActualText(std::string& d, const std::vector<std::string>& texts) {
    if (texts.empty()) return true;
    // The cross-reference table gives every object's offset.
    std::size_t sx = d.rfind("startxref");
    if (sx == std::string::npos) return false;
    // 9 is the length of "startxref"; the number after it is the xref table's byte offset.
    std::size_t i = sx + 9;
    long xref = ReadNumber(d, i);
    if (xref <= 0 || std::size_t(xref) >= d.size() || d.compare(std::size_t(xref), 4, "xref") != 0) return false;
    i = std::size_t(xref) + 4;
    long first = ReadNumber(d, i), count = ReadNumber(d, i);
    // Only one subsection starting at object 0 is read; count must cover object 0 and at least one
    // more, and is capped before the offset vector is sized by it.
    if (first != 0 || count <= 1 || count > 10000000) return false;
    std::map<std::size_t, long> objAt;  // offset -> object number
    std::vector<std::size_t> offset(std::size_t(count), 0);
    for (long k = 0; k < count; ++k) {
        long off = ReadNumber(d, i);
        // The generation number is read and dropped; an entry of kind n is in use, any other kind
        // is treated as free.
        ReadNumber(d, i);
        while (i < d.size() && d[i] == ' ') ++i;
        if (i >= d.size()) return false;
        char kind = d[i++];
        if (kind == 'n') {
            // In-use objects must lie before the xref table, since each body is cut from its
            // offset up to the next one.
            if (off <= 0 || std::size_t(off) >= std::size_t(xref)) return false;
            offset[std::size_t(k)] = std::size_t(off);
            objAt[std::size_t(off)] = k;
        }
    }
    std::size_t trailer = d.find("trailer", i);
    // The trailer must sit between the table and startxref; its text is copied unchanged into the
    // new file.
    if (trailer == std::string::npos || trailer > sx) return false;
    if (objAt.empty()) return false;

    // Object bodies in file order.
    std::map<long, std::string> body;
    for (auto it = objAt.begin(); it != objAt.end(); ++it) {
        auto next = std::next(it);
        // A body runs up to the next object in file order, the last one up to the xref table, so
        // bytes between objects stay with the object before them.
        std::size_t end = next == objAt.end() ? std::size_t(xref) : next->first;
        body[it->second] = d.substr(it->first, end - it->first);
    }
    bool changed = false;
    std::map<long, std::size_t> newLength;  // length objects to rewrite
    for (auto& [num, b] : body) {
        // Stream data lies between "stream\n" and the last "endstream"; the dictionary is
        // everything before it.
        std::size_t s = b.find("stream\n");
        std::size_t e = b.rfind("endstream");
        if (s == std::string::npos || e == std::string::npos || e < s + 7) continue;
        std::string_view dict(b.data(), s);
        // Only Flate streams are read; a /Length1 key marks an embedded font file, which is
        // skipped.
        if (dict.find("/FlateDecode") == std::string_view::npos || dict.find("/Length1") != std::string_view::npos) continue;
        std::string content;
        // The data may include the line end before endstream; inflate stops at its own stream end,
        // so the trailing bytes are not read.
        if (!Inflate(std::string_view(b).substr(s + 7, e - s - 7), content)) continue;
        if (content.find(std::to_string(kOpenX) + " -") == std::string::npos) continue;
        bool here = false;
        // One malformed marker fails the whole file.
        if (!ReplaceMarkers(content, texts, here)) return false;
        if (!here) continue;
        std::string z = Deflate(content);
        std::size_t lp = dict.find("/Length ");
        if (lp == std::string_view::npos) return false;
        std::size_t li = lp + 8;
        // a is the first number after /Length; when "0 R" follows, it names an indirect length
        // object, otherwise a is the length itself.
        long a = ReadNumber(dict, li);
        std::size_t save = li;
        long gen = ReadNumber(dict, li);
        while (li < dict.size() && dict[li] == ' ') ++li;
        std::string head(dict);
        if (gen == 0 && li < dict.size() && dict[li] == 'R') {
            // Indirect lengths are written after all streams, by replacing that object's whole
            // body.
            newLength[a] = z.size();
        } else {
            // Direct length: the new number replaces the old and the dictionary resumes right
            // after it (save), so "/Length 512/Filter" becomes "/Length 430/Filter".
            head = std::string(dict.substr(0, lp)) + "/Length " + std::to_string(z.size()) + std::string(dict.substr(save));
        }
        // The body is rebuilt from the dictionary, so anything after endstream in the old body is
        // replaced by a plain endobj.
        b = head + "stream\n" + z + "\nendstream\nendobj\n";
        changed = true;
    }
    // No stream changed: false, so the path version writes nothing.
    if (!changed) return false;
    for (auto& [num, len] : newLength) {
        // A length object missing from the table counts as malformed.
        if (!body.count(num)) return false;
        body[num] = std::to_string(num) + " 0 obj\n" + std::to_string(len) + "\nendobj\n";
    }
    // The header before the first object is kept; bodies follow in their old file order, each new
    // offset noted per object number.
    std::string out = d.substr(0, objAt.begin()->first);
    std::vector<std::size_t> at(std::size_t(count), 0);
    for (auto& [off, num] : objAt) {
        at[std::size_t(num)] = out.size();
        out += body[num];
    }
    const std::size_t newXref = out.size();
    // One subsection from 0 with the old count; entry 0 heads the free list.
    out += "xref\n0 " + std::to_string(count) + "\n0000000000 65535 f \n";
    char line[32];
    for (long k = 1; k < count; ++k) {
        // Objects that were free stay free.
        if (offset[std::size_t(k)] == 0) {
            out += "0000000000 65535 f \n";
            continue;
        }
        // Each entry is exactly 20 bytes: ten-digit offset, generation, n, space and newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at[std::size_t(k)]);
        out += line;
    }
    // The trailer dictionary is copied as it was; its /Size still fits since count is unchanged.
    out += d.substr(trailer, sx - trailer);
    out += "startxref\n" + std::to_string(newXref) + "\n%%EOF\n";
    d.swap(out);
    return true;
}

}  // namespace jw::report::pdftext
