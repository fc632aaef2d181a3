// A brace-init before the lambda: its braces do not end the expression.
QCoro::Task<void> afterBraceInit(QByteArray d, std::shared_ptr<int> s) {
    co_await f(QByteArray{d}, [s](const Reply& reply) { use(s, reply); });
}
