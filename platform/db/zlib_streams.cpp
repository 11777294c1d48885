// The client library compresses and uncompresses every protocol packet with zlib's one-shot
// compress2/uncompress, which set up and tear down a whole deflate (about 270 KB) or inflate state
// per packet. Each packet must stay a zlib stream of its own, so no state may carry over from one
// packet to the next; but the set-up can: these definitions take the place of zlib's in the
// process and keep one stream per thread, reset between calls (deflateReset/inflateReset give
// the same output as a fresh stream). Results and return codes are zlib's own.
#include <zlib.h>

#include <climits>

namespace {

struct Deflater {
    z_stream s{};
    int level = INT_MIN;   // none set up yet
    ~Deflater() {
        if (level != INT_MIN) deflateEnd(&s);
    }
    // A stream at `level`, ready for a new input; false when zlib cannot set one up.
    bool ready(int lvl) {
        if (level == lvl) return deflateReset(&s) == Z_OK;
        if (level != INT_MIN) deflateEnd(&s);
        s = z_stream{};
        level = INT_MIN;
        if (deflateInit(&s, lvl) != Z_OK) return false;
        level = lvl;
        return true;
    }
};

struct Inflater {
    z_stream s{};
    bool set = false;
    ~Inflater() {
        if (set) inflateEnd(&s);
    }
    bool ready() {
        if (set) return inflateReset(&s) == Z_OK;
        s = z_stream{};
        if (inflateInit(&s) != Z_OK) return false;
        set = true;
        return true;
    }
};

thread_local Deflater deflater;
thread_local Inflater inflater;

}  // namespace

namespace jw::detail {
// Referenced by the session so that these definitions are linked into every program using it.
int ZlibStreamsLinked() { return 1; }
}  // namespace jw::detail

extern "C" {

int compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level) {
    const uInt max = (uInt)-1;
    uLong left = *destLen;
    *destLen = 0;
    Deflater& d = deflater;
    if (level < Z_DEFAULT_COMPRESSION || level > 9) return Z_STREAM_ERROR;
    if (!d.ready(level)) {
        d.level = INT_MIN;
        return Z_MEM_ERROR;
    }
    z_stream& stream = d.s;
    stream.next_out = dest;
    stream.avail_out = 0;
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = 0;
    int err;
    do {
        if (stream.avail_out == 0) {
            stream.avail_out = left > (uLong)max ? max : (uInt)left;
            left -= stream.avail_out;
        }
        if (stream.avail_in == 0) {
            stream.avail_in = sourceLen > (uLong)max ? max : (uInt)sourceLen;
            sourceLen -= stream.avail_in;
        }
        err = deflate(&stream, sourceLen ? Z_NO_FLUSH : Z_FINISH);
    } while (err == Z_OK);
    *destLen = stream.total_out;
    return err == Z_STREAM_END ? Z_OK : err;
}

int compress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
    return compress2(dest, destLen, source, sourceLen, Z_DEFAULT_COMPRESSION);
}

int uncompress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong* sourceLen) {
    const uInt max = (uInt)-1;
    uLong len = *sourceLen, left;
    Byte buf[1];   // for detection of incomplete stream when *destLen == 0
    if (*destLen) {
        left = *destLen;
        *destLen = 0;
    } else {
        left = 1;
        dest = buf;
    }
    Inflater& in = inflater;
    if (!in.ready()) {
        in.set = false;
        return Z_MEM_ERROR;
    }
    z_stream& stream = in.s;
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = 0;
    stream.next_out = dest;
    stream.avail_out = 0;
    int err;
    do {
        if (stream.avail_out == 0) {
            stream.avail_out = left > (uLong)max ? max : (uInt)left;
            left -= stream.avail_out;
        }
        if (stream.avail_in == 0) {
            stream.avail_in = len > (uLong)max ? max : (uInt)len;
            len -= stream.avail_in;
        }
        err = inflate(&stream, Z_NO_FLUSH);
    } while (err == Z_OK);
    *sourceLen -= len + stream.avail_in;
    if (dest != buf)
        *destLen = stream.total_out;
    else if (stream.total_out && err == Z_BUF_ERROR)
        left = 1;
    return err == Z_STREAM_END ? Z_OK
           : err == Z_NEED_DICT ? Z_DATA_ERROR
           : err == Z_BUF_ERROR && left + stream.avail_out ? Z_DATA_ERROR
                                                           : err;
}

int uncompress(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen) {
    return uncompress2(dest, destLen, source, &sourceLen);
}

}  // extern "C"
