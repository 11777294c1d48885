// The protocol's compression keeps one zlib stream per thread: every call still gives what a
// fresh stream gives, bytes and return codes, whatever came before it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace jw::detail {
// The first test requires this to return 1 before it compares any output.
int ZlibStreamsLinked();
}

namespace {

// What a stream of its own makes of the input.
std::string FreshDeflate(const std::string& in, int level) {
    // Zero-initialising leaves zalloc, zfree and opaque null, so deflateInit uses zlib's default
    // allocator.
    z_stream s{};
    EXPECT_EQ(deflateInit(&s, level), Z_OK);
    // deflateBound leaves enough room for a single Z_FINISH call to end the stream; with less
    // room, deflate would not return Z_STREAM_END.
    std::string out(deflateBound(&s, in.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = uInt(in.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // total_out counts only the bytes written, so the spare room from deflateBound is cut away.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

}  // namespace

TEST(ZlibStreams, EachCallGivesWhatAFreshStreamGives) {
    ASSERT_EQ(jw::detail::ZlibStreamsLinked(), 1);
    // A fixed seed gives the same noise inputs on every run.
    std::mt19937 rnd(7);
    // These are the edge sizes: nothing, one byte, and a long run of a single byte.
    std::vector<std::string> inputs = {"", "a", std::string(100000, 'x')};
    for (size_t n : {17u, 1000u, 70000u}) {
        std::string noise(n, '\0'), text;
        for (char& c : noise) c = char(rnd());
        // Statements that repeat with i % 97 give compressible text, unlike the random noise.
        for (size_t i = 0; i < n; ++i) text += "select * from ovst where vn = '64030" + std::to_string(i % 97) + "';";
        inputs.push_back(noise);
        inputs.push_back(text);
    }
    // The default level comes back after levels 1 and 9, so a reused stream must not carry over
    // the earlier level's state.
    for (int level : {Z_DEFAULT_COMPRESSION, 1, 9, Z_DEFAULT_COMPRESSION}) {
        for (const std::string& in : inputs) {
            uLongf len = compressBound(uLong(in.size()));
            std::string packed(len, '\0');
            ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &len,
                                reinterpret_cast<const Bytef*>(in.data()), uLong(in.size()), level),
                      Z_OK);
            packed.resize(len);
            // compress2 must match a fresh deflate byte for byte at the same level.
            EXPECT_EQ(packed, FreshDeflate(in, level)) << in.size() << " at level " << level;
            uLongf back = uLongf(in.size());
            // The buffer is one byte longer than the input, so back, not the buffer size, shows
            // how much came out.
            std::string out(in.size() + 1, '\0');
            back = uLongf(out.size());
            ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &back,
                                 reinterpret_cast<const Bytef*>(packed.data()), uLong(packed.size())),
                      Z_OK);
            out.resize(back);
            EXPECT_EQ(out, in);
        }
    }
}

// The failing calls come first; the later successful uncompress checks that an earlier failure
// leaves no state behind.
TEST(ZlibStreams, FailuresReportAsZlibReportsThem) {
    const std::string in(5000, 'q');
    uLongf len = 10;   // too small a buffer
    std::string small(len, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(small.data()), &len, reinterpret_cast<const Bytef*>(in.data()),
                        uLong(in.size()), 6),
              Z_BUF_ERROR);
    // Level 42 is outside zlib's range, so compress2 rejects it with Z_STREAM_ERROR.
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(small.data()), &len, reinterpret_cast<const Bytef*>(in.data()),
                        uLong(in.size()), 42),
              Z_STREAM_ERROR);
    uLongf full = compressBound(uLong(in.size()));
    std::string packed(full, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &full, reinterpret_cast<const Bytef*>(in.data()),
                       uLong(in.size())),
              Z_OK);
    packed.resize(full);
    std::string out(in.size(), '\0');
    // Here 100 bytes is far less than the 5000 to be restored.
    uLongf back = 100;   // room for part of it
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &back, reinterpret_cast<const Bytef*>(packed.data()),
                         uLong(packed.size())),
              Z_BUF_ERROR);
    std::string broken = packed;
    // Flipping bits in the middle byte makes the stream undecodable.
    broken[broken.size() / 2] ^= 0x5A;
    back = uLongf(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &back, reinterpret_cast<const Bytef*>(broken.data()),
                         uLong(broken.size())),
              Z_DATA_ERROR);
    back = uLongf(out.size());   // a broken stream leaves the next call unharmed
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &back, reinterpret_cast<const Bytef*>(packed.data()),
                         uLong(packed.size())),
              Z_OK);
    EXPECT_EQ(out, in);
    // With output room to spare, uncompress reports input that ends early as Z_DATA_ERROR.
    back = uLongf(out.size());   // a stream cut short
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &back, reinterpret_cast<const Bytef*>(packed.data()),
                         uLong(packed.size() / 2)),
              Z_DATA_ERROR);
}
