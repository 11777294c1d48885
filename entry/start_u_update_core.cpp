// The window-free part of the updater: the `patch` lookup and the download.
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "connection/DSDMu.h"
#include "entry/start_u_update.h"

namespace {

// The new file of one download: removed again unless it was put in place.
class PartFile {
public:
    explicit PartFile(std::string path) : path_(std::move(path)) {
        fd_ = mkstemp(path_.data());   // mode 0600, a name nobody else had
        if (fd_ < 0) fail("cannot create");
    }
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!placed_) ::unlink(path_.c_str());
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    void write(const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("cannot write");
            }
            data += n;
            size -= size_t(n);
        }
    }
    // Makes it the user's own executable and puts it in place of `target`.
    void place(const std::string& target) {
        if (::fsync(fd_) != 0) fail("cannot write");
        if (::fchmod(fd_, S_IRWXU) != 0) fail("cannot make executable");
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail("cannot write");
        if (std::rename(path_.c_str(), target.c_str()) != 0) fail("cannot rename to " + target + " -");
        placed_ = true;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("The download " + what + " " + path_ + ": " + std::strerror(errno));
    }
    std::string path_;
    int fd_ = -1;
    bool placed_ = false;
};

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

std::string DurationText(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

std::string ProgramFileName() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.filename().string();
}

std::string PatchUrl(std::string_view programFile) {
    return GetSQLData("select url from patch where filename=" + QuotedSQL(programFile)).asText();
}

std::string DownloadUpdate(const std::string& url, const std::string& folder, const std::string& fileName,
                           const UpdateProgress& progress, int idleTimeoutMs) {
    const QUrl address(QString::fromStdString(url), QUrl::TolerantMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != "http" && scheme != "https") || address.host().isEmpty())
        throw std::runtime_error("Cannot download " + url + ": not an http or https address");
    const std::string target = folder + fileName;

    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    // The body is counted against Content-Length: no compression in between.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(idleTimeoutMs);
    QNetworkReply* reply = manager.get(request);

    std::unique_ptr<PartFile> part;
    std::string writeError;
    std::int64_t received = 0;
    bool begun = false;
    auto status = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };

    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        const QByteArray data = reply->readAll();
        // Only a successful answer's body is kept; an error page is read and dropped.
        if (!IsSuccess(status()) || !writeError.empty()) return;
        try {
            if (!part) part = std::make_unique<PartFile>(folder + "." + fileName + ".XXXXXX");
            part->write(data.constData(), size_t(data.size()));
            received += data.size();
        } catch (const std::exception& e) {
            writeError = e.what();
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, [&](qint64 count, qint64 total) {
        if (!IsSuccess(status())) return;
        try {
            if (!begun) {
                begun = true;
                if (progress.workBegin) progress.workBegin(total < 0 ? 0 : total);
            }
            if (progress.work) progress.work(count);
        } catch (...) {
            // the progress shown never stops the download
        }
    });

    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!reply->isFinished()) {
        // The application is quitting (its exit ends every event loop): what came so far is not
        // the whole installer.
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        reply->abort();
        delete reply;
        throw std::runtime_error("The download of " + url + " was interrupted");
    }

    const int code = status();
    const QNetworkReply::NetworkError error = reply->error();
    const std::string errorText = reply->errorString().toStdString();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const std::string reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    delete reply;

    if (!writeError.empty()) throw std::runtime_error(writeError);
    if (code != 0 && !IsSuccess(code))
        throw std::runtime_error("The server answered " + std::to_string(code) + (reason.empty() ? "" : " " + reason) +
                                 " for " + url);
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        throw std::runtime_error("The download of " + url + " stopped: no data for " +
                                 DurationText(idleTimeoutMs));
    if (error != QNetworkReply::NoError) throw std::runtime_error("The download of " + url + " failed: " + errorText);
    if (!IsSuccess(code)) throw std::runtime_error("The download of " + url + " got no answer");
    if (length.isValid() && length.toLongLong() != received)
        throw std::runtime_error("The download of " + url + " ended after " + std::to_string(received) + " of " +
                                 std::to_string(length.toLongLong()) + " bytes");
    if (!part || received == 0) throw std::runtime_error("The download of " + url + " is empty");
    part->place(target);
    return target;
}
