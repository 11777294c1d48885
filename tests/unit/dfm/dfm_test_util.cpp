/*
 * Test helpers that locate fixture files under the built-in JW_FIXTURES_DIR and read them whole in
 * binary mode. Bytes grows one string: raw bytes, strings as written, strings after one length
 * byte, and little-endian integers. Each builder call returns the builder, so calls chain.
 */
#include "dfm_test_util.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dfmtest {

std::string FixturePath(const std::string& name) { return std::string(JW_FIXTURES_DIR) + "/dfm/" + name; }

std::string ReadFixture(const std::string& name) {
    std::ifstream in(FixturePath(name), std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes& Bytes::raw(std::initializer_list<int> bytes) {
    for (int b : bytes) data += char(static_cast<unsigned char>(b));
    return *this;
}

Bytes& Bytes::str(const std::string& s) {
    data += s;
    return *this;
}

Bytes& Bytes::shortStr(const std::string& s) {
    // The length keeps only its low 8 bits, so a 256-byte string gets length byte 0.
    data += char(static_cast<unsigned char>(s.size()));
    data += s;
    return *this;
}

Bytes& Bytes::le(unsigned long long v, int width) {
    // Emits the low width bytes, lowest first: le(100, 4) appends 64 00 00 00.
    for (int i = 0; i < width; ++i) data += char(static_cast<unsigned char>(v >> (8 * i)));
    return *this;
}

}  // namespace dfmtest
