// In an if's condition: read to the parenthesis that closes the condition.
QCoro::Task<void> inCondition(std::shared_ptr<int> s) {
    if (co_await check(Limits{1, 2}, [s] { return ready(s); })) {
        use(s);
    }
}
