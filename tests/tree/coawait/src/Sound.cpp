// None of these builds a lambda inside a co_await expression.
QCoro::Task<void> first(std::shared_ptr<int> p) {
    const auto told = [p](bool) { use(p); };
    co_await later(told);
    if (co_await ready()) {
        auto next = [p] { use(p); };
        next();
    }
    co_await read(values[0]);
    // co_await later([p] { use(p); }); in a comment
}
