#pragma once

// Makes every warning of the QML engine a test failure: a binding that reads
// a property without a change signal, a binding loop, a type or reference
// error, a missing file. Installed once by the screens' test programs, so
// every test that renders a screen also checks that it runs clean. Messages
// still reach the previous handler (stderr).

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

namespace ptt::test {

// A message of the QML engine or of JavaScript in QML, by its category, its
// source file or its text.
inline bool isQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) return false;
    const QLatin1String category(context.category ? context.category : "");
    if (category.startsWith(QLatin1String("qml")) || category.startsWith(QLatin1String("js"))) return true;
    const QLatin1String file(context.file ? context.file : "");
    if (file.endsWith(QLatin1String(".qml")) || file.startsWith(QLatin1String("qrc:"))) return true;
    return message.contains(QLatin1String(".qml:")) || message.contains(QLatin1String("QQmlExpression")) ||
           message.contains(QLatin1String("QQmlComponent")) || message.contains(QLatin1String("non-NOTIFYable"));
}

namespace detail {
inline QtMessageHandler previousQmlHandler = nullptr;

inline void failOnQmlMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (isQmlWarning(type, context, message)) ADD_FAILURE() << "QML warning: " << message.toStdString();
    if (previousQmlHandler) previousQmlHandler(type, context, message);
}
}  // namespace detail

inline void failOnQmlWarnings() {
    static const bool installed = [] {
        detail::previousQmlHandler = qInstallMessageHandler(&detail::failOnQmlMessage);
        return true;
    }();
    (void)installed;
}

}  // namespace ptt::test
