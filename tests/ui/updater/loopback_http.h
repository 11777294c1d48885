#pragma once
// A tiny HTTP server on 127.0.0.1 for the updater's tests: it answers GET requests with what the
// test set for their path (404 otherwise), records each request, and can misbehave: a body shorter
// or longer than its length, lengths that cannot be read or come twice, chunks that stop before the
// last one, a connection dropped before the answer, a server that never answers, a transfer that
// stalls or trickles, and a large body made as it goes out (never held whole).
#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace updatertest {

struct Answer {
    int status = 200;
    QByteArray reason = "OK";
    QByteArray body;
    std::optional<qint64> length;    // Content-Length; the body's size when not set
    QByteArray lengthText;           // Content-Length as written, when set (unreadable ones)
    bool sendLength = true;          // false: no Content-Length, the end of the body is the close
    bool chunked = false;            // the body in chunks of 1000 bytes and a last chunk
    qint64 sendBytes = -1;           // how much of the body goes out before the close (-1: all)
    bool dropBeforeAnswer = false;   // the connection closes without an answer
    bool silent = false;             // the connection stays open and nothing is ever answered
    bool stall = false;              // after the bytes sent the connection stays open, silent
    int trickleMs = 0;               // the answer goes out one byte every this many ms
    qint64 streamSize = -1;          // a program body of this many bytes (StreamByte), made as it goes
    QByteArray contentType = "application/octet-stream";
    QByteArray location;             // a Location header (redirects)
    std::vector<QByteArray> extraHeaders;

    static Answer Ok(QByteArray body) {
        Answer a;
        a.body = std::move(body);
        return a;
    }
    static Answer Status(int status, QByteArray reason, QByteArray body = {}) {
        Answer a;
        a.status = status;
        a.reason = std::move(reason);
        a.body = std::move(body);
        return a;
    }
    static Answer Redirect(QByteArray location, int status = 302) {
        Answer a = Status(status, "Found");
        a.location = std::move(location);
        return a;
    }
    static Answer Dropped() {
        Answer a;
        a.dropBeforeAnswer = true;
        return a;
    }
    static Answer Silent() {
        Answer a;
        a.silent = true;
        return a;
    }
    static Answer Stream(qint64 size) {
        Answer a;
        a.streamSize = size;
        return a;
    }
    Answer& cutAfter(qint64 bytes) { sendBytes = bytes; return *this; }
    Answer& withoutLength() { sendLength = false; return *this; }
    Answer& stalling() { stall = true; return *this; }
    Answer& inChunks() { chunked = true; sendLength = false; return *this; }
    Answer& trickling(int ms) { trickleMs = ms; return *this; }
    Answer& typed(QByteArray type) { contentType = std::move(type); return *this; }
    Answer& header(QByteArray line) { extraHeaders.push_back(std::move(line)); return *this; }
    Answer& lengthAs(QByteArray text) { lengthText = std::move(text); return *this; }
};

// Byte i of a streamed body: ELF's magic, then bytes that differ from place to place.
inline char StreamByte(qint64 i) {
    static const char magic[] = "\x7f" "ELF";
    if (i < 4) return magic[i];
    const quint64 x = quint64(i) * 0x9E3779B97F4A7C15ull;
    return char(x >> 56);
}

class LoopbackHttp {
public:
    LoopbackHttp() {
        if (!server_.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen on 127.0.0.1");
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] { read(s, *buffer); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

    void answer(const std::string& path, Answer a) { answers_[path] = std::move(a); }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }
    quint16 port() const { return server_.serverPort(); }
    // The targets of the requests so far ("/new.bin"), and their Accept-Encoding headers.
    std::vector<std::string> requests;
    std::vector<std::string> acceptEncodings;

private:
    void read(QTcpSocket* s, QByteArray& buffer) {
        buffer += s->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.clear();
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        const std::string target = first.value(1).toStdString();
        requests.push_back(target);
        std::string encoding;
        for (const QByteArray& l : lines)
            if (l.toLower().startsWith("accept-encoding:")) encoding = l.mid(16).trimmed().toStdString();
        acceptEncodings.push_back(encoding);

        Answer a;
        if (auto it = answers_.find(target); it != answers_.end()) a = it->second;
        else a = Answer::Status(404, "Not Found", "no such file");
        if (a.silent) return;
        if (a.dropBeforeAnswer) {
            s->abort();
            s->deleteLater();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " " + a.reason + "\r\n";
        const qint64 size = a.streamSize >= 0 ? a.streamSize : a.body.size();
        if (!a.lengthText.isEmpty()) head += "Content-Length: " + a.lengthText + "\r\n";
        else if (a.sendLength) head += "Content-Length: " + QByteArray::number(a.length.value_or(size)) + "\r\n";
        if (a.chunked) head += "Transfer-Encoding: chunked\r\n";
        if (!a.location.isEmpty()) head += "Location: " + a.location + "\r\n";
        for (const QByteArray& h : a.extraHeaders) head += h + "\r\n";
        head += "Content-Type: " + a.contentType + "\r\nConnection: close\r\n\r\n";

        if (a.streamSize >= 0) return stream(s, head, a.streamSize);
        const QByteArray body = a.sendBytes < 0 ? a.body : a.body.left(a.sendBytes);
        QByteArray wire = head;
        if (a.chunked) {
            for (qsizetype at = 0; at < body.size(); at += 1000) {
                const QByteArray piece = body.mid(at, 1000);
                wire += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
            }
            if (a.sendBytes < 0) wire += "0\r\n\r\n";
        } else {
            wire += body;
        }
        if (a.trickleMs > 0) return trickle(s, wire, a.trickleMs, a.stall);
        s->write(wire);
        if (!a.stall) s->disconnectFromHost();   // after the pending bytes are out
    }

    // One byte every `ms`, then the close.
    static void trickle(QTcpSocket* s, QByteArray wire, int ms, bool stall) {
        auto* timer = new QTimer(s);
        auto at = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, s, [s, timer, wire, at, stall] {
            if (*at < wire.size()) {
                s->write(wire.mid((*at)++, 1));
                return;
            }
            timer->stop();
            if (!stall) s->disconnectFromHost();
        });
        timer->start(ms);
    }

    // A large body made piece by piece as the socket drains.
    static void stream(QTcpSocket* s, const QByteArray& head, qint64 size) {
        auto sent = std::make_shared<qint64>(0);
        auto more = [s, sent, size] {
            while (*sent < size && s->bytesToWrite() < 1024 * 1024) {
                QByteArray piece(qsizetype(std::min<qint64>(256 * 1024, size - *sent)), '\0');
                for (qsizetype i = 0; i < piece.size(); ++i) piece[i] = StreamByte(*sent + i);
                *sent += piece.size();
                s->write(piece);
            }
            if (*sent == size && s->bytesToWrite() == 0) s->disconnectFromHost();
        };
        QObject::connect(s, &QTcpSocket::bytesWritten, s, more);
        s->write(head);
        more();
    }

    QTcpServer server_;
    std::map<std::string, Answer> answers_;
};

// A body whose bytes differ from place to place, so that a lost or moved block shows.
inline QByteArray PatternBody(qsizetype size) {
    QByteArray b(size, '\0');
    unsigned x = 12345;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = char(x >> 16);
    }
    return b;
}

// A pattern body that starts as a program does (ELF's magic).
inline QByteArray ProgramBody(qsizetype size) {
    QByteArray b = PatternBody(size);
    b.replace(0, std::min<qsizetype>(4, size), QByteArray("\x7f" "ELF", 4).left(size));
    return b;
}

}  // namespace updatertest
