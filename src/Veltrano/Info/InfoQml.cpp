/*
 * Registers the three page models as types QML can create, under one module URI at version 1.0;
 * QML that imports the module needs this call first.
 */
#include "Veltrano/Info/InfoQml.h"

#include "Veltrano/Info/AboutController.h"
#include "Veltrano/Info/InfoTexts.h"
#include "Veltrano/Info/LegalPage.h"

#include <QQmlEngine>

namespace ptt::info {

void registerInfoQmlTypes() {
    const char* uri = "Veltrano.Info";
    qmlRegisterType<LegalPage>(uri, 1, 0, "LegalPage");
    qmlRegisterType<AboutController>(uri, 1, 0, "AboutController");
    qmlRegisterType<InfoTexts>(uri, 1, 0, "InfoTexts");
}

}  // namespace ptt::info
