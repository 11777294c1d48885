#pragma once
#include <string>
#include <vector>

namespace dfmtest {

std::string FixturePath(const std::string& name);  // under tests/fixtures/dfm
std::string ReadFixture(const std::string& name);  // whole file as bytes

// Builds binary streams byte by byte in tests.
struct Bytes {
    std::string data;
    Bytes& raw(std::initializer_list<int> bytes);
    Bytes& str(const std::string& s);             // as written, no length
    Bytes& shortStr(const std::string& s);        // length byte + bytes
    Bytes& le(unsigned long long v, int width);   // little-endian
};

}  // namespace dfmtest
