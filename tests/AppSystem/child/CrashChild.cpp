// Crashes on purpose for the crash report tests:
//   appsystem_crash_child <folder> crash   monitors crashes, then dies of SIGSEGV
//   appsystem_crash_child <folder> exit    monitors crashes, then ends normally
// <folder> stands for both the documents and the app data folder.
#include <QCoreApplication>

#include <cstdint>
#include <cstring>

#include "Veltrano/System/CrashReportService.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    auto settings = ptt::CrashReportService::defaultSettings();
    settings.documentsFolder = QString::fromLocal8Bit(argv[1]);
    settings.appDataFolder = settings.documentsFolder;
    settings.reportAPIEndpoint = QString();  // nothing leaves this process
    ptt::CrashReportService service(settings);
    service.startMonitoring();
    if (!service.isMonitoring()) return 3;
    if (std::strcmp(argv[2], "crash") == 0) {
        // Null, but not to the compiler's eye (argc is 3 here).
        volatile int* target = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(argc - 3) * 8);
        *target = 42;
        return 4;
    }
    service.stopMonitoring();
    return 0;
}
