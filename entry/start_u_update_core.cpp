// The window-free part of the updater: the `patch` lookup and the download.
//
// The download speaks HTTP/1.1 itself over a Qt socket, so that it knows exactly how the body was
// framed and when it ended: a file that is executed right after must be the whole file.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "connection/DSDMu.h"
#include "entry/start_u_update.h"
#include "platform/core/strings.h"

namespace {

// Part files are named fileName + ".part-" + six characters, so for "u.exe" the prefix is
// "u.exe.part-" (11 characters), and RemoveStaleUpdateParts accepts only names of exactly 17.
std::string PartPrefix(const std::string& fileName) { return fileName + ".part-"; }
// mkostemp needs exactly six trailing X characters, and it replaces them with the unique part of
// the name.
constexpr std::size_t kPartSuffix = 6;   // mkstemp's XXXXXX

// The new file of one download, locked while it is written: removed again unless it was put in
// place. A killed download leaves it unlocked, and RemoveStaleUpdateParts takes it away.
class PartFile {
public:
    // Creates the part file beside the target, so the later rename stays within one folder. It
    // takes a non-blocking exclusive flock at once; RemoveStaleUpdateParts treats a lock it cannot
    // take as a download still running. Throws std::runtime_error on either failure.
    PartFile(const std::string& folder, const std::string& fileName)
        : path_(folder + PartPrefix(fileName) + std::string(kPartSuffix, 'X')) {
        // O_CLOEXEC keeps this descriptor out of programs started later by exec, the installer
        // among them.
        fd_ = mkostemp(path_.data(), O_CLOEXEC);   // mode 0600, a name nobody else had
        if (fd_ < 0) fail("cannot create");
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) fail("cannot lock");
    }
    // The name is unlinked while the lock is still held and the descriptor closed afterwards, so
    // no cleaner can take the lock on a file that still has its name.
    ~PartFile() {
        if (!placed_) ::unlink(path_.c_str());
        if (fd_ >= 0) ::close(fd_);
    }
    // Owns one descriptor and one path; a copy would unlink and close them twice.
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Repeats short writes until every byte is written and retries calls interrupted by a signal
    // (EINTR). Any other error throws.
    void write(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("cannot write");
            }
            data += n;
            size -= std::size_t(n);
        }
    }
    // Makes it the user's own executable and puts it in place of `target`.
    void place(const std::string& target) {
        // The contents are flushed before the rename, so the target's name never points at a file
        // whose data is not yet written. S_IRWXU leaves mode 0700.
        if (::fsync(fd_) != 0) fail("cannot write");
        if (::fchmod(fd_, S_IRWXU) != 0) fail("cannot make executable");
        // rename replaces an existing target in one step, so an earlier file stays whole until
        // this succeeds.
        if (std::rename(path_.c_str(), target.c_str()) != 0) fail("cannot rename to " + target + " -");
        // Set before the descriptor is closed, so the destructor no longer unlinks anything.
        placed_ = true;
        // fd_ is cleared before the close, so the destructor does not close the same descriptor
        // again.
        const int fd = fd_;
        fd_ = -1;
        ::close(fd);
    }

private:
    // Reads errno while the message is built, e.g. "The download cannot write <path>: " followed
    // by the system's reason.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("The download " + what + " " + path_ + ": " + std::strerror(errno));
    }
    std::string path_;
    int fd_ = -1;
    bool placed_ = false;
};

// Whole seconds are shown in seconds and anything else in milliseconds: 30000 gives "30 s", 1500
// gives "1500 ms".
std::string DurationText(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Only spaces and tabs are removed; a value made only of blanks becomes "".
std::string TrimBlanks(std::string_view s) {
    const std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const std::size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// An empty string does not count as digits, so an empty Content-Length or status code is refused.
bool AllDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

constexpr qsizetype kMaxHead = 64 * 1024;       // status line and headers
constexpr qsizetype kMaxChunkLine = 4096;       // a chunk's size line, a trailer line
constexpr qint64 kSocketBuffer = 1024 * 1024;   // what the socket may hold before it is read

// The parsed status line and header fields of one answer.
struct Head {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> fields;   // lower-case names, values trimmed

    // Returns every value of a field, in order, so callers can tell a missing field from a
    // repeated one (two Content-Lengths, two Locations).
    std::vector<std::string> all(const std::string& name) const {
        std::vector<std::string> values;
        for (const auto& [n, v] : fields)
            if (n == name) values.push_back(v);
        return values;
    }
};

// One download: a chain of requests (redirects) run on a local event loop.
class Download {
public:
    // The strings and the limits are copied, but the progress hooks are kept by reference, so they
    // must outlive run().
    Download(std::string url, std::string folder, std::string fileName, const UpdateProgress& progress,
             const DownloadLimits& limits)
        : url_(std::move(url)), folder_(std::move(folder)), fileName_(std::move(fileName)), progress_(progress),
          limits_(limits) {}

    // Checks the address, arms the timers, sends the first request and runs a local event loop
    // until end() is called. It then turns the outcome into an exception, or moves the part file
    // into place and returns its path.
    std::string run() {
        const QUrl address(QString::fromStdString(url_), QUrl::TolerantMode);
        const QString scheme = address.scheme();   // QUrl keeps scheme and host in lower case
        if (!address.isValid() || (scheme != "http" && scheme != "https") || address.host().isEmpty())
            throw std::runtime_error("Cannot download " + url_ + ": not an http or https address");
        origin_ = address;

        // The timers live on run's stack; stall_ points at one of them only until the loop has
        // ended.
        QTimer stall, total, grace, rate;
        stall.setSingleShot(true);
        total.setSingleShot(true);
        grace.setSingleShot(true);
        stall_ = &stall;
        QObject::connect(&stall, &QTimer::timeout, [this] {
            fail("The download of " + url_ + " stopped: no data for " + DurationText(limits_.stallMs));
        });
        QObject::connect(&total, &QTimer::timeout, [this] {
            fail("The download of " + url_ + " took longer than " + DurationText(limits_.totalMs));
        });
        // The rate is judged only when both the minimum and the window are positive. After the
        // grace period, each window checks windowBytes_: with the defaults, 2048 × 15000 / 1000
        // means at least 30720 bytes in every 15 s.
        if (limits_.minBytesPerSecond > 0 && limits_.rateWindowMs > 0) {
            QObject::connect(&grace, &QTimer::timeout, [this, &rate] {
                windowBytes_ = 0;
                rate.start(limits_.rateWindowMs);
            });
            QObject::connect(&rate, &QTimer::timeout, [this] {
                if (windowBytes_ * 1000 < limits_.minBytesPerSecond * limits_.rateWindowMs)
                    fail("The download of " + url_ + " is too slow: " + std::to_string(windowBytes_) +
                         " bytes in " + DurationText(limits_.rateWindowMs));
                windowBytes_ = 0;
            });
            // A negative grace period is treated as zero, so the first window starts right away.
            grace.start(std::max(0, limits_.graceMs));
        }
        total.start(limits_.totalMs);

        // Runs before this download's own part file exists. A part file held by another running
        // download keeps its lock and is left alone.
        RemoveStaleUpdateParts(folder_, fileName_);
        // request() can already fail here (https unavailable), setting ended_ without a loop,
        // which is why exec is skipped in that case.
        request(address);

        QEventLoop loop;
        loop_ = &loop;
        // Timers and sockets keep working while clicks and key presses wait.
        if (!ended_) loop.exec(QEventLoop::ExcludeUserInputEvents);
        loop_ = nullptr;
        stall_ = nullptr;
        // Every socket is detached and aborted, so no late signal reaches this Download. They are
        // deleted only with sockets_.
        for (auto& s : sockets_) {
            QObject::disconnect(s.get(), nullptr, nullptr, nullptr);
            s->abort();
        }
        // The application is quitting (its exit ends every event loop): what came so far is not
        // the whole installer.
        if (!ended_) throw std::runtime_error("The download of " + url_ + " was interrupted");
        if (!error_.empty()) throw std::runtime_error(error_);
        // A 200 answer with Content-Length 0 ends without a part file and is reported here as
        // empty.
        if (!part_ || received_ == 0) throw std::runtime_error("The download of " + url_ + " is empty");
        // Now nothing more will come, so a body shorter than four bytes that merely began like
        // ELF's magic is refused here, although it passed while streaming.
        if (!IsProgramStart(prefix_, true))
            throw std::runtime_error("The download of " + url_ + " is not a program (it starts neither with ELF nor with #!)");
        // The folder is joined without a separator, so it must end with one.
        const std::string target = folder_ + fileName_;
        part_->place(target);
        return target;
    }

private:
    // The parser's states for one answer: the head, a body of known length, or the steps of a
    // chunked body.
    enum class Stage { Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };

    // ELF's magic or "#!", judged on what came so far (`whole`: nothing more will come).
    static bool IsProgramStart(const std::string& prefix, bool whole) {
        static const std::string elf = "\x7f" "ELF";
        // Fewer bytes than the magic count only when they are its beginning and more may follow.
        // For "#!", a lone "#", or nothing yet, pass only while not whole.
        const bool elfSoFar = prefix.size() >= elf.size() ? prefix.compare(0, elf.size(), elf) == 0
                                                           : elf.compare(0, prefix.size(), prefix) == 0 && !whole;
        const bool script = prefix.size() >= 2 ? prefix.compare(0, 2, "#!") == 0 : (prefix == "#" || prefix.empty()) && !whole;
        return elfSoFar || script;
    }

    // Resets the parse state for a new answer and opens a fresh socket. The request text is sent
    // from the connected or encrypted signal, and the stall timer also covers connecting.
    void request(const QUrl& address) {
        current_ = address;
        stage_ = Stage::Head;
        buffer_.clear();
        // Only the path and query are sent; an empty path becomes "/".
        QByteArray target = address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (target.isEmpty()) target = "/";
        QByteArray host = address.host(QUrl::FullyEncoded).toLatin1();
        // An IPv6 literal is bracketed in Host, and a port appears only when the address gives
        // one.
        if (host.contains(':')) host = "[" + host + "]";
        if (address.port() != -1) host += ":" + QByteArray::number(address.port());
        // Accept-Encoding: identity keeps the body's bytes equal to the file's bytes; Connection:
        // close gives one answer per connection.
        const QByteArray text = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                "\r\nUser-Agent: Jabwell-Updater\r\nAccept: */*\r\n"
                                "Accept-Encoding: identity\r\nConnection: close\r\n\r\n";
        QTcpSocket* socket = nullptr;
        if (address.scheme() == "https") {
#if QT_CONFIG(ssl)
            // The failure path returns before the stall timer is started.
            if (!QSslSocket::supportsSsl()) return fail("Cannot download " + url_ + ": https is not available here");
            auto* ssl = new QSslSocket();
            // sockets_ owns each socket; its last element is the only one whose signals are
            // handled.
            sockets_.emplace_back(ssl);
            socket = ssl;
            listen(socket);
            QObject::connect(ssl, &QSslSocket::encrypted, [ssl, text] { ssl->write(text); });
            // Port 443 is used when the address gives none, and 80 for http below.
            ssl->connectToHostEncrypted(address.host(), quint16(address.port(443)));
#else
            return fail("Cannot download " + url_ + ": https is not available here");
#endif
        } else {
            sockets_.emplace_back(new QTcpSocket());
            socket = sockets_.back().get();
            listen(socket);
            QObject::connect(socket, &QTcpSocket::connected, [socket, text] { socket->write(text); });
            socket->connectToHost(address.host(), quint16(address.port(80)));
        }
        stall_->start(limits_.stallMs);
    }

    // What a request's socket tells, before it connects.
    void listen(QTcpSocket* socket) {
        // Limits what Qt buffers unread to 1 MiB, so a fast server cannot fill memory ahead of the
        // disk writes.
        socket->setReadBufferSize(kSocketBuffer);
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { read(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, [this, socket] { closed(socket); });
        // Signals from superseded or finished sockets are ignored. A remote close goes to
        // closed(), which judges whether the body was complete.
        QObject::connect(socket, &QTcpSocket::errorOccurred, [this, socket](QAbstractSocket::SocketError e) {
            if (!active(socket)) return;
            if (e == QAbstractSocket::RemoteHostClosedError) return closed(socket);
            fail("The download of " + url_ + " failed: " + socket->errorString().toStdString());
        });
    }

    // The first failure wins; later calls keep its message.
    void fail(std::string why) {
        if (ended_) return;
        error_ = std::move(why);
        end();
    }
    // Only the stall timer is stopped here. The other timers die with run's stack frame, and their
    // fail calls return early once ended_ is set.
    void end() {
        ended_ = true;
        if (stall_) stall_->stop();
        if (loop_) loop_->quit();
    }
    // Only the newest socket counts, and only until the download ended.
    bool active(QTcpSocket* socket) const { return !ended_ && !sockets_.empty() && sockets_.back().get() == socket; }

    // Reads in 64 KiB pieces. Each piece restarts the stall timer and counts toward the rate
    // window, and the loop stops as soon as the parser ends the download.
    void read(QTcpSocket* socket) {
        while (active(socket) && socket->bytesAvailable() > 0) {
            const QByteArray data = socket->read(64 * 1024);
            if (data.isEmpty()) break;
            windowBytes_ += data.size();
            stall_->start(limits_.stallMs);
            take(data);
        }
    }

    // Drains what is still buffered before judging by the stage. E.g. with Content-Length 1000 and
    // 600 bytes received, the message is "ended after 600 of 1000 bytes".
    void closed(QTcpSocket* socket) {
        if (!active(socket)) return;
        read(socket);
        if (!active(socket)) return;
        if (stage_ == Stage::Done) return;
        if (stage_ == Stage::Head)
            return fail("The download of " + url_ + " failed: the server closed the connection without an answer");
        if (stage_ == Stage::Length)
            return fail("The download of " + url_ + " ended after " + std::to_string(received_) + " of " +
                        std::to_string(length_) + " bytes");
        fail("The download of " + url_ + " ended before its last chunk, after " + std::to_string(received_) + " bytes");
    }

    // Bytes off the socket, in order.
    void take(const QByteArray& data) {
        // Once the length is known, bytes go straight to the body without passing through buffer_.
        if (stage_ == Stage::Length) return body(data.constData(), data.size());
        buffer_ += data;
        while (!ended_ && stage_ != Stage::Done) {
            switch (stage_) {
            case Stage::Head: {
                const qsizetype end = buffer_.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (buffer_.size() > kMaxHead) return fail("The download of " + url_ + " failed: the answer's headers are too long");
                    return;
                }
                const QByteArray headText = buffer_.left(end);
                buffer_.remove(0, end + 4);
                // false means the download ended or a redirect started a new request that reset
                // buffer_, so nothing left here may be parsed. An interim 1xx answer returns true
                // with the stage still Head, and the next head is parsed.
                if (!head(headText)) return;
                break;
            }
            case Stage::Length: {
                // Body bytes that arrived together with the head are passed on once, and the stage
                // has already switched.
                const QByteArray rest = std::exchange(buffer_, {});
                body(rest.constData(), rest.size());
                return;
            }
            case Stage::ChunkSize: {
                const std::optional<QByteArray> line = takeLine();
                if (!line) return;
                const qsizetype semicolon = line->indexOf(';');
                const QByteArray size = (semicolon < 0 ? *line : line->left(semicolon)).trimmed();
                // At most 15 hex digits, so the value stays below 2^60 and fits in qint64. Chunk
                // extensions after ';' are ignored.
                bool ok = !size.isEmpty() && size.size() <= 15;
                for (char c : size) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
                const qint64 n = ok ? size.toLongLong(&ok, 16) : 0;
                if (!ok || n < 0) return fail("The download of " + url_ + " failed: a chunk's size cannot be read");
                chunkLeft_ = n;
                stage_ = n == 0 ? Stage::Trailer : Stage::ChunkData;
                break;
            }
            case Stage::ChunkData: {
                if (buffer_.isEmpty()) return;
                // Takes no more than the chunk still lacks; the rest of the buffer belongs to the
                // chunk's closing CRLF and what follows.
                const qsizetype n = qsizetype(std::min<qint64>(chunkLeft_, buffer_.size()));
                body(buffer_.constData(), n);
                buffer_.remove(0, n);
                chunkLeft_ -= n;
                if (chunkLeft_ == 0) stage_ = Stage::ChunkEnd;
                break;
            }
            case Stage::ChunkEnd: {
                const std::optional<QByteArray> line = takeLine();
                if (!line) return;
                // The data of each chunk must be followed directly by an empty line.
                if (!line->isEmpty()) return fail("The download of " + url_ + " failed: a chunk is longer than it says");
                stage_ = Stage::ChunkSize;
                break;
            }
            case Stage::Trailer: {
                const std::optional<QByteArray> line = takeLine();
                if (!line) return;
                // Trailer fields are skipped, and the empty line after them completes the body.
                if (line->isEmpty()) finished();
                break;
            }
            case Stage::Done:
                return;
            }
        }
    }

    // Returns the next line without its CRLF, or nothing while it is incomplete. Over 4096 bytes
    // without CRLF fails; callers then return, and ended_ stops the loop.
    std::optional<QByteArray> takeLine() {
        const qsizetype end = buffer_.indexOf("\r\n");
        if (end < 0) {
            if (buffer_.size() > kMaxChunkLine) fail("The download of " + url_ + " failed: a chunk line is too long");
            return std::nullopt;
        }
        QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 2);
        return line;
    }

    // The answer's head: a redirect is followed, anything but a whole program's answer is refused.
    bool head(const QByteArray& text) {
        Head h;
        const QList<QByteArray> lines = text.split('\n');
        const QByteArray status = lines.value(0).trimmed();
        const QList<QByteArray> parts = status.split(' ');
        // The status line must begin with "HTTP/1." and have a three-digit code as its second
        // word.
        if (!status.startsWith("HTTP/1.") || parts.size() < 2 || parts[1].size() != 3 || !AllDigits(parts[1].toStdString())) {
            fail("The download of " + url_ + " failed: the server's answer is not HTTP");
            return false;
        }
        h.status = parts[1].toInt();
        // The reason follows "HTTP/1.x" plus a space and three digits: for "HTTP/1.1 404 Not
        // Found" that is mid(12), trimmed to "Not Found".
        h.reason = status.mid(parts[0].size() + 1 + 3).trimmed().toStdString();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            // Lines were split on LF, so a trailing CR is dropped here.
            if (line.endsWith('\r')) line.chop(1);
            const qsizetype colon = line.indexOf(':');
            // Continuation lines that begin with a blank, lines without a name before ':', and
            // names containing spaces are all refused.
            if (line.startsWith(' ') || line.startsWith('\t') || colon <= 0 || line.left(colon).contains(' ')) {
                fail("The download of " + url_ + " failed: the answer has a malformed header");
                return false;
            }
            h.fields.emplace_back(jw::LowerCase(line.left(colon).toStdString()), TrimBlanks(line.mid(colon + 1).toStdString()));
        }
        if (h.status >= 100 && h.status < 200 && h.status != 101) return true;   // an interim answer; the real one follows

        // Redirects are followed; the return of false stops parsing of the old answer.
        if (h.status == 301 || h.status == 302 || h.status == 303 || h.status == 307 || h.status == 308) {
            redirect(h);
            return false;
        }
        if (h.status != 200) {
            fail("The server answered " + std::to_string(h.status) + (h.reason.empty() ? "" : " " + h.reason) + " for " + url_);
            return false;
        }
        // Only the media type before any ';' is compared.
        for (const std::string& type : h.all("content-type"))
            if (jw::SameText(TrimBlanks(type.substr(0, type.find(';'))), "text/html")) {
                fail("The download of " + url_ + " is a web page (text/html), not a program");
                return false;
            }
        const std::vector<std::string> lengths = h.all("content-length");
        const std::vector<std::string> codings = h.all("transfer-encoding");
        // Exactly one Transfer-Encoding, chunked, is accepted, and never together with
        // Content-Length.
        if (!codings.empty()) {
            if (codings.size() != 1 || !jw::SameText(codings[0], "chunked")) {
                fail("The download of " + url_ + " failed: the transfer coding " + codings[0] + " is not supported");
                return false;
            }
            if (!lengths.empty()) {
                fail("The download of " + url_ + " failed: the answer gives both chunks and a Content-Length");
                return false;
            }
            stage_ = Stage::ChunkSize;
            beginWork(0);
            return true;
        }
        if (lengths.size() > 1) {
            fail("The download of " + url_ + " failed: the answer gives more than one Content-Length");
            return false;
        }
        if (lengths.empty()) {
            fail("The download of " + url_ + " gives no length: a body that ends when the connection closes may be cut short");
            return false;
        }
        // At most 18 digits, so std::stoll cannot overflow (10^18 is below 2^63).
        if (!AllDigits(lengths[0]) || lengths[0].size() > 18) {
            fail("The download of " + url_ + " failed: its Content-Length '" + lengths[0] + "' cannot be read");
            return false;
        }
        length_ = std::stoll(lengths[0]);
        beginWork(length_);
        // An empty body ends here without a part file, and run() reports it as empty.
        if (length_ == 0) {
            finished();
            return false;
        }
        stage_ = Stage::Length;
        return true;
    }

    // Needs exactly one non-empty Location. A relative one is resolved against the current
    // address, and the result must keep the first address's scheme and host.
    void redirect(const Head& h) {
        const std::vector<std::string> locations = h.all("location");
        if (locations.size() != 1 || locations[0].empty())
            return fail("The download of " + url_ + " was redirected without one clear address");
        if (++redirects_ > limits_.maxRedirects)
            return fail("The download of " + url_ + " was redirected more than " + std::to_string(limits_.maxRedirects) +
                        " times");
        const QUrl next = current_.resolved(QUrl(QString::fromStdString(locations[0]), QUrl::StrictMode));
        if (!next.isValid() || next.scheme() != origin_.scheme() ||
            next.host() != origin_.host())
            return fail("The download of " + url_ + " was redirected to " + locations[0] +
                        ": only the same host and scheme are followed");
        // The answer that redirected is done with (its handler is still running: no delete here).
        QTcpSocket* done = sockets_.back().get();
        QObject::disconnect(done, nullptr, nullptr, nullptr);
        done->abort();
        request(next);
    }

    // Progress hooks may throw; this never stops the download.
    void beginWork(qint64 total) {
        try {
            if (progress_.workBegin) progress_.workBegin(total);
        } catch (...) {
            // the progress shown never stops the download
        }
    }

    // For each piece: it is checked against Content-Length, its first four bytes are checked as a
    // program start, and it is written, counted and reported. A body of known length ends exactly
    // at its last byte.
    void body(const char* data, qsizetype size) {
        if (size <= 0) return;
        if (stage_ == Stage::Length && received_ + size > length_)
            return fail("The download of " + url_ + " failed: the body is longer than its Content-Length " +
                        std::to_string(length_));
        // Only the first four bytes are collected. A first piece of "#!" alone passes, and the
        // next piece fills the prefix.
        if (prefix_.size() < 4) {
            prefix_.append(data, std::size_t(std::min<qsizetype>(size, qsizetype(4 - prefix_.size()))));
            if (!IsProgramStart(prefix_, false))
                return fail("The download of " + url_ + " is not a program (it starts neither with ELF nor with #!)");
        }
        try {
            // The part file is created with the first body byte, so an answer refused earlier
            // leaves no file.
            if (!part_) part_ = std::make_unique<PartFile>(folder_, fileName_);
            part_->write(data, std::size_t(size));
        } catch (const std::exception& e) {
            return fail(e.what());
        }
        received_ += size;
        try {
            if (progress_.work) progress_.work(received_);
        } catch (...) {
        }
        if (stage_ == Stage::Length && received_ == length_) finished();
    }

    void finished() {
        stage_ = Stage::Done;
        end();
    }

    std::string url_, folder_, fileName_;
    // A reference: DownloadUpdate's caller owns the hooks for the whole call.
    const UpdateProgress& progress_;
    DownloadLimits limits_;
    QUrl origin_, current_;
    // Every socket of the redirect chain, oldest first; the last one is active.
    std::vector<std::unique_ptr<QTcpSocket>> sockets_;
    QEventLoop* loop_ = nullptr;
    QTimer* stall_ = nullptr;
    Stage stage_ = Stage::Head;
    QByteArray buffer_;
    // length_ is the Content-Length, chunkLeft_ is what the current chunk still lacks, received_
    // is the body bytes written, and windowBytes_ is the bytes read in the current rate window.
    qint64 length_ = 0, chunkLeft_ = 0, received_ = 0, windowBytes_ = 0;
    int redirects_ = 0;
    // At most four bytes, the start used to recognise a program.
    std::string prefix_;
    std::unique_ptr<PartFile> part_;
    bool ended_ = false;
    std::string error_;
};

}  // namespace

// Reads the /proc/self/exe link. Gives "" when it cannot be read.
std::string ProgramFileName() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.filename().string();
}

std::string PatchUrl(std::string_view programFile) {
    // QuotedSQL quotes the name for the statement.
    return GetSQLData("select url from patch where filename=" + QuotedSQL(programFile)).asText();
}

std::string DownloadUpdate(const std::string& url, const std::string& folder, const std::string& fileName,
                           const UpdateProgress& progress, const DownloadLimits& limits) {
    // The Download is a temporary, so progress and its other members last only for this call.
    return Download(url, folder, fileName, progress, limits).run();
}

int RemoveStaleUpdateParts(const std::string& folder, const std::string& fileName) {
    const std::string prefix = PartPrefix(fileName);
    // An empty folder means the current directory, and paths stay folder + name relative to it.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // The name must be the prefix plus exactly six characters; the target itself and other
        // files are skipped.
        if (name.size() != prefix.size() + kPartSuffix || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string path = folder + name;
        // O_NOFOLLOW fails on a symbolic link, and O_NONBLOCK keeps a FIFO of that name from
        // blocking the open. Unopenable entries are skipped.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        // Only the user's own regular files, and only when no download holds them.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    // Counts only files that were actually unlinked; 0 when the folder cannot be opened.
    return removed;
}
