// A download in a process of its own, for the tests that kill one or weigh its memory.
//   update_download_child URL FOLDER FILE
// prints "receiving" once the body comes in, and at the end "peak-kb N" (the process's peak
// resident memory) and exits 0, or prints the error and exits 1.
#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <string>

#include "entry/start_u_update.h"

namespace {

long PeakKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = -1;
    while (status >> key)
        if (key == "VmHWM:" && status >> kb) return kb;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) return 2;
    bool said = false;
    UpdateProgress progress;
    progress.work = [&](std::int64_t) {
        if (said) return;
        said = true;
        std::printf("receiving\n");
        std::fflush(stdout);
    };
    try {
        DownloadUpdate(argv[1], argv[2], argv[3], progress);
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
    std::printf("peak-kb %ld\n", PeakKb());
    return 0;
}
