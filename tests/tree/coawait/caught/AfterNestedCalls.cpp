// Calls nested in the arguments before the lambda, and a designated
// brace-init with braces of its own.
QCoro::Task<void> afterNestedCalls(std::shared_ptr<int> s) {
    co_await send(pack(header(1, size(body)), trim(body)), Options{.tries = {1, 2}, .wait = ms(5)}, [&] { use(s); });
}
