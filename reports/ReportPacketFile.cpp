/*
 * Serialises a Packet to a binary string and back, and saves or loads that string as a file.
 * EncodePacket writes a magic tag and version, the field definitions, then each row as a type byte
 * and payload per field. DecodePacket reads the same layout through Reader, which throws on any
 * read past the end. It rejects an unknown tag, version, field type or value kind, and any
 * trailing bytes. SavePacketToFile writes to a side file and renames it over the target.
 */
#include "reports/ReportPacketFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace {

constexpr std::string_view kMagic = "JWPACKET";
constexpr std::uint32_t kVersion = 1;

// Copies the value's bytes as they lie in memory, so the numbers keep the writing machine's byte
// order.
template <class T>
void Put(std::string& out, T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.append(b, sizeof(T));
}

// A 32-bit length followed by the bytes, so "id" takes 6 bytes.
void PutStr(std::string& out, std::string_view s) {
    Put<std::uint32_t>(out, std::uint32_t(s.size()));
    out.append(s);
}

class Reader {
public:
    explicit Reader(std::string_view d) : d_(d) {}
    template <class T>
    T Get() {
        Need(sizeof(T));
        T v;
        std::memcpy(&v, d_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }
    std::string Str() {
        const auto n = Get<std::uint32_t>();
        Need(n);
        std::string s(d_.substr(pos_, n));
        pos_ += n;
        return s;
    }
    std::string_view Raw(std::size_t n) {
        Need(n);
        std::string_view s = d_.substr(pos_, n);
        pos_ += n;
        return s;
    }
    bool AtEnd() const { return pos_ == d_.size(); }

private:
    // pos_ never passes d_.size(), so the subtraction cannot wrap, and a huge length is rejected
    // before Str copies anything.
    void Need(std::size_t n) const {
        if (d_.size() - pos_ < n) throw std::runtime_error("The data packet is cut short");
    }
    std::string_view d_;
    std::size_t pos_ = 0;
};

}  // namespace

std::string EncodePacket(const jw::Packet& p) {
    // The header is 16 bytes (8 magic, 4 version, 4 field count); a packet with no fields and no
    // rows encodes to 24 bytes, adding the 8-byte row count.
    std::string out(kMagic);
    Put<std::uint32_t>(out, kVersion);
    Put<std::uint32_t>(out, std::uint32_t(p.fields.size()));
    for (const jw::FieldDef& f : p.fields) {
        PutStr(out, f.name);
        PutStr(out, f.originTable);
        PutStr(out, f.originColumn);
        Put<std::uint8_t>(out, std::uint8_t(f.type));
        Put<std::int32_t>(out, f.size);
        Put<std::int32_t>(out, f.decimals);
        // key, nullable and autoIncrement are bits 1, 2 and 4 of one byte, so a key that is also
        // nullable gives 3.
        Put<std::uint8_t>(out, std::uint8_t((f.key ? 1 : 0) | (f.nullable ? 2 : 0) | (f.autoIncrement ? 4 : 0)));
    }
    Put<std::uint64_t>(out, p.rows.size());
    for (const jw::Row& r : p.rows) {
        for (std::size_t i = 0; i < p.fields.size(); ++i) {
            // A row shorter than the field list is padded with Null, and cells beyond it are not
            // written, so every row decodes to exactly fields.size() values.
            const jw::Value v = i < r.size() ? r[i] : jw::Value();
            Put<std::uint8_t>(out, std::uint8_t(v.type()));
            switch (v.type()) {
            case jw::ValueType::Null: break;
            case jw::ValueType::Boolean: Put<std::uint8_t>(out, v.asBool() ? 1 : 0); break;
            case jw::ValueType::Int32: Put<std::int32_t>(out, std::int32_t(v.asInt())); break;
            case jw::ValueType::Int64: Put<std::int64_t>(out, v.asInt()); break;
            case jw::ValueType::Double: Put<double>(out, v.asFloat()); break;
            case jw::ValueType::DateTime: Put<double>(out, v.asDateTime().value); break;
            case jw::ValueType::Decimal:
            // A Decimal is stored as its text and decodes back into a Decimal built from that
            // text.
            case jw::ValueType::Text: PutStr(out, v.type() == jw::ValueType::Text ? v.text() : v.asText()); break;
            case jw::ValueType::Bytes: PutStr(out, v.bytes().data); break;
            }
        }
    }
    return out;
}

jw::Packet DecodePacket(std::string_view data) {
    Reader in(data);
    // The tag is checked first, so a short or foreign buffer fails here before anything else is
    // read.
    if (in.Raw(kMagic.size()) != kMagic) throw std::runtime_error("Not a data packet");
    if (in.Get<std::uint32_t>() != kVersion) throw std::runtime_error("Unknown data packet version");
    jw::Packet p;
    const auto fields = in.Get<std::uint32_t>();
    for (std::uint32_t i = 0; i < fields; ++i) {
        jw::FieldDef f;
        f.name = in.Str();
        f.originTable = in.Str();
        f.originColumn = in.Str();
        const auto type = in.Get<std::uint8_t>();
        // Any type byte above FieldType::Boolean's value is refused.
        if (type > std::uint8_t(jw::FieldType::Boolean)) throw std::runtime_error("Unknown field type in data packet");
        f.type = jw::FieldType(type);
        f.size = in.Get<std::int32_t>();
        f.decimals = in.Get<std::int32_t>();
        const auto flags = in.Get<std::uint8_t>();
        f.key = flags & 1;
        f.nullable = flags & 2;
        f.autoIncrement = flags & 4;
        p.fields.push_back(std::move(f));
    }
    const auto rows = in.Get<std::uint64_t>();
    for (std::uint64_t r = 0; r < rows; ++r) {
        jw::Row row;
        row.reserve(fields);
        for (std::uint32_t i = 0; i < fields; ++i) {
            // The value kind stored with each cell, not the field's declared type, decides what
            // the cell becomes.
            switch (jw::ValueType(in.Get<std::uint8_t>())) {
            case jw::ValueType::Null: row.emplace_back(); break;
            case jw::ValueType::Boolean: row.emplace_back(in.Get<std::uint8_t>() != 0); break;
            case jw::ValueType::Int32: row.emplace_back(int(in.Get<std::int32_t>())); break;
            case jw::ValueType::Int64: row.emplace_back(in.Get<std::int64_t>()); break;
            case jw::ValueType::Double: row.emplace_back(in.Get<double>()); break;
            case jw::ValueType::DateTime: row.emplace_back(jw::DateTime(in.Get<double>())); break;
            case jw::ValueType::Decimal: row.emplace_back(jw::Decimal{in.Str()}); break;
            case jw::ValueType::Text: row.emplace_back(in.Str()); break;
            case jw::ValueType::Bytes: row.emplace_back(jw::Bytes{in.Str()}); break;
            default: throw std::runtime_error("Unknown value kind in data packet");
            }
        }
        p.rows.push_back(std::move(row));
    }
    // Bytes left over after the last row make the whole packet invalid.
    if (!in.AtEnd()) throw std::runtime_error("Data after the end of the data packet");
    return p;
}

void SavePacketToFile(const jw::Packet& p, const std::string& path) {
    const std::string data = EncodePacket(p);
    // The target changes only through the final rename, so a failed write leaves any earlier file
    // at path as it was.
    const std::string tmp = path + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), std::streamsize(data.size()));
        out.close();
        // close flushes, so checking the stream after it catches both write and flush failures;
        // the partial side file is removed before throwing.
        if (!out) {
            std::remove(tmp.c_str());
            throw std::runtime_error("Cannot write " + path + ": " + std::strerror(errno));
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        // errno is saved first because std::remove may change it.
        const int err = errno;
        std::remove(tmp.c_str());
        throw std::runtime_error("Cannot write " + path + ": " + std::strerror(err));
    }
}

jw::Packet LoadPacketFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + path);
    // The whole file is read into memory, and DecodePacket's errors pass through unchanged.
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    return DecodePacket(data);
}
