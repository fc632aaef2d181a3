// co_await later([p] { use(p); }); in a comment
/* co_await later([p] { use(p); }); in a block comment */
QCoro::Task<void> commentsAndTexts(std::shared_ptr<int> p) {
    co_await log(QStringLiteral("co_await later([p] { use(p); })"), '[');
    co_await log(R"(co_await later([p] { "use(p)"; }))");
    const auto not_co_await = [p] { use(p); };
    const auto co_awaited = [p] { use(p); };
}
