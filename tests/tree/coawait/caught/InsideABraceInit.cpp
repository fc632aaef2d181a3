// A lambda inside a brace-init that is an argument.
QCoro::Task<void> insideBraceInit(std::shared_ptr<int> s) {
    co_await start(Request{id, [s](int code) { use(s, code); }});
}
