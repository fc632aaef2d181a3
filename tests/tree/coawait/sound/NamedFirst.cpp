// The lambda is named before the co_await.
QCoro::Task<void> namedFirst(std::shared_ptr<int> p) {
    const auto told = [p](bool) { use(p); };
    co_await later(told);
}
