// A lambda after an operator and a subscript in the same expression.
QCoro::Task<void> afterOperator(std::shared_ptr<int> s) {
    const bool done = co_await wait(values[0] && ready, flag ? [s] { use(s); } : nothing);
}
