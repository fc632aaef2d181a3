void install(QQmlContext* context, QObject* host) {
    context->setContextProperty(QStringLiteral("radioHost"), host);
}
