/*
 * Supplies the maker's addresses and the app's identity from build-time macros, letting
 * environment variables replace the two addresses at each call.
 */
#include "Veltrano/System/MakerSite.h"

#include "PTTInfra/Network/HttpUrl.h"

#ifndef VELTRANO_MAKER_SITE
#error "VELTRANO_MAKER_SITE (origin of the maker's web site) must be defined by the build"
#endif
#ifndef VELTRANO_CRASH_REPORT_ENDPOINT
#error "VELTRANO_CRASH_REPORT_ENDPOINT must be defined by the build"
#endif

namespace ptt {

namespace maker_site {

namespace {

QString withoutFinalSlash(QString text) {
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

// An override that is unset, empty or refused by httpUrl() is dropped without notice, and the
// built-in value is returned as it stands.
QString fromEnvironment(const char* name, const QString& builtIn) {
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty() && httpUrl(value)) return value;
    return builtIn;
}

}  // namespace

QString origin() {
    // The slashes are cut after the choice, so an override ending in "//" loses both as well.
    return withoutFinalSlash(fromEnvironment("VELTRANO_MAKER_SITE", QStringLiteral(VELTRANO_MAKER_SITE)));
}

QString crashReportEndpoint() {
    return fromEnvironment("VELTRANO_CRASH_REPORT_ENDPOINT", QStringLiteral(VELTRANO_CRASH_REPORT_ENDPOINT));
}

}  // namespace maker_site

AppIdentity AppIdentity::current() {
    AppIdentity identity;
    identity.version = QStringLiteral(VELTRANO_APP_VERSION);
    identity.build = QStringLiteral(VELTRANO_BUILD_NUMBER);
    identity.bundleIdentifier = QStringLiteral(VELTRANO_BUNDLE_IDENTIFIER);
    return identity;
}

}  // namespace ptt
