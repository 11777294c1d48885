#pragma once
// A tiny HTTP server on 127.0.0.1 for the updater's tests: it answers GET requests with what the
// test set for their path (404 otherwise), records each request, and can misbehave: a body shorter
// than its length, a connection dropped before the answer, a transfer that stalls.
#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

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
    bool sendLength = true;          // false: no Content-Length, the end of the body is the close
    qint64 sendBytes = -1;           // how much of the body goes out before the close (-1: all)
    bool dropBeforeAnswer = false;   // the connection closes without an answer
    bool stall = false;              // after the bytes sent the connection stays open, silent
    QByteArray location;             // a Location header (redirects)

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
    static Answer Redirect(QByteArray location) {
        Answer a = Status(302, "Found");
        a.location = std::move(location);
        return a;
    }
    static Answer Dropped() {
        Answer a;
        a.dropBeforeAnswer = true;
        return a;
    }
    Answer& cutAfter(qint64 bytes) { sendBytes = bytes; return *this; }
    Answer& withoutLength() { sendLength = false; return *this; }
    Answer& stalling() { stall = true; return *this; }
};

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
        if (a.dropBeforeAnswer) {
            s->abort();
            s->deleteLater();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " " + a.reason + "\r\n";
        if (a.sendLength) head += "Content-Length: " + QByteArray::number(a.length.value_or(a.body.size())) + "\r\n";
        if (!a.location.isEmpty()) head += "Location: " + a.location + "\r\n";
        head += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        s->write(head);
        s->write(a.sendBytes < 0 ? a.body : a.body.left(a.sendBytes));
        if (!a.stall) s->disconnectFromHost();   // after the pending bytes are out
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

}  // namespace updatertest
