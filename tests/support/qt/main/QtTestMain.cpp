// Entry point of the Qt test programs: GoogleTest with a QCoreApplication, so
// that sockets, timers and coroutines of the Qt side have an event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
