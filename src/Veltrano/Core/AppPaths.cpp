#include "Veltrano/Core/AppPaths.h"

#include <QStandardPaths>

namespace ptt {

AppPaths AppPaths::standard() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return {config + QStringLiteral("/Veltrano/Veltrano.conf"), data + QStringLiteral("/Veltrano"),
            config + QStringLiteral("/Unknown Organization/Veltrano.conf")};
}

AppPaths AppPaths::under(const QString& root) {
    return {root + QStringLiteral("/config/Veltrano.conf"), root + QStringLiteral("/data"),
            root + QStringLiteral("/config/Unknown Organization/Veltrano.conf")};
}

}  // namespace ptt
