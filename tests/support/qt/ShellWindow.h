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

}  // namespace ptt::testing
