inline void install(QQmlEngine& engine, QObject* session) {
    engine.rootContext()->setContextObject(session);
}
