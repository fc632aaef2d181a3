// Each of these builds a lambda inside a co_await expression.
QCoro::Task<void> first(std::shared_ptr<int> p) {
    co_await later([p] { use(p); });
}

QCoro::Task<void> second(std::function<void(bool)> told) {
    const Status status = co_await backend->write(key,
                                                  [told](Status late) mutable {
                                                      told(late == Status::ok);
                                                  });
}

QCoro::Task<int> third(QString text) {
    co_return co_await run([text]() -> int { return text.size(); });
}
