#pragma once

// The shell's main content (header, tabs and the full-screen rooms) in a
// phone-sized window, created with the models the app hands it, for tests
// that drive a feature through the shell.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "Veltrano/Screens/ScreenEngine.h"

namespace ptt::testing {

// Null with `error` set when the content cannot be made or shown.
inline QQuickItem* showMainContent(QQmlEngine& engine, screens::ScreenContext& context, QQuickWindow& window,
                                   QString& error) {
    window.resize(390, 844);
    QQmlComponent component(&engine, screens::ScreenContext::moduleUrl(QStringLiteral("MainContent.qml")));
    if (!component.isReady()) {
        error = component.errorString();
        return nullptr;
    }
    const QVariantMap all = context.initialProperties();
    QVariantMap properties;
    for (const char* name : {"vm", "servers", "rootState", "settings", "talkTab"}) properties[name] = all.value(name);
    auto* content = qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties));
    if (content == nullptr) {
        error = component.errorString();
        return nullptr;
    }
    content->setParentItem(window.contentItem());
    content->setSize(QSizeF(window.width(), window.height()));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        error = QStringLiteral("the window was never exposed");
        return nullptr;
    }
    return content;
}

// Places at a full-screen room's top right where the room shows nothing to
// press (the conference's session clock, the corner; the shell's stand-in
// exit once sat under them). A click at each lands in `inRoom` for the room to
// keep it; the answer names the first point after which the room was gone
// (empty while it stayed).
inline std::vector<QPoint> topRightPoints(const QQuickWindow& window) {
    const int w = window.width();
    return {{w - 50, 36}, {w - 24, 30}, {w - 6, 6}, {w - 60, 58}};
}

inline std::string clickThatLeaves(QQuickWindow& window, const std::vector<QPoint>& points,
                                   const std::function<bool()>& inRoom) {
    for (const QPoint& point : points) {
        QTest::mouseClick(&window, Qt::LeftButton, {}, point);
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < 5; ++i) QTest::qWait(20);
        if (!inRoom()) return QStringLiteral("(%1, %2)").arg(point.x()).arg(point.y()).toStdString();
    }
    return {};
}

}  // namespace ptt::testing
