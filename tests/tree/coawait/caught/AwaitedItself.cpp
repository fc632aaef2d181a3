// A lambda called and awaited at once, a template lambda among them.
QCoro::Task<void> awaitedItself(std::shared_ptr<int> s) {
    co_await []<typename T>(T held) -> QCoro::Task<> { use(held); co_return; }(s);
}
