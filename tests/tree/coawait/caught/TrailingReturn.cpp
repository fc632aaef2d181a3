// A lambda with a return type, in a co_await that is returned.
QCoro::Task<int> trailing(QString text) {
    co_return co_await run([text]() -> int { return text.size(); });
}
