#include "Veltrano/App/ViewModelActions.h"

#include <QMetaObject>

#include <string>

#include "PTTInfra/Runtime/Log.h"
#include "Veltrano/Core/PTTViewModel.h"

namespace ptt {

namespace {
const Logger& log() {
    static const Logger logger{"com.morvane.veltrano", "Screens"};
    return logger;
}
}  // namespace

ViewModelActions::ViewModelActions(PTTViewModel& viewModel) : vm_(viewModel) {}

bool ViewModelActions::call(const char* name, QGenericArgument a, QGenericArgument b, QGenericArgument c,
                            QGenericReturnArgument result) {
    const bool ok = result.name() ? QMetaObject::invokeMethod(&vm_, name, Qt::DirectConnection, result, a, b, c)
                                  : QMetaObject::invokeMethod(&vm_, name, Qt::DirectConnection, a, b, c);
    if (!ok && !reportedMissing_.contains(name)) {
        reportedMissing_.insert(name);
        log().error(std::string("the view model offers no ") + name);
    }
    return ok;
}

QCoro::Task<void> ViewModelActions::login() {
    call("login");
    co_return;
}

QCoro::Task<void> ViewModelActions::logout() {
    call("logout");
    co_return;
}

void ViewModelActions::setShowTokenExpiredAlert(bool shown) {
    if (!vm_.setProperty("showTokenExpiredAlert", shown)) call("setShowTokenExpiredAlert", Q_ARG(bool, shown));
}

void ViewModelActions::onEnterBackground() { call("onEnterBackground"); }
void ViewModelActions::onEnterForeground() { call("onEnterForeground"); }

QCoro::Task<void> ViewModelActions::loadGroups() {
    call("loadGroups");
    co_return;
}

QCoro::Task<void> ViewModelActions::joinGroup(QVariant group) {
    call("joinGroup", Q_ARG(QVariant, group));
    co_return;
}

QCoro::Task<void> ViewModelActions::refreshGroupDetail() {
    call("refreshGroupDetail");
    co_return;
}

void ViewModelActions::joinKZVDMR() { call("joinKZVDMR"); }
void ViewModelActions::leaveKZVDMR() { call("leaveKZVDMR"); }

QCoro::Task<void> ViewModelActions::fetchPlatformServers() {
    call("fetchPlatformServers");
    co_return;
}

void ViewModelActions::selectPlatformServer(QVariant server) { call("selectPlatformServer", Q_ARG(QVariant, server)); }

bool ViewModelActions::addCustomServer(QString name, QString host, QString port) {
    bool added = false;
    call("addCustomServer", Q_ARG(QString, name), Q_ARG(QString, host), Q_ARG(QString, port), Q_RETURN_ARG(bool, added));
    return added;
}

void ViewModelActions::deleteCustomServer(QVariant server) { call("deleteCustomServer", Q_ARG(QVariant, server)); }

void ViewModelActions::setLoginError(QString text) {
    if (text.isEmpty()) {
        if (!vm_.setProperty("loginError", QString())) call("clearLoginError");
    } else {
        vm_.setProperty("loginError", text);
    }
}

void ViewModelActions::setRememberMe(bool remember) { vm_.setRememberMe(remember); }

}  // namespace ptt
