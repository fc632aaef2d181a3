// A lambda as the awaited call's argument.
QCoro::Task<void> plain(std::shared_ptr<int> p) {
    co_await later([p] { use(p); });
}
