#pragma once

// Finds an object by objectName below a QML root: QObject children and
// visual children (delegates, popups' contents) alike.

#include <QObject>
#include <QQuickItem>
#include <QString>

namespace ptt::test {

inline QObject* findNamed(QObject* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    for (QObject* child : from->children())
        if (QObject* hit = findNamed(child, name)) return hit;
    if (auto* item = qobject_cast<QQuickItem*>(from))
        for (QQuickItem* child : item->childItems())
            if (QObject* hit = findNamed(child, name)) return hit;
    return nullptr;
}

}  // namespace ptt::test
